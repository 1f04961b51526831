/*
 * Maps world positions onto a fixed grid of car names and gathers the names around a place.
 * Coordinates outside the grid count as its edge cells, so a lookup starts from a cell of the
 * grid. The search widens ring by ring, which puts names from nearer rings first.
 */
#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/mod/traffic_settings.hpp"

namespace brenvik::game::traffic {

namespace {

// The column or row of a coordinate, clamped into the grid.
std::int64_t name_grid_line(float at, float origin, std::int64_t last) {
  const auto c = core::saturate_cast<std::int64_t>(std::floor((at - origin) / CarNameGrid::cell_size));
  return std::clamp<std::int64_t>(c, 0, last);
}

}  // namespace

// Cells are numbered row by row along x, the same numbering car_names_near uses to index
// grid.cells.
std::int64_t car_name_cell(float x, float z) {
  return name_grid_line(z, CarNameGrid::origin_z, CarNameGrid::rows - 1) * CarNameGrid::columns +
         name_grid_line(x, CarNameGrid::origin_x, CarNameGrid::columns - 1);
}

// Repeated names do not use up the limit. A negative radius runs no ring and gives an empty list.
std::vector<std::string> car_names_near(const CarNameGrid& grid, float x, float z, std::int32_t radius,
                                        std::uint64_t limit) {
  std::vector<std::string> names;
  const std::int64_t cx = name_grid_line(x, CarNameGrid::origin_x, CarNameGrid::columns - 1);
  const std::int64_t cz = name_grid_line(z, CarNameGrid::origin_z, CarNameGrid::rows - 1);
  // Rings past the grid's larger side hold no cell of it.
  const std::int64_t rings = std::min<std::int64_t>(radius, CarNameGrid::columns);
  for (std::int64_t d = 0; d <= rings; ++d) {
    for (std::int64_t dz = -d; dz <= d; ++dz) {
      const std::int64_t row = cz + dz;
      if (row < 0 || row >= CarNameGrid::rows) continue;
      // Inner rows of the ring hold only its two side cells.
      const std::int64_t step = (dz == -d || dz == d) ? 1 : std::max<std::int64_t>(2 * d, 1);
      // At d = 1 the outer rows visit dx -1, 0 and 1 while the middle row steps by 2 from -1 to 1,
      // so no cell is met twice.
      for (std::int64_t dx = -d; dx <= d; dx += step) {
        const std::int64_t column = cx + dx;
        if (column < 0 || column >= CarNameGrid::columns) continue;
        const auto index = static_cast<std::size_t>(row * CarNameGrid::columns + column);
        if (index >= grid.cells.size() || !grid.cells[index]) continue;
        const std::string& name = *grid.cells[index];
        if (names.size() >= limit || std::ranges::find(names, name) != names.end()) continue;
        names.push_back(name);
      }
    }
  }
  return names;
}

}  // namespace brenvik::game::traffic
