#pragma once
// The generated city (41 x 41 junctions 150 m apart from (0, 0) to (6000, 6000) m, footways
// beside every street): its disc image written once per test binary, opened once, and its road
// network with the regions cut from it.

#include <gtest/gtest.h>

#include <memory>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/sim/region/region.hpp"
#include "world_discs.hpp"

namespace brenvik::multisim::test {

inline const std::filesystem::path& generated_city_image() {
  static const std::filesystem::path image = write_disc("generated.iso", {"--generated-city"});
  return image;
}

inline const assets::AssetFs& generated_city_disc() {
  static const assets::AssetFs fs = open_disc_fs(generated_city_image());
  return fs;
}

// The generated city with its road network replaced by the same network in its plain form (the
// tile grid stays compressed), as a mod may lay it over the disc.
inline const assets::AssetFs& generated_city_with_plain_roads() {
  static const assets::AssetFs fs = [] {
    const auto plain = open_disc_fs(write_disc("generated-plain.iso", {"--generated-city", "--plain"}));
    auto network = assets::read_patched_file(plain, "traffic/trafficnetwork.dat");
    EXPECT_TRUE(network) << network.error().full();
    return open_disc_fs(generated_city_image(),
                        {{"traffic/trafficnetwork.dat", network ? std::string(network->begin(), network->end()) : ""}});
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
