#pragma once
// The sample city's disc that make-sample-disc writes, made once per test binary.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::multisim::test {

inline const assets::AssetFs& sample_disc() {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = [] {
    const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, dir / "sample.iso");
    EXPECT_TRUE(written) << written.error().full();
    auto opened = testkit::open_disc_fs(dir / "sample.iso");
    EXPECT_TRUE(opened) << opened.error().full();
    return std::move(*opened);
  }();
  return fs;
}

}  // namespace brenvik::multisim::test
