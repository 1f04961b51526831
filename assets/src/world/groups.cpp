/*
 * Reads groups.dat into a list of groups and a list of grid tiles, choosing the parser by the
 * leading magic bytes. The plain form is a 28-byte header, 12-byte group records, a table of
 * 2-byte entries that is stepped over, and 10-byte tile cells. The finished index then serves
 * tile_origin_cm, which turns a group's centre into an offset from a chosen origin.
 */
#include "brenvik/assets/world/groups.hpp"

#include "big2/groups_big2.hpp"
#include "brenvik/assets/big2/versioned.hpp"
#include "brenvik/core/bytes.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;

constexpr std::uint8_t plain_magic[4] = {'B', 'I', 'G', 0};
constexpr std::size_t plain_header = 28;

// Widens a signed 16-bit coordinate in steps of 32, giving -1048576 to 1048544; these values are
// exact in a float.
float plain_centre(const std::uint8_t* at) { return static_cast<float>(load_le<std::int16_t>(at)) * 32.0f; }

core::Result<GroupsIndex> parse_groups_plain(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < plain_header)
    return core::fail("{} at {:#x}+{:#x} overruns {:#x}", "groups.dat header", 0, plain_header, bytes.size());
  if (!starts_with(bytes, plain_magic)) return core::fail("groups.dat: bad magic");
  const auto first = load_le<std::uint32_t>(bytes.data() + 4);
  const auto last = load_le<std::uint32_t>(bytes.data() + 8);
  const std::uint64_t group_count = load_le<std::uint32_t>(bytes.data() + 12);
  const std::uint64_t table_count = load_le<std::uint32_t>(bytes.data() + 16);
  if (last < first) return core::fail("groups.dat: bad tile range");
  // The range includes both ends, so first 10 and last 12 mean 3 cells. Widening first keeps the
  // full range 0 to 0xFFFFFFFF from wrapping to zero.
  const std::uint64_t tile_count = std::uint64_t{last} - first + 1;
  // One test covers the group records, the skipped table and the cells.
  const std::uint64_t cells_at = plain_header + 12 * group_count + 2 * table_count;
  if (cells_at + 10 * tile_count > bytes.size())
    return core::fail("{} at {:#x}+{:#x} overruns {:#x}", "groups.dat tiles", cells_at, 10 * tile_count, bytes.size());

  GroupsIndex index;
  index.first_tile = first;
  // Reserving only after the size test keeps a huge count in a short file from asking for memory
  // the file could not fill.
  index.groups.reserve(group_count);
  const std::uint8_t* at = bytes.data() + plain_header;
  for (std::uint64_t i = 0; i < group_count; ++i, at += 12) {
    index.groups.push_back(TileGroup{plain_centre(at + 8), plain_centre(at + 10), load_le<std::uint16_t>(at),
                                     load_le<std::uint16_t>(at + 2), load_le<std::uint16_t>(at + 4),
                                     load_le<std::uint16_t>(at + 6)});
  }
  index.tiles.reserve(tile_count);
  at = bytes.data() + cells_at;
  for (std::uint64_t i = 0; i < tile_count; ++i, at += 10) {
    const auto group = load_le<std::uint16_t>(at + 4);
    if (group == 0) {
      // An empty cell still takes a slot, because a tile is found by its number minus first_tile.
      index.tiles.emplace_back();
      continue;
    }
    index.tiles.push_back(GridTile{plain_centre(at), plain_centre(at + 2), group, load_le<std::uint16_t>(at + 6),
                                   load_le<std::uint16_t>(at + 8)});
  }
  return index;
}

}  // namespace

core::Result<GroupsIndex> parse_groups_dat(std::span<const std::uint8_t> bytes) {
  // Too short to hold either magic, so this is reported as a header overrun before the comparison.
  if (bytes.size() < 4)
    return core::fail("{} at {:#x}+{:#x} overruns {:#x}", "groups.dat header", 0, plain_header, bytes.size());
  if (starts_with(bytes, big2_magic)) return parse_groups_big2(bytes);
  return parse_groups_plain(bytes);
}

core::Result<std::array<float, 3>> tile_origin_cm(const GroupsIndex& index, std::uint32_t big_number,
                                                  std::int32_t origin_x_m, std::int32_t origin_z_m) {
  // The .big number is used directly as an index into the groups, so the order of the records
  // matters.
  if (big_number >= index.groups.size()) return core::fail("groups.dat has no .big {}", big_number);
  const auto& group = index.groups[big_number];
  // Wrapping 64-bit arithmetic: a saturated centre minus the origin must not be undefined.
  const auto offset = [](float centre, std::int32_t origin_m) {
    const auto cm = static_cast<std::uint64_t>(core::saturate_cast<std::int64_t>(centre));
    const auto origin_cm = static_cast<std::uint64_t>(std::int64_t{origin_m} * 100);
    // A centre of 6400 with an origin of 50 m gives 6400 - 5000 = 1400. The cast back to signed
    // restores negative offsets after the unsigned subtraction.
    return static_cast<float>(static_cast<std::int64_t>(cm - origin_cm));
  };
  return std::array<float, 3>{offset(group.centre_x, origin_x_m), 0.0f, offset(group.centre_z, origin_z_m)};
}

}  // namespace brenvik::assets
