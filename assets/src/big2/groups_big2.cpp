/*
 * Decodes the versioned groups index into a GroupsIndex. read_versioned strips the wrapper, and
 * the body is then a 16-byte header, 16-byte group records and 20-byte tile cells, in that order.
 * One pointer walks both tables, so the groups have to be read before the tiles. A failed check
 * ends the parse with an error and no partial index.
 */
#include "big2/groups_big2.hpp"

#include <cstdlib>

#include "brenvik/assets/big2/versioned.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;

constexpr std::int64_t centre_limit = 16777216;  // 2^24: every smaller magnitude is exact in f32

core::Result<float> read_centre(const std::uint8_t* at) {
  const auto cm = load_le<std::int32_t>(at);
  // llabs widens the value first, so even the lowest 32-bit integer has a magnitude to compare.
  if (std::llabs(cm) >= centre_limit) return core::fail("groups.dat: centre {} cm beyond ±{} cm", cm, centre_limit);
  return static_cast<float>(cm);
}

}  // namespace

core::Result<GroupsIndex> parse_groups_big2(std::span<const std::uint8_t> bytes) {
  const auto versioned = BRENVIK_TRY(read_versioned(bytes, groups_form));
  const auto body = versioned.bytes.span();
  if (body.size() < 16)
    return core::fail("{}: records end at {:#x}, body is {:#x}", "groups.dat header", 16, body.size());
  const auto first = load_le<std::uint32_t>(body.data() + 4);
  const auto last = load_le<std::uint32_t>(body.data() + 8);
  const std::uint64_t group_count = load_le<std::uint32_t>(body.data() + 12);
  if (last < first) return core::fail("groups.dat: bad tile range");
  const std::uint64_t tile_count = std::uint64_t{last} - first + 1;
  // Summed in 64 bits, so that large header counts can't wrap: 2 groups and tiles 5 to 7 give 16 +
  // 32 + 60 = 108. The check below also bounds both reserves by the real body size.
  const std::uint64_t end = 16 + 16 * group_count + 20 * tile_count;
  if (end > body.size()) return core::fail("{}: records end at {:#x}, body is {:#x}", "groups.dat", end, body.size());

  GroupsIndex index;
  index.first_tile = first;
  index.groups.reserve(group_count);
  const std::uint8_t* at = body.data() + 16;
  for (std::uint64_t i = 0; i < group_count; ++i, at += 16) {
    TileGroup group;
    group.value_c = load_le<std::uint32_t>(at);
    group.value_d = load_le<std::uint32_t>(at + 4);
    group.centre_x = BRENVIK_TRY(read_centre(at + 8));
    group.centre_z = BRENVIK_TRY(read_centre(at + 12));
    index.groups.push_back(group);
  }
  index.tiles.reserve(tile_count);
  for (std::uint64_t i = 0; i < tile_count; ++i, at += 20) {
    // The centres are checked before the presence test: a bad centre fails even an empty cell.
    const float x = BRENVIK_TRY(read_centre(at));
    const float z = BRENVIK_TRY(read_centre(at + 4));
    const auto group = load_le<std::uint32_t>(at + 8);
    if (group == 0) {
      // An empty cell still takes its place, so position i in the list stays tile first + i.
      index.tiles.emplace_back();
      continue;
    }
    index.tiles.push_back(GridTile{x, z, group, load_le<std::uint32_t>(at + 12), load_le<std::uint16_t>(at + 16)});
  }
  return index;
}

}  // namespace brenvik::assets
