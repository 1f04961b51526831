#include "brenvik/game/nav/local_path.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::add_wall;
using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeKind;
using testkit::sim::FakeTriangle;

FakeFrameCollision world_with(void (*walls)(std::vector<FakeTriangle>&)) {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  walls(t);
  return FakeFrameCollision(std::move(t));
}

// True when the straight piece from p to q stays clear of the wall x = 2.5, |z| <= 3.
bool clear_of_wall(const Vec3& p, const Vec3& q) {
  if ((p.x - 2.5f) * (q.x - 2.5f) > 0) return true;
  const float t = (2.5f - p.x) / (q.x - p.x);
  return std::abs(p.z + t * (q.z - p.z)) > 3.3f;
}

TEST(LocalPath, OpenGroundIsOneStraightPiece) {
  const FakeFrameCollision world = testkit::sim::flat_floor();
  LocalPathStats stats;
  const auto path = find_local_path(world, {0, 0, 0}, {5, 0.2f, 3}, stats);
  ASSERT_TRUE(path);
  ASSERT_EQ(path->size(), 1u);
  EXPECT_EQ(path->back(), (Vec3{5, 0, 3}));  // the goal itself, at the start's height
  EXPECT_EQ(stats.tries, 1u);
  EXPECT_GT(stats.expansions, 0u);
}

TEST(LocalPath, GoesRoundOneWall) {
  const FakeFrameCollision world = world_with([](std::vector<FakeTriangle>& t) {
    add_wall(t, {2.5f, 0, -3}, {2.5f, 0, 3}, 3);
  });
  const auto path = find_local_path(world, {0, 0, 0}, {5, 0, 0});
  ASSERT_TRUE(path);
  ASSERT_GE(path->size(), 2u);
  EXPECT_EQ(path->back(), (Vec3{5, 0, 0}));
  Vec3 at{0, 0, 0};
  for (const Vec3& p : *path) {
    EXPECT_TRUE(clear_of_wall(at, p)) << debug_text(at) << " -> " << debug_text(p);
    EXPECT_EQ(p.y, 0);
    at = p;
  }
}

TEST(LocalPath, UShapedTrapExhaustsTheExpansions) {
  // The goal sits inside a U whose opening lies beyond both grids: it cannot be reached.
  const FakeFrameCollision world = world_with([](std::vector<FakeTriangle>& t) {
    add_wall(t, {26, 0, -3}, {26, 0, 3}, 3);
    add_wall(t, {26, 0, 3}, {80, 0, 3}, 3);
    add_wall(t, {80, 0, -3}, {26, 0, -3}, 3);
  });
  LocalPathStats stats;
  const auto path = find_local_path(world, {0, 0, 0}, {28, 0, 0}, stats);
  EXPECT_EQ(stats.tries, 2u);
  // The first try can expand no more than its grid's cells (x -5..33 by z -5..5 at four per
  // metre); the wider second try has more free cells than the cap and stops at 20000.
  constexpr std::uint32_t first_grid_cells = 153 * 41;
  EXPECT_EQ(local_path_max_expansions, 20000u);
  EXPECT_GT(stats.expansions, 20000u);
  EXPECT_LE(stats.expansions, first_grid_cells + 20000u);
  // A partial path toward the reachable cell nearest the goal, in front of the U's back.
  ASSERT_TRUE(path);
  ASSERT_FALSE(path->empty());
  EXPECT_LT(path->back().x, 26);
  EXPECT_GT(path->back().x, 24);
}

TEST(LocalPath, GoalDeepInsideAnObstacleEndsAtTheNearestReachableCell) {
  // A solid slab at 1 m over x 8..12, z -2..2 blocks every cell within 1 m of the goal.
  const FakeFrameCollision world = world_with([](std::vector<FakeTriangle>& t) {
    t.push_back({{8, 1, -2}, {12, 1, -2}, {12, 1, 2}, FakeKind::wall, 0});
    t.push_back({{8, 1, -2}, {12, 1, 2}, {8, 1, 2}, FakeKind::wall, 0});
  });
  LocalPathStats stats;
  const auto path = find_local_path(world, {0, 0, 0}, {10, 0, 0}, stats);
  EXPECT_EQ(stats.tries, 2u);  // the wider try did not reach it either
  ASSERT_TRUE(path);
  ASSERT_FALSE(path->empty());
  EXPECT_LT(path->back().x, 8 - 0.3f + 0.01f);
  EXPECT_GT(path->back().x, 7);
  EXPECT_NEAR(path->back().z, 0, 0.3f);
}

TEST(LocalPath, SameCellGivesAnEmptyList) {
  const FakeFrameCollision world = testkit::sim::flat_floor();
  const auto path = find_local_path(world, {1, 0, 1}, {1.05f, 0, 1.05f});
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->empty());
}

TEST(LocalPath, NonFiniteEndsGiveNoPath) {
  const FakeFrameCollision world = testkit::sim::flat_floor();
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY};
  for (const float v : bad) {
    EXPECT_FALSE(find_local_path(world, {v, 0, 0}, {1, 0, 1})) << v;
    EXPECT_FALSE(find_local_path(world, {0, 0, 0}, {1, v, 1})) << v;
    EXPECT_FALSE(find_local_path(world, {0, 0, 0}, {1, 0, v})) << v;
  }
}

TEST(LocalPath, FarGoalIsClampedTo28Metres) {
  const FakeFrameCollision world = testkit::sim::flat_floor();
  const auto path = find_local_path(world, {0, 0, 0}, {40, 0, 0});
  ASSERT_TRUE(path);
  ASSERT_FALSE(path->empty());
  EXPECT_EQ(path->back(), (Vec3{28, 0, 0}));  // the grid point of the clamped goal, not b
  // Ends so far apart that their distance overflows: the goal collapses onto the start and the
  // grid stays one cell, not a 2^31-cell allocation.
  const auto huge = find_local_path(world, {1e30f, 0, -1e30f}, {-1e30f, 0, 1e30f});
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->empty());
}

TEST(LocalPath, StartInsideTheClearanceMovesFirst) {
  const FakeFrameCollision world = world_with([](std::vector<FakeTriangle>& t) {
    add_wall(t, {0, 0, 5}, {0, 0, -5}, 3);  // x = 0
  });
  const auto path = find_local_path(world, {-0.1f, 0, 0}, {-3, 0, 0});
  ASSERT_TRUE(path);
  ASSERT_GE(path->size(), 2u);
  EXPECT_LE(path->front().x, -0.3f);  // the nearest free grid point comes first
  EXPECT_EQ(path->back(), (Vec3{-3, 0, 0}));
}

TEST(LocalPath, LowKerbsAndSkippedBarriersBlockNothing) {
  const FakeFrameCollision world = world_with([](std::vector<FakeTriangle>& t) {
    add_wall(t, {2.5f, 0, -3}, {2.5f, 0, 3}, 0.4f);                              // below 0.45
    add_wall(t, {3.5f, 0, -3}, {3.5f, 0, 3}, 3, FakeKind::barrier, 0x80000);     // a skipped barrier
  });
  const auto path = find_local_path(world, {0, 0, 0}, {5, 0, 0});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (std::vector<Vec3>{{5, 0, 0}}));
}

TEST(LocalPath, NearestFreeCellPrefersTheCloserAndTheFirst) {
  PathGrid grid;
  grid.nx = grid.nz = 9;
  grid.cells.assign(81, 1);
  EXPECT_FALSE(nearest_free_cell(grid, 4, 4));
  grid.cells[2 * 9 + 4] = 0;  // (4, 2): distance 2
  grid.cells[4 * 9 + 6] = 0;  // (6, 4): distance 2, later in row order
  grid.cells[0 * 9 + 0] = 0;  // (0, 0): distance 32
  EXPECT_EQ(nearest_free_cell(grid, 4, 4), (GridCell{4, 2}));
  EXPECT_EQ(nearest_free_cell(grid, 6, 4), (GridCell{6, 4}));
  EXPECT_EQ(nearest_free_cell(grid, -20, 4), std::nullopt);
}

}  // namespace
}  // namespace brenvik::game
