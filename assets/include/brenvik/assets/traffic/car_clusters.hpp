#pragma once
// The placed (parked) cars of "traffic/carclusters.bin", in the plain form "carclus" or the
// versioned form "carclu2".

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct AssetFs;

struct CarCluster {
  std::string name;  // model name, ASCII letters lower-cased
  std::uint32_t code = 0;
  float x = 0, y = 0, z = 0;  // cm
  std::uint32_t value0 = 0;
  float value1 = 0;
  std::uint32_t value2 = 0;
  std::uint32_t value3 = 0;
};

using CarClusters = std::vector<CarCluster>;

struct PreciseCarCluster {
  CarCluster cluster;
  double x = 0, y = 0, z = 0;  // cm, as stored in the versioned file
};

inline constexpr std::uint8_t carclus_magic[8] = {'c', 'a', 'r', 'c', 'l', 'u', 's', 0};

// Reads either form.
core::Result<CarClusters> parse_car_clusters(std::span<const std::uint8_t> bytes);

// Reads the versioned form at full precision; none when the bytes are not in that form.
core::Result<std::optional<std::vector<PreciseCarCluster>>> parse_precise_car_clusters(
    std::span<const std::uint8_t> bytes);

// "traffic/carclusters.bin" at full precision; none when the file is not in the versioned form.
core::Result<std::optional<std::vector<PreciseCarCluster>>> read_car_clusters_compressed(const AssetFs& fs);

}  // namespace brenvik::assets
