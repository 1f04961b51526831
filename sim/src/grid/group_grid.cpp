/*
 * Groups tile centres into circles and finds the groups with a tile within a given distance of a
 * focus point. build_group_grid files each group under the cells its circle touches, and
 * wanted_groups reads the cells around the focus and then tests the real distances. Cells are
 * always laid out in absolute coordinates, while the entries may be relative to a frame origin, so
 * both calls need the same origin.
 */
#include "brenvik/sim/grid/group_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "brenvik/core/num.hpp"

namespace brenvik::sim {
namespace {

// The y difference counts too, but the callers here pass y = 0 throughout, which leaves the ground
// distance.
float distance_xz(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A centre minus 100 x the origin in 64-bit integers; a saturated centre wraps instead of
// overflowing.
float relative_cm(float centre, std::int32_t origin_m) {
  // Unsigned subtraction wraps by definition where signed would overflow. A centre of 512300 with
  // an origin of 5000 m gives 12300.
  const auto cm = static_cast<std::uint64_t>(core::saturate_cast<std::int64_t>(centre));
  const auto origin_cm = static_cast<std::uint64_t>(std::int64_t{origin_m} * 100);
  return static_cast<float>(static_cast<std::int64_t>(cm - origin_cm));
}

// Guards the casts to int32. The bound is strict so that a loop counter can still step past the
// last cell without overflowing.
bool in_cell_range(double v) { return std::isfinite(v) && std::fabs(v) < 2147483647.0; }

}  // namespace

std::vector<GroupEntry> collect_group_entries(const assets::GroupsIndex& index, std::optional<FrameOrigin> origin) {
  // The ordered map yields entries by ascending group number whatever the origin, and the cell
  // indices depend on that.
  std::map<std::uint32_t, std::vector<std::array<float, 3>>> points;
  for (const auto& tile : index.tiles) {
    if (!tile) continue;
    float x = tile->centre_x, z = tile->centre_z;
    if (origin) {
      x = relative_cm(x, origin->x);
      z = relative_cm(z, origin->z);
    }
    points[tile->group].push_back({x, 0, z});
  }
  std::vector<GroupEntry> entries;
  for (auto& [group, centres] : points) {
    GroupEntry e;
    e.group = group;
    float sx = 0, sy = 0, sz = 0;
    for (const auto& p : centres) {
      sx += p[0];
      sy += p[1];
      sz += p[2];
    }
    const auto n = static_cast<float>(centres.size());
    e.centre = {sx / n, sy / n, sz / n};
    for (const auto& p : centres) e.radius = core::fmax(e.radius, distance_xz(p, e.centre));
    e.tile_centres = std::move(centres);
    entries.push_back(std::move(e));
  }
  return entries;
}

GroupGrid build_group_grid(const assets::GroupsIndex& index, std::optional<FrameOrigin> origin) {
  GroupGrid grid;
  grid.entries = collect_group_entries(index, std::nullopt);
  // The budget bounds the total number of cells. A group that would exceed what is left goes to
  // the wide list, which costs a test per query, while smaller groups after it may still fit.
  double budget = static_cast<double>(group_cells_base + group_cells_per_tile * static_cast<std::int64_t>(index.tiles.size()));
  for (std::size_t i = 0; i < grid.entries.size(); ++i) {
    const GroupEntry& e = grid.entries[i];
    const double m = static_cast<double>(e.radius) + 1000.0;
    const double x0 = std::floor((e.centre[0] - m) / group_cell_size), x1 = std::floor((e.centre[0] + m) / group_cell_size);
    const double z0 = std::floor((e.centre[2] - m) / group_cell_size), z1 = std::floor((e.centre[2] + m) / group_cell_size);
    const double cells = (x1 - x0 + 1) * (z1 - z0 + 1);
    if (!in_cell_range(x0) || !in_cell_range(x1) || !in_cell_range(z0) || !in_cell_range(z1) ||
        cells > static_cast<double>(max_group_cells) || cells > budget) {
      grid.wide.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    budget -= cells;
    for (auto z = static_cast<std::int32_t>(z0); z <= static_cast<std::int32_t>(z1); ++z)
      for (auto x = static_cast<std::int32_t>(x0); x <= static_cast<std::int32_t>(x1); ++x)
        grid.cells.push_back({z, x, static_cast<std::uint32_t>(i)});
  }
  // wanted_groups searches the cells by binary search, so they must be sorted.
  std::sort(grid.cells.begin(), grid.cells.end());
  // The entries are swapped for origin-relative ones only after the cells are built; the indices
  // still match because both passes order by group.
  if (origin) grid.entries = collect_group_entries(index, origin);
  return grid;
}

std::vector<std::pair<std::uint32_t, float>> wanted_groups(const GroupGrid& grid, std::optional<FrameOrigin> origin,
                                                           const std::array<float, 3>& focus_m, float k) {
  // Converts metres to centimetres. With an origin at x = 100, a focus at 50 m becomes 5000 in the
  // entries' frame and 15000 in the grid's.
  const float fx = focus_m[0] / 0.01f, fz = focus_m[2] / 0.01f;
  double ax = fx, az = fz;
  if (origin) {
    ax = static_cast<double>(fx) + 100.0 * origin->x;
    az = static_cast<double>(fz) + 100.0 * origin->z;
  }
  // Slightly more than k, so rounding in the circle test cannot drop a group the final test would
  // accept: k = 20000 gives 20003.
  const float slack = std::fabs(k) * 0.0001f + (1.0f + k);
  const double pad = static_cast<double>(slack) + 1000.0;
  const double x0 = std::floor((ax - pad) / group_cell_size), x1 = std::floor((ax + pad) / group_cell_size);
  const double z0 = std::floor((az - pad) / group_cell_size), z1 = std::floor((az + pad) / group_cell_size);

  std::vector<std::uint32_t> candidates;
  // A range that is not finite or spans too many cells tests every entry instead.
  if (!in_cell_range(x0) || !in_cell_range(x1) || !in_cell_range(z0) || !in_cell_range(z1) ||
      (x1 - x0 + 1) * (z1 - z0 + 1) > static_cast<double>(max_group_cells)) {
    candidates.resize(grid.entries.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i] = static_cast<std::uint32_t>(i);
  } else {
    candidates = grid.wide;
    const auto cx0 = static_cast<std::int32_t>(x0), cx1 = static_cast<std::int32_t>(x1);
    for (auto z = static_cast<std::int32_t>(z0); z <= static_cast<std::int32_t>(z1); ++z) {
      // Entry 0 sorts first within a cell, so the search lands on the row's first cell at or after
      // cx0.
      auto it = std::lower_bound(grid.cells.begin(), grid.cells.end(), GroupCell{z, cx0, 0});
      for (; it != grid.cells.end() && it->z == z && it->x <= cx1; ++it) candidates.push_back(it->entry);
    }
    // A group spans several cells and may turn up repeatedly; without this it would be returned
    // more than once.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }

  const std::array<float, 3> focus{fx, 0, fz};
  std::vector<std::pair<std::uint32_t, float>> out;
  for (std::uint32_t i : candidates) {
    if (i >= grid.entries.size()) continue;  // a grid of another entry list: nothing to test
    const GroupEntry& e = grid.entries[i];
    if (distance_xz(focus, e.centre) - e.radius > slack) continue;
    float best = std::numeric_limits<float>::max();
    for (const auto& c : e.tile_centres) best = core::fmin(best, distance_xz(focus, c));
    // The final test uses k itself, inclusive, against the nearest tile centre, so a negative or
    // NaN k returns nothing.
    if (best <= k) out.push_back({e.group, best});
  }
  return out;
}

}  // namespace brenvik::sim
