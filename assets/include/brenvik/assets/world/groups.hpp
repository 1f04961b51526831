#pragma once
// The world groups index "bigfiles/groups.dat": one group per tile file (group i is the file
// "bigfiles/{i}.big") with its centre, and the grid cells that carry a group number.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

struct TileGroup {
  float centre_x = 0;  // world units (cm)
  float centre_z = 0;
  // Meaning not known: kept as read, so that a writer can give them back unchanged.
  std::uint16_t word_a = 0;
  std::uint16_t word_b = 0;
  std::uint32_t value_c = 0;
  std::uint32_t value_d = 0;
};

struct GridTile {
  float centre_x = 0;  // world units (cm)
  float centre_z = 0;
  std::uint32_t group = 0;  // never 0: a cell without a group has no entry
  // Meaning not known: kept as read, so that a writer can give them back unchanged.
  std::uint32_t value_b = 0;
  std::uint16_t value_c = 0;
};

struct GroupsIndex {
  std::vector<TileGroup> groups;               // index = the tile file's number
  std::vector<std::optional<GridTile>> tiles;  // entry k is tile number first_tile + k
  std::uint32_t first_tile = 0;
};

// Reads the plain form (magic "BIG" and a NUL) or the versioned form "BIG2".
core::Result<GroupsIndex> parse_groups_dat(std::span<const std::uint8_t> bytes);

// The centre of tile file `big_number` relative to a frame origin in whole metres: (x, 0, z) cm.
core::Result<std::array<float, 3>> tile_origin_cm(const GroupsIndex& index, std::uint32_t big_number,
                                                  std::int32_t origin_x_m, std::int32_t origin_z_m);

}  // namespace brenvik::assets
