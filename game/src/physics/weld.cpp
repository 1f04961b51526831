/*
 * Merges positions into kept vertices that lie within the weld distance. Each position is compared
 * with the kept vertices of the 27 cells around it, then either takes the index of one or is kept
 * itself and filed under its own cell. The result holds one index per input position, in input
 * order.
 */
#include "brenvik/game/physics/weld.hpp"

#include <cmath>
#include <unordered_map>

#include "brenvik/core/num.hpp"

namespace brenvik::game::physics {
namespace {

struct Cell {
  std::int64_t x, y, z;
  bool operator==(const Cell&) const = default;
};

struct CellHash {
  std::size_t operator()(const Cell& c) const {
    std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(c.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(c.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

std::int64_t cell_of(float v) { return core::saturate_cast<std::int64_t>(std::floor(v / weld_distance)); }

}  // namespace

Welded weld_positions(std::span<const Vec3> positions) {
  Welded out;
  out.index.reserve(positions.size());
  // The kept vertices of each cell, ascending. A position can only weld to a vertex in its own
  // cell or a neighbouring one, as the cells are as wide as the weld distance.
  std::unordered_map<Cell, std::vector<std::uint32_t>, CellHash> cells;
  cells.reserve(positions.size());
  constexpr float limit = weld_distance * weld_distance;
  for (const Vec3& p : positions) {
    const Cell home{cell_of(p.x), cell_of(p.y), cell_of(p.z)};
    std::uint32_t found = UINT32_MAX;
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto cell = cells.find({home.x + dx, home.y + dy, home.z + dz});
          if (cell == cells.end()) continue;
          for (const std::uint32_t k : cell->second) {
            // The lists ascend, so nothing later in this cell can beat the best so far. The result
            // is the lowest matching index, whatever the order of the cells.
            if (k >= found) break;
            ++out.comparisons;
            const Vec3 d = out.kept[k] - p;
            // Only kept vertices are compared, so welds do not chain: with points at 0, 0.8 and
            // 1.6 weld distances, the second joins the first and the third is kept.
            if (d.x * d.x + d.y * d.y + d.z * d.z <= limit) {
              found = k;
              break;
            }
          }
        }
    if (found == UINT32_MAX) {
      found = static_cast<std::uint32_t>(out.kept.size());
      out.kept.push_back(p);
      cells[home].push_back(found);
    }
    out.index.push_back(found);
  }
  return out;
}

}  // namespace brenvik::game::physics
