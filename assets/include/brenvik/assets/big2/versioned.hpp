#pragma once
// The versioned forms of the world data files: a magic, a payload that may be one or more zstd
// frames, and a body that begins with a u32 format version.

#include <cstdint>
#include <span>
#include <string_view>

#include "brenvik/assets/big2/decode.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct VersionedBody {
  DecodedBytes bytes;  // the whole body, version word included
  std::uint32_t version = 0;
};

// The three versioned forms: magic, the name used in messages, the highest version read.
struct VersionedForm {
  std::span<const std::uint8_t> magic;
  std::string_view name;
  std::uint32_t max_version;
};

inline constexpr std::uint8_t big2_magic[4] = {'B', 'I', 'G', '2'};
inline constexpr std::uint8_t trn2_magic[4] = {'T', 'R', 'N', '2'};
inline constexpr std::uint8_t carclu2_magic[8] = {'c', 'a', 'r', 'c', 'l', 'u', '2', 0};

inline constexpr VersionedForm groups_form{big2_magic, "groups.dat", 1};
inline constexpr VersionedForm traffic_form{trn2_magic, "trafficnetwork.dat", 2};
inline constexpr VersionedForm car_clusters_form{carclu2_magic, "carclusters.bin", 1};

core::Result<VersionedBody> read_versioned(std::span<const std::uint8_t> bytes,
                                           std::span<const std::uint8_t> magic, std::string_view name,
                                           std::uint32_t max_version);

inline core::Result<VersionedBody> read_versioned(std::span<const std::uint8_t> bytes,
                                                  const VersionedForm& form) {
  return read_versioned(bytes, form.magic, form.name, form.max_version);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic);

}  // namespace brenvik::assets
