/*
 * Decodes carclusters.bin in two forms told apart by their leading magic: a versioned one with
 * 56-byte records and double positions, and a plain one with 40-byte records and float positions.
 * parse_car_clusters accepts both and returns float positions, while parse_precise_car_clusters
 * returns the doubles and answers only for the versioned form. Record counts are checked against
 * the data before a list is sized from them.
 */
#include "brenvik/assets/traffic/car_clusters.hpp"

#include <cstring>

#include "brenvik/assets/big2/versioned.hpp"
#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;

// A NUL-padded name field: up to the first NUL or the whole field, lower-cased.
std::string read_name(const std::uint8_t* at, std::size_t width) {
  const void* nul = std::memchr(at, 0, width);
  const std::size_t length = nul ? static_cast<const std::uint8_t*>(nul) - at : width;
  std::string name = core::decode_utf8_lossy(std::span(at, length));
  return core::ascii_lowercase(name);
}

core::Result<std::vector<PreciseCarCluster>> read_versioned_clusters(std::span<const std::uint8_t> bytes) {
  const auto versioned = BRENVIK_TRY(read_versioned(bytes, car_clusters_form));
  const auto body = versioned.bytes.span();
  if (body.size() < 8) return core::fail("{}: records end at {}, body is {}", "carclusters.bin header", 8, body.size());
  const std::uint64_t count = load_le<std::uint32_t>(body.data() + 4);
  // The count is at most 32 bits, so this cannot wrap in 64. Three records end at 8 + 168 = 176;
  // bytes after the last record are tolerated.
  const std::uint64_t end = 8 + 56 * count;
  if (end > body.size()) return core::fail("{}: records end at {}, body is {}", "carclusters.bin", end, body.size());
  std::vector<PreciseCarCluster> out(count);
  const std::uint8_t* at = body.data() + 8;
  for (auto& precise : out) {
    // The doubles are kept beside the cluster, whose own position is the same values narrowed to
    // float.
    precise.x = load_le<double>(at + 16);
    precise.y = load_le<double>(at + 24);
    precise.z = load_le<double>(at + 32);
    precise.cluster = CarCluster{read_name(at, 12),
                                 load_le<std::uint32_t>(at + 12),
                                 static_cast<float>(precise.x),
                                 static_cast<float>(precise.y),
                                 static_cast<float>(precise.z),
                                 load_le<std::uint32_t>(at + 40),
                                 load_le<float>(at + 44),
                                 load_le<std::uint32_t>(at + 48),
                                 load_le<std::uint32_t>(at + 52)};
    at += 56;
  }
  return out;
}

}  // namespace

core::Result<CarClusters> parse_car_clusters(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return core::fail("not a carclusters.bin");
  if (starts_with(bytes, carclu2_magic)) {
    auto precise = BRENVIK_TRY(read_versioned_clusters(bytes));
    CarClusters out;
    out.reserve(precise.size());
    // Only the float cluster is kept; moving it avoids copying the name.
    for (auto& p : precise) out.push_back(std::move(p.cluster));
    return out;
  }
  if (bytes.size() < 16 || !starts_with(bytes, carclus_magic)) return core::fail("not a carclusters.bin");
  const std::uint32_t count = load_le<std::uint32_t>(bytes.data() + 12);
  // Five records need 16 + 200 = 216 bytes. Widening the count first keeps a huge value from
  // wrapping past the test.
  if (16 + 40 * std::uint64_t{count} > bytes.size()) return core::fail("carclusters.bin: {} records overrun", count);
  CarClusters out(count);
  const std::uint8_t* at = bytes.data() + 16;
  for (auto& car : out) {
    // The name here is 10 bytes and the number after it 16 bits, against 12 bytes and 32 bits in
    // the versioned record.
    car = CarCluster{read_name(at, 10),           load_le<std::uint16_t>(at + 10), load_le<float>(at + 12),
                     load_le<float>(at + 16),     load_le<float>(at + 20),         load_le<std::uint32_t>(at + 24),
                     load_le<float>(at + 28),     load_le<std::uint32_t>(at + 32), load_le<std::uint32_t>(at + 36)};
    at += 40;
  }
  return out;
}

core::Result<std::optional<std::vector<PreciseCarCluster>>> parse_precise_car_clusters(
    std::span<const std::uint8_t> bytes) {
  // An empty optional is a success meaning there are no double positions to give, and other data
  // gets it too. A versioned file that is damaged returns an error instead.
  if (!starts_with(bytes, carclu2_magic)) return std::nullopt;
  return BRENVIK_TRY(read_versioned_clusters(bytes));
}

}  // namespace brenvik::assets
