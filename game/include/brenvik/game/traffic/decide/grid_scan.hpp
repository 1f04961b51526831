#pragma once
// The row scan over one column of a cell map that the focus queries, the spawn scans and the
// driving step share.

#include <cstdint>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

// Visits the cells (column, row) for row = first_row .. last_row ascending, each once, skipping
// missing cells; true as soon as `accepts` takes a cell's entry list. Nothing when last < first.
template <class Map, class Accepts>
bool grid_any_in_range(const Map& cells, std::int32_t column, std::int32_t first_row, std::int32_t last_row,
                       Accepts&& accepts) {
  for (std::int64_t row = first_row; row <= last_row; ++row) {
    const auto found = cells.find(CellKey{column, static_cast<std::int32_t>(row)});
    if (found != cells.end() && accepts(found->second)) return true;
  }
  return false;
}

}  // namespace brenvik::game::traffic
