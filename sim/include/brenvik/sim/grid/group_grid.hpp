#pragma once
// The coarse grid over the city's world tile groups, built from the centres of the tile records
// in groups.dat: which groups lie near a point. Cells are 256 m squares in absolute centimetres;
// groups too large for the grid, past its cell budget, or with a centre that is not finite are
// tested by every query.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "brenvik/assets/world/groups.hpp"

namespace brenvik::sim {

struct GroupEntry {
  std::vector<std::array<float, 3>> tile_centres;  // cm, y = 0, in tile record order
  std::uint32_t group = 0;
  std::array<float, 3> centre{};  // mean of the tile centres
  float radius = 0;               // largest distance of a tile centre from the centre
  bool operator==(const GroupEntry&) const = default;
};

struct GroupCell {
  std::int32_t z = 0, x = 0;
  std::uint32_t entry = 0;  // index into the grid's entries
  auto operator<=>(const GroupCell&) const = default;
};

struct FrameOrigin {
  std::int32_t x = 0, z = 0;  // whole metres
  bool operator==(const FrameOrigin&) const = default;
};

struct GroupGrid {
  std::vector<GroupEntry> entries;      // ascending group number; relative to the origin when set
  std::vector<GroupCell> cells;         // sorted by (z, x, entry); from absolute centres
  std::vector<std::uint32_t> wide;      // entries too large for the grid, ascending
};

inline constexpr double group_cell_size = 25600.0;  // cm
inline constexpr std::int64_t max_group_cells = 4096;
// The grid holds at most this many cells in all, so that a small groups.dat of wide groups cannot
// grow it a thousandfold; groups past the budget are wide (the same answers, tested by every query).
inline constexpr std::int64_t group_cells_base = 65536;
inline constexpr std::int64_t group_cells_per_tile = 64;

// Groups with their tile centres; with an origin the centres are relative to it.
std::vector<GroupEntry> collect_group_entries(const assets::GroupsIndex& index, std::optional<FrameOrigin> origin);
// The grid of absolute entries; with an origin the entries are then made relative to it.
GroupGrid build_group_grid(const assets::GroupsIndex& index, std::optional<FrameOrigin> origin = std::nullopt);

// (group, distance in cm) of every group with a tile centre within K cm of the focus point
// (metres, in the frame of `origin`), ascending group number.
std::vector<std::pair<std::uint32_t, float>> wanted_groups(const GroupGrid& grid, std::optional<FrameOrigin> origin,
                                                           const std::array<float, 3>& focus_m, float k_cm);

}  // namespace brenvik::sim
