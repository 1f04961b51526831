#pragma once
// The sample city's disc that make-sample-disc writes, made once per test binary.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::multisim::test {

inline const assets::AssetFs& sample_disc() {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = [] {
    const std::string command =
        std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + (dir / "sample.iso").string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto disc = assets::open_disc(dir / "sample.iso");
    EXPECT_TRUE(disc) << disc.error().full();
    auto opened = assets::build_asset_fs(std::move(*disc), {});
    EXPECT_TRUE(opened) << opened.error().full();
    return std::move(*opened);
  }();
  return fs;
}

}  // namespace brenvik::multisim::test
