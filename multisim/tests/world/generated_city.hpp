#pragma once
// The generated city's disc that make-sample-disc writes with --generated-city (41 x 41 junctions
// 150 m apart from (0, 0) to (6000, 6000) m, footways beside every street), made once per test
// binary, with its road network and regions cut from it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::multisim::test {

inline const assets::AssetFs& generated_city_disc() {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = [] {
    const std::string command = std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + (dir / "city.iso").string() +
                                " --generated-city >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto disc = assets::open_disc(dir / "city.iso");
    EXPECT_TRUE(disc) << disc.error().full();
    auto opened = assets::build_asset_fs(std::move(*disc), {});
    EXPECT_TRUE(opened) << opened.error().full();
    return std::move(*opened);
  }();
  return fs;
}

// Its road network in the TRN2 form that regions are cut from.
inline const assets::TrafficSource& generated_city_roads() {
  static const std::shared_ptr<const assets::TrafficSource> source = [] {
    auto read = assets::memo_trn2_traffic_source(generated_city_disc());
    EXPECT_TRUE(read && *read) << (read ? "the network is in its plain form" : read.error().full());
    return read ? *read : nullptr;
  }();
  return *source;
}

inline std::shared_ptr<const sim::Region> generated_city_region(std::int32_t x, std::int32_t z, float radius) {
  return std::make_shared<const sim::Region>(sim::build_region(generated_city_roads(), x, z, radius));
}

}  // namespace brenvik::multisim::test
