#pragma once
// The two searches of the local path search on one try's occupancy grid: eight-way A* with the
// octile estimate, and the test whether two cells lie in one connected part of the grid. Both
// take grids of at most 65,535 cells a side (the local path search's are at most 225).

#include <vector>

#include "brenvik/game/nav/local_path.hpp"

namespace brenvik::game {

struct GridSearchResult {
  std::vector<GridCell> cells;  // start to the best cell
  bool reached = false;         // the last cell is the goal
  bool apart = false;           // stopped early: the goal lies apart from the start (no cells)
};

// A* from `start` (a free cell) toward `goal`: the open entry with the smallest f first, on equal f
// the larger g (floats in their total order); moves in the order (+1, 0), (-1, 0), (0, +1),
// (0, -1), (+1, +1), (+1, -1), (-1, +1), (-1, -1), a diagonal one needing both cells it passes
// free; at most `local_path_max_expansions` expansions. The best cell is the first taken with the
// smallest estimate; the path runs from the start to it along the recorded parents.
// With `may_stop_apart`, a search still going asks from time to time (after 256 expansions, then
// after 4 times as many each time) whether its ends are connected, and stops with `apart` when
// they are not (counted in stats.disconnected); every other result is the same as without.
GridSearchResult grid_search(const PathGrid& grid, GridCell start, GridCell goal, bool may_stop_apart,
                             LocalPathStats& stats);

// Whether `goal` can be reached from the free cell `start` by the moves of grid_search, however
// many: when not, grid_search does not reach it either.
bool grid_connected(const PathGrid& grid, GridCell start, GridCell goal);

}  // namespace brenvik::game
