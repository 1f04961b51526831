#include "brenvik/game/combat/state/npc_paths.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeTriangle;

constexpr float dt = 0.1f;

// The floor and a 3 m wall along z at x = offset, from z = 2 to z = 8.
FakeFrameCollision floor_and_wall(float offset) {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(t, {offset, 0, 2}, {offset, 0, 8}, 3);
  return FakeFrameCollision(std::move(t));
}

TEST(NpcPaths, NearClearGoalsWalkStraightFarOnesAreSearched) {
  const auto floor = testkit::sim::flat_floor();
  NpcPath near;
  std::uint32_t budget = path_plan_budget;
  update_path(near, floor, {0, 0, 0}, {27, 0, 0}, dt, budget);
  EXPECT_TRUE(near.has_goal);
  EXPECT_EQ(near.goal, (Vec3{27, 0, 0}));
  EXPECT_TRUE(near.points.empty());
  EXPECT_EQ(budget, 1u);
  NpcPath far;
  update_path(far, floor, {0, 0, 0}, {29, 0, 0}, dt, budget);
  EXPECT_FALSE(far.points.empty());
  EXPECT_EQ(budget, 0u);
  // With the budget spent nothing plans.
  NpcPath none;
  update_path(none, floor, {0, 0, 0}, {3, 0, 0}, dt, budget);
  EXPECT_FALSE(none.has_goal);
}

TEST(NpcPaths, ReplansWhenTheGoalMovesOrThePlanAges) {
  const auto floor = testkit::sim::flat_floor();
  NpcPath path;
  std::uint32_t budget = 10;
  // The NPC walks 0.2 m a step, so the stuck watch never fires.
  float x = 0;
  const auto step = [&](Vec3 goal) {
    update_path(path, floor, {x, 0, 0}, goal, dt, budget);
    x += 0.2f;
  };
  step({5, 0, 5});
  step({5.9f, 0, 5});  // moved 0.9 m: kept
  EXPECT_EQ(path.goal, (Vec3{5, 0, 5}));
  step({6.1f, 0, 5});  // 1.1 m: replanned
  EXPECT_EQ(path.goal, (Vec3{6.1f, 0, 5}));
  EXPECT_EQ(path.since_plan, 0.0f);
  for (int i = 0; i < 5; ++i) step({6.1f, 0, 5});
  EXPECT_EQ(budget, 8u);
  step({6.1f, 0, 5});  // 0.6 s old
  EXPECT_EQ(budget, 7u);
}

TEST(NpcPaths, AStuckNpcReplansThroughTheSearch) {
  const auto floor = testkit::sim::flat_floor();
  NpcPath path;
  std::uint32_t budget = 10;
  const Vec3 goal{2, 0, 0};
  update_path(path, floor, {0, 0, 0}, goal, dt, budget);  // plans, starts the watch
  ASSERT_EQ(budget, 9u);
  ASSERT_EQ(path.watch_active, 1u);
  // It moves 0.1 m over the next 0.5 s while 2 m from the goal.
  for (int i = 1; i <= 4; ++i) update_path(path, floor, {0.02f * i, 0, 0}, goal, dt, budget);
  EXPECT_EQ(budget, 9u);
  update_path(path, floor, {0.1f, 0, 0}, goal, dt, budget);
  EXPECT_EQ(budget, 8u);  // stuck: replanned though the goal stayed
  EXPECT_EQ(path.watch_position, (Vec3{0.1f, 0, 0}));
  EXPECT_EQ(path.watch_time, 0.0f);
}

TEST(NpcPaths, OnlyTheFirstTwoPlansOfAStepRun) {
  const auto floor = testkit::sim::flat_floor();
  std::vector<NpcPath> paths(3);
  paths[2].points = {{1, 0, 1}};
  std::uint32_t budget = path_plan_budget;
  for (NpcPath& p : paths) update_path(p, floor, {}, {4, 0, 4}, dt, budget);
  EXPECT_TRUE(paths[0].has_goal);
  EXPECT_TRUE(paths[1].has_goal);
  EXPECT_FALSE(paths[2].has_goal);
  EXPECT_EQ(paths[2].points.size(), 1u);
}

TEST(NpcPaths, ClearWalkKeepsAQuarterMetreFromWalls) {
  struct Case {
    float offset;
    bool clear;
  };
  for (const Case& c : {Case{0.26f, false}, Case{0.28f, true}, Case{-0.26f, false}, Case{0, false}, Case{5, true}})
    EXPECT_EQ(clear_walk(floor_and_wall(c.offset), {0, 0, 0}, {0, 0, 10}), c.clear) << c.offset;
  // A wall crossing the walk blocks it; the floor below the band never does.
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(t, {-3, 0, 5}, {3, 0, 5}, 3);
  EXPECT_FALSE(clear_walk(FakeFrameCollision(t), {0, 0, 0}, {0, 0, 10}));
  EXPECT_TRUE(clear_walk(testkit::sim::flat_floor(), {0, 0, 0}, {0, 0, 10}));
  // A wall of kind 2 with attribute bit 19 never counts.
  std::vector<FakeTriangle> b = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(b, {-3, 0, 5}, {3, 0, 5}, 3, testkit::sim::FakeKind::barrier, 0x80000);
  EXPECT_TRUE(clear_walk(FakeFrameCollision(b), {0, 0, 0}, {0, 0, 10}));
}

TEST(NpcPaths, TriangleDistance) {
  struct Case {
    float px, pz, expected;
  };
  // The triangle (0,0), (4,0), (0,4).
  for (const Case& c : {Case{1, 1, 0}, Case{0, 0, 0}, Case{2, 2, 0}, Case{-1, 1, 1}, Case{2, -3, 9}, Case{3, 3, 2},
                        Case{-3, -4, 25}})
    EXPECT_NEAR(triangle_distance2(c.px, c.pz, 0, 0, 4, 0, 0, 4), c.expected, 1e-5f) << c.px << " " << c.pz;
  // Degenerate: a point triangle is its corner.
  EXPECT_NEAR(triangle_distance2(3, 4, 0, 0, 0, 0, 0, 0), 25, 1e-4f);
}

TEST(NpcPaths, NextWaypointDropsNearPointsAndTakesTheGoalsHeight) {
  NpcPath path;
  path.points = {{0.2f, 5, 0}, {3, 5, 0}};
  const Vec3 goal{9, 1.5f, 0};
  EXPECT_EQ(next_waypoint(path, {}, goal), (Vec3{3, 1.5f, 0}));
  ASSERT_EQ(path.points.size(), 1u);
  path.points = {{0.1f, 0, 0}};
  EXPECT_EQ(next_waypoint(path, {}, goal), goal);
  EXPECT_TRUE(path.points.empty());
}

}  // namespace
}  // namespace brenvik::game
