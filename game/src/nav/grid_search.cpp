#include "brenvik/game/nav/grid_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>

#include "brenvik/core/num.hpp"

namespace brenvik::game {
namespace {

constexpr float diagonal_cost = 1.4142135f;
constexpr float octile_extra = 0.41421354f;
// A search still going after this many expansions first asks whether its ends are connected:
// the test costs less than the rest of a long search, and more than the whole of a short one.
constexpr std::uint32_t apart_test_expansions = 256;
constexpr std::uint32_t no_parent = std::numeric_limits<std::uint32_t>::max();

float octile(std::int32_t i, std::int32_t j, GridCell goal) {
  const float di = static_cast<float>(std::abs(i - goal.i)), dj = static_cast<float>(std::abs(j - goal.j));
  return core::fmax(di, dj) + octile_extra * core::fmin(di, dj);
}

// The grid's free cells with a blocked border one cell wide, so that a neighbour needs no
// bounds test: cell (i, j) is at (j + 1) · width + i + 1.
struct PaddedGrid {
  std::int64_t width = 0;
  std::vector<std::uint8_t> free;  // 1 free, 0 blocked or outside

  explicit PaddedGrid(const PathGrid& grid) : width(grid.nx + 2) {
    free.assign(static_cast<std::size_t>(width * (grid.nz + 2)), 0);
    for (std::int64_t j = 0; j < grid.nz; ++j)
      for (std::int64_t i = 0; i < grid.nx; ++i)
        free[static_cast<std::size_t>(at(i, j))] = grid.cells[static_cast<std::size_t>(j * grid.nx + i)] == 0;
  }
  std::int64_t at(std::int64_t i, std::int64_t j) const { return (j + 1) * width + i + 1; }
};

struct Move {
  std::int32_t i, j;
};
constexpr Move moves[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

// An open entry's order as one number: f's total-order key above the complement of g's, so that
// the smaller number is the entry taken first (smaller f, then larger g), exactly as comparing
// the two floats in their total order would.
std::uint32_t order_bits(float x) { return static_cast<std::uint32_t>(core::total_order_key(x)) ^ 0x80000000u; }
std::uint64_t entry_key(float f, float g) {
  return static_cast<std::uint64_t>(order_bits(f)) << 32 | static_cast<std::uint64_t>(~order_bits(g));
}
float key_g(std::uint64_t key) {
  const auto k = static_cast<std::int32_t>(~static_cast<std::uint32_t>(key) ^ 0x80000000u);
  return std::bit_cast<float>(k < 0 ? k ^ 0x7fffffff : k);
}

// The open list stays a binary heap (std::priority_queue): entries of equal f and g are taken in
// the order its layout gives, and which of them goes first decides parents and so the path.
// Only the comparison is cheaper, one integer instead of three float orders, and gives the same
// answers.
struct OpenEntry {
  std::uint64_t key;
  std::uint32_t cell;  // padded index
  std::uint16_t i, j;
};
struct LaterEntry {
  bool operator()(const OpenEntry& a, const OpenEntry& b) const { return a.key > b.key; }
};

}  // namespace

GridSearchResult grid_search(const PathGrid& grid, GridCell start, GridCell goal, bool may_stop_apart,
                             LocalPathStats& stats) {
  const PaddedGrid padded(grid);
  const std::size_t count = padded.free.size();
  const std::uint8_t* free = padded.free.data();
  std::vector<float> g(count, INFINITY);
  std::vector<std::uint32_t> parent(count, no_parent);
  std::int64_t offsets[8];
  for (int m = 0; m < 8; ++m) offsets[m] = moves[m].j * padded.width + moves[m].i;

  std::vector<OpenEntry> storage;
  storage.reserve(4096);
  std::priority_queue<OpenEntry, std::vector<OpenEntry>, LaterEntry> open(LaterEntry{}, std::move(storage));
  const auto start_at = static_cast<std::uint32_t>(padded.at(start.i, start.j));
  const auto goal_at = static_cast<std::uint32_t>(padded.at(goal.i, goal.j));
  g[start_at] = 0;
  open.push({entry_key(octile(start.i, start.j, goal), 0), start_at, static_cast<std::uint16_t>(start.i),
             static_cast<std::uint16_t>(start.j)});
  std::uint32_t best = start_at;
  float best_h = octile(start.i, start.j, goal);
  std::uint32_t expansions = 0;
  while (!open.empty()) {
    const OpenEntry e = open.top();
    open.pop();
    const float eg = key_g(e.key);
    if (eg > g[e.cell]) continue;
    const float h = octile(e.i, e.j, goal);
    if (h < best_h) best = e.cell, best_h = h;
    if (e.cell == goal_at || expansions == local_path_max_expansions) break;
    if (may_stop_apart && expansions == apart_test_expansions && !grid_connected(grid, start, goal)) {
      stats.expansions += expansions;
      ++stats.disconnected;
      return {{}, false, true};
    }
    ++expansions;
    for (int m = 0; m < 8; ++m) {
      const std::uint32_t n = e.cell + static_cast<std::uint32_t>(offsets[m]);
      if (!free[n]) continue;
      const bool diagonal = m >= 4;
      if (diagonal && (!free[e.cell + static_cast<std::uint32_t>(moves[m].i)] ||
                       !free[e.cell + static_cast<std::uint32_t>(moves[m].j * padded.width)]))
        continue;
      const float cost = eg + (diagonal ? diagonal_cost : 1.0f);
      if (!(cost < g[n])) continue;
      g[n] = cost;
      parent[n] = e.cell;
      const std::int32_t ni = e.i + moves[m].i, nj = e.j + moves[m].j;
      open.push({entry_key(cost + octile(ni, nj, goal), cost), n, static_cast<std::uint16_t>(ni),
                 static_cast<std::uint16_t>(nj)});
    }
  }
  stats.expansions += expansions;
  GridSearchResult result;
  for (std::uint32_t at = best;; at = parent[at]) {
    result.cells.push_back(
        {static_cast<std::int32_t>(at % padded.width) - 1, static_cast<std::int32_t>(at / padded.width) - 1});
    if (parent[at] == no_parent) break;
  }
  std::reverse(result.cells.begin(), result.cells.end());
  result.reached = result.cells.back() == goal;
  return result;
}

bool grid_connected(const PathGrid& grid, GridCell start, GridCell goal) {
  if (start == goal) return true;
  if (!grid.free(goal.i, goal.j) || !grid.free(start.i, start.j)) return false;
  const PaddedGrid padded(grid);
  const std::uint8_t* free = padded.free.data();
  std::int64_t offsets[8];
  for (int m = 0; m < 8; ++m) offsets[m] = moves[m].j * padded.width + moves[m].i;
  // A flood from each end in turn, one cell at a time: the ends are apart when either flood runs
  // out first, and together when one flood meets the other's cells. The work is at most twice
  // the smaller of the two parts.
  std::vector<std::uint8_t> side(padded.free.size(), 0);
  std::vector<std::uint32_t> queue[2];
  std::size_t head[2] = {0, 0};
  const auto ends = {static_cast<std::uint32_t>(padded.at(start.i, start.j)),
                     static_cast<std::uint32_t>(padded.at(goal.i, goal.j))};
  std::uint8_t s = 1;
  for (const std::uint32_t at : ends) {
    side[at] = s;
    queue[s - 1].push_back(at);
    ++s;
  }
  for (;;) {
    for (int k = 0; k < 2; ++k) {
      if (head[k] == queue[k].size()) return false;
      const std::uint32_t c = queue[k][head[k]++];
      const auto mine = static_cast<std::uint8_t>(k + 1);
      for (int m = 0; m < 8; ++m) {
        const std::uint32_t n = c + static_cast<std::uint32_t>(offsets[m]);
        if (!free[n] || side[n] == mine) continue;
        if (m >= 4 && (!free[c + static_cast<std::uint32_t>(moves[m].i)] ||
                       !free[c + static_cast<std::uint32_t>(moves[m].j * padded.width)]))
          continue;
        if (side[n] != 0) return true;
        side[n] = mine;
        queue[k].push_back(n);
      }
    }
  }
}

}  // namespace brenvik::game
