// The grid search of the local path search against the plain form kept here as the reference:
// the same cells, the same reached flag and the same number of expansions on a table of grids
// and on a seeded run; and the connected-parts test against what the plain search reaches.

#include "brenvik/game/nav/grid_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "brenvik/core/num.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game::grid_search_test {
namespace {

// The plain form: a std::priority_queue of (cell, f, g) entries ordered by comparing the floats.
struct PlainEntry {
  GridCell cell;
  // f is the cost so far plus the estimate to the goal, g the cost so far alone. g also tells a
  // stale entry from the current one when it is taken out.
  float f = 0, g = 0;
};
// std::priority_queue hands out the entry that sorts last, so true means "a comes out after b".
// The lower f wins; on equal f the larger g wins: of (f 10, g 6) and (f 10, g 4) the first comes
// out first. Changing this order changes which of several equal-cost paths is found.
struct PlainLater {
  bool operator()(const PlainEntry& a, const PlainEntry& b) const {
    if (core::total_less(a.f, b.f)) return false;
    if (core::total_less(b.f, a.f)) return true;
    return core::total_less(a.g, b.g);
  }
};

// Cost of the best way on an empty grid: the shorter span is walked diagonally, the rest straight.
// For spans of 3 and 1 that is 3 + 0.41421354, one diagonal and two straight steps.
float plain_octile(GridCell a, GridCell b) {
  const float di = static_cast<float>(std::abs(a.i - b.i)), dj = static_cast<float>(std::abs(a.j - b.j));
  return core::fmax(di, dj) + 0.41421354f * core::fmin(di, dj);
}

// A* with lazy deletion. It returns the way to the expanded or final cell with the lowest
// estimate, so an unreachable goal still gives a partial path. The start must lie inside the grid,
// as it is indexed unchecked; the goal only feeds the estimate and a comparison, so it may be
// blocked.
GridSearchResult plain_search(const PathGrid& grid, GridCell start, GridCell goal, LocalPathStats& stats) {
  const std::size_t count = grid.cells.size();
  std::vector<float> g(count, INFINITY);
  // The maximum value means "no parent". The start keeps it, since no cost can fall below its 0,
  // and that ends the walk back at the bottom.
  std::vector<std::uint32_t> parent(count, std::numeric_limits<std::uint32_t>::max());
  auto index = [&](GridCell c) {
    return static_cast<std::size_t>(c.j) * static_cast<std::size_t>(grid.nx) + static_cast<std::size_t>(c.i);
  };
  std::priority_queue<PlainEntry, std::vector<PlainEntry>, PlainLater> open;
  g[index(start)] = 0;
  open.push({start, plain_octile(start, goal), 0});
  GridCell best = start;
  float best_h = plain_octile(start, goal);
  std::uint32_t expansions = 0;
  // The order of the moves is the order in which neighbours are pushed, so it too takes part in
  // settling ties.
  static constexpr GridCell moves[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  while (!open.empty()) {
    const PlainEntry e = open.top();
    open.pop();
    // A cell is pushed again whenever a cheaper way to it turns up, and the older entries stay
    // queued. Their g is above the table's value by then, so they are dropped here and not counted
    // as expansions.
    if (e.g > g[index(e.cell)]) continue;
    const float h = plain_octile(e.cell, goal);
    // This stands before the break so that a goal just taken out, with estimate 0, becomes the
    // best cell. The strict comparison keeps the first of equally near cells.
    if (h < best_h) best = e.cell, best_h = h;
    // Testing the cap before counting keeps expansions at or below it. The goal itself is not
    // counted, so a start equal to the goal gives 0 expansions and a path of one cell.
    if (e.cell == goal || expansions == local_path_max_expansions) break;
    ++expansions;
    for (const GridCell m : moves) {
      const std::int64_t ni = e.cell.i + m.i, nj = e.cell.j + m.j;
      // ni and nj can be -1 or one past the last cell here; free() has to turn those down before
      // index() is used on them.
      if (!grid.free(ni, nj)) continue;
      const bool diagonal = m.i != 0 && m.j != 0;
      // A diagonal step needs both cells beside it free, so a path cannot cut a corner or slip
      // between two blocks that touch at a corner.
      if (diagonal && (!grid.free(ni, e.cell.j) || !grid.free(e.cell.i, nj))) continue;
      const GridCell n{static_cast<std::int32_t>(ni), static_cast<std::int32_t>(nj)};
      const float cost = e.g + (diagonal ? 1.4142135f : 1.0f);
      // An equal cost is refused as well, so the first parent found stays and no duplicate is
      // queued.
      if (!(cost < g[index(n)])) continue;
      g[index(n)] = cost;
      parent[index(n)] = static_cast<std::uint32_t>(index(e.cell));
      open.push({n, cost + plain_octile(n, goal), cost});
    }
  }
  // Added, not assigned: the counter sums over searches that share one stats object.
  stats.expansions += expansions;
  GridSearchResult result;
  for (std::size_t at = index(best);; at = parent[at]) {
    result.cells.push_back({static_cast<std::int32_t>(at % static_cast<std::size_t>(grid.nx)),
                            static_cast<std::int32_t>(at / static_cast<std::size_t>(grid.nx))});
    if (parent[at] == std::numeric_limits<std::uint32_t>::max()) break;
  }
  std::reverse(result.cells.begin(), result.cells.end());
  result.reached = result.cells.back() == goal;
  return result;
}

PathGrid open_grid(std::int32_t nx, std::int32_t nz) {
  PathGrid grid;
  grid.nx = nx;
  grid.nz = nz;
  grid.cells.assign(static_cast<std::size_t>(nx) * static_cast<std::size_t>(nz), 0);
  return grid;
}

// Both ends are included, and cells outside the grid are skipped, so callers may pass rectangles
// that hang over the edge.
void block(PathGrid& grid, std::int32_t i0, std::int32_t j0, std::int32_t i1, std::int32_t j1) {
  for (std::int32_t j = j0; j <= j1; ++j)
    for (std::int32_t i = i0; i <= i1; ++i)
      if (grid.inside(i, j)) grid.cells[static_cast<std::size_t>(j * grid.nx + i)] = 1;
}

// The ring of cells around (i0..i1, j0..j1), one cell thick.
void ring(PathGrid& grid, std::int32_t i0, std::int32_t j0, std::int32_t i1, std::int32_t j1) {
  // The two rows carry the corners, the two columns only the sides. The cells inside are left as
  // they were: ring(5, 5, 8, 8) walls rows and columns 4 and 9 around 16 cells.
  block(grid, i0 - 1, j0 - 1, i1 + 1, j0 - 1);
  block(grid, i0 - 1, j1 + 1, i1 + 1, j1 + 1);
  block(grid, i0 - 1, j0, i0 - 1, j1);
  block(grid, i1 + 1, j0, i1 + 1, j1);
}

// Both searches on one grid: equal results and expansions; with the early stop allowed, either
// the same result or a stop that only an unreachable goal allows.
void expect_same_search(const PathGrid& grid, GridCell start, GridCell goal, const std::string& name) {
  // One stats object for each search, because the counters add up and would otherwise mix.
  LocalPathStats plain_stats, fast_stats, stopping_stats;
  const GridSearchResult plain = plain_search(grid, start, goal, plain_stats);
  const GridSearchResult fast = grid_search(grid, start, goal, false, fast_stats);
  EXPECT_EQ(fast.cells, plain.cells) << name;
  EXPECT_EQ(fast.reached, plain.reached) << name;
  EXPECT_FALSE(fast.apart) << name;
  EXPECT_EQ(fast_stats.expansions, plain_stats.expansions) << name;
  const GridSearchResult stopping = grid_search(grid, start, goal, true, stopping_stats);
  if (stopping.apart) {
    EXPECT_FALSE(plain.reached) << name;
    EXPECT_TRUE(stopping.cells.empty()) << name;
    EXPECT_EQ(stopping_stats.disconnected, 1u) << name;
    EXPECT_LE(stopping_stats.expansions, plain_stats.expansions) << name;
  } else {
    EXPECT_EQ(stopping.cells, plain.cells) << name;
    EXPECT_EQ(stopping_stats.disconnected, 0u) << name;
  }
  // Below the cap the plain search reaches exactly the connected goals.
  if (plain_stats.expansions < local_path_max_expansions) {
    // A search cut off at the cap may miss a connected goal, so its flag proves nothing there and
    // the comparison is left out.
    EXPECT_EQ(grid_connected(grid, start, goal), plain.reached) << name;
  }
}

TEST(GridSearch, MatchesThePlainSearchOnATableOfGrids) {
  struct Case {
    const char* name;
    std::int32_t nx, nz;
    void (*obstacles)(PathGrid&);
    GridCell start, goal;
  };
  // The 225 x 225 grid has 50576 cells outside its ring, far more than the 20000 expansions
  // allowed, so there the plain search ends at the cap with its goal unreached.
  const Case cases[] = {
      {"open ground, many equal-cost ties", 40, 30, [](PathGrid&) {}, {2, 15}, {37, 15}},
      {"same cell", 10, 10, [](PathGrid&) {}, {4, 4}, {4, 4}},
      {"a wall with gaps at both ends", 60, 40, [](PathGrid& g) { block(g, 30, 3, 31, 36); }, {5, 20}, {55, 20}},
      {"diagonal squeeze between two blocks", 20, 20,
       [](PathGrid& g) {
         // The free quarters meet only at the corner between (9, 10) and (10, 9). That step needs
         // (10, 10) and (9, 9), both blocked, so the goal is out of reach.
         block(g, 0, 0, 9, 9);
         block(g, 10, 10, 19, 19);
       },
       {2, 15}, {15, 2}},
      {"goal boxed in", 50, 50, [](PathGrid& g) { ring(g, 30, 30, 34, 34); }, {3, 3}, {32, 32}},
      {"start boxed in", 50, 50, [](PathGrid& g) { ring(g, 5, 5, 8, 8); }, {6, 6}, {45, 45}},
      {"goal on a blocked cell", 30, 30, [](PathGrid& g) { block(g, 20, 20, 25, 25); }, {2, 2}, {22, 22}},
      {"U trap", 80, 60,
       [](PathGrid& g) {
         // Both arms run to column 79, the last one, so the edge of the grid closes the U and the
         // goal inside cannot be reached.
         block(g, 40, 20, 79, 21);
         block(g, 40, 38, 79, 39);
         block(g, 40, 20, 41, 39);
       },
       {5, 30}, {60, 30}},
      {"goal boxed in on a grid larger than the cap", 225, 225, [](PathGrid& g) { ring(g, 100, 100, 104, 104); },
       {3, 112}, {102, 102}},
      {"one-cell corridor", 30, 5, [](PathGrid& g) { block(g, 0, 0, 29, 1), block(g, 0, 3, 29, 4); }, {0, 2}, {29, 2}},
  };
  for (const Case& c : cases) {
    PathGrid grid = open_grid(c.nx, c.nz);
    c.obstacles(grid);
    expect_same_search(grid, c.start, c.goal, c.name);
  }
}

// A seeded grid of random cells, walls and rings with a free start.
struct SeededCase {
  PathGrid grid;
  GridCell start, goal;
};

SeededCase seeded_case(std::mt19937& rng) {
  SeededCase c;
  // Sides run from 4 to 123 cells, at most 15129 cells in all, which is fewer than the expansion
  // cap.
  const auto nx = static_cast<std::int32_t>(4 + rng() % 120), nz = static_cast<std::int32_t>(4 + rng() % 120);
  c.grid = open_grid(nx, nz);
  const float density = static_cast<float>(rng() % 40) / 100.0f;
  for (auto& cell : c.grid.cells) cell = static_cast<float>(rng() % 1000) / 1000.0f < density ? 1 : 0;
  for (unsigned k = 0, n = rng() % 6; k < n; ++k) {
    const auto i = static_cast<std::int32_t>(rng() % nx), j = static_cast<std::int32_t>(rng() % nz);
    const auto w = static_cast<std::int32_t>(1 + rng() % 10), h = static_cast<std::int32_t>(1 + rng() % 10);
    if (rng() % 2)
      ring(c.grid, i, j, i + w, j + h);
    else
      block(c.grid, i, j, i + (rng() % 2 ? w : 0), j + (rng() % 2 ? 0 : h));
  }
  c.start = {static_cast<std::int32_t>(rng() % nx), static_cast<std::int32_t>(rng() % nz)};
  c.goal = {static_cast<std::int32_t>(rng() % nx), static_cast<std::int32_t>(rng() % nz)};
  // Cleared after all obstacles are placed, or one of them could cover the start again. The goal
  // is left as drawn and may be blocked, which supplies some of the unreachable cases.
  c.grid.cells[static_cast<std::size_t>(c.start.j * nx + c.start.i)] = 0;
  return c;
}

TEST(GridSearch, MatchesThePlainSearchOnASeededRun) {
  std::mt19937 rng(5602);
  int capped = 0, apart = 0;
  for (int run = 0; run < 400; ++run) {
    const auto [grid, start, goal] = seeded_case(rng);
    LocalPathStats stats;
    // Counts each search that misses its goal, whatever the reason.
    capped += plain_search(grid, start, goal, stats).reached ? 0 : 1;
    apart += grid_connected(grid, start, goal) ? 0 : 1;
    expect_same_search(grid, start, goal, "run " + std::to_string(run));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(capped, 40);  // the run holds unreachable goals as well as reachable ones
  EXPECT_GT(apart, 40);
}

TEST(GridSearch, SearchesOnSeveralThreadsAtOnceMatchThePlainSearch) {
  // Each thread searches the same grids in its own order, large and small mixed, while the others
  // do the same: every result is the plain search's.
  std::mt19937 rng(5603);
  std::vector<SeededCase> cases;
  std::vector<GridSearchResult> expected;
  std::vector<std::uint32_t> expected_expansions;
  for (int k = 0; k < 40; ++k) {
    cases.push_back(seeded_case(rng));
    LocalPathStats stats;
    // The expected results are complete before any thread starts, so the threads only read these
    // vectors and need no lock.
    expected.push_back(plain_search(cases.back().grid, cases.back().start, cases.back().goal, stats));
    expected_expansions.push_back(stats.expansions);
  }
  constexpr int threads = 4;
  int mismatches[threads] = {};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::size_t n = 0; n < cases.size(); ++n) {
        // Each thread has its own stride and offset: thread 1 takes cases 1, 4, 7 and so on,
        // modulo 40.
        const std::size_t k = (n * (2 * static_cast<std::size_t>(t) + 1) + static_cast<std::size_t>(t)) % cases.size();
        LocalPathStats stats;
        // Even threads allow the early stop and odd ones do not, so both modes run side by side.
        const GridSearchResult found = grid_search(cases[k].grid, cases[k].start, cases[k].goal, t % 2 == 0, stats);
        // An early stop carries no cells to compare; it is right only where the plain search
        // missed the goal too.
        const bool same = found.apart ? !expected[k].reached
                                      : found.cells == expected[k].cells && found.reached == expected[k].reached &&
                                            stats.expansions == expected_expansions[k];
        // Each thread writes its own element, and the counts are read only after the joins.
        mismatches[t] += same ? 0 : 1;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(GridSearch, AFirstTryWhoseGoalIsBoxedInStopsEarly) {
  // The goal stands in a closed 4 x 4 m box: the first try stops once its goal is known to lie
  // apart, and the second gives the partial path toward the box.
  std::vector<testkit::sim::FakeTriangle> t = testkit::sim::flat_floor().triangles();
  // The four walls share their end points, so the box around the goal has no gap.
  testkit::sim::add_wall(t, {18, 0, -2}, {22, 0, -2}, 3);
  testkit::sim::add_wall(t, {22, 0, -2}, {22, 0, 2}, 3);
  testkit::sim::add_wall(t, {22, 0, 2}, {18, 0, 2}, 3);
  testkit::sim::add_wall(t, {18, 0, 2}, {18, 0, -2}, 3);
  const testkit::sim::FakeFrameCollision world(std::move(t));
  LocalPathStats stats;
  const auto path = find_local_path(world, {0, 0, 0}, {20, 0, 0}, stats);
  EXPECT_EQ(stats.tries, 2u);
  EXPECT_EQ(stats.disconnected, 1u);
  // The second try may use the whole cap, so this bound holds the first to fewer than 2000
  // expansions if it does.
  EXPECT_LT(stats.expansions, 2000u + local_path_max_expansions);
  ASSERT_TRUE(path);
  ASSERT_FALSE(path->empty());
  // The path must end in front of the near wall at x = 18, yet within 2 m of it.
  EXPECT_LT(path->back().x, 18);
  EXPECT_GT(path->back().x, 16);
}

}  // namespace
}  // namespace brenvik::game::grid_search_test
