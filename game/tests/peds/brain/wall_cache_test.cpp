#include "brenvik/game/peds/brain/wall_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::add_wall;
using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeKind;
using testkit::sim::FakeTriangle;

// A floor and one wall in the plane x = 0 from z -5 to 5, facing -x, 3 m tall.
FakeFrameCollision wall_at_x0(FakeKind kind, std::uint32_t attributes, float foot = 0, float height = 3) {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  add_wall(t, {0, foot, 5}, {0, foot, -5}, height, kind, attributes);
  return FakeFrameCollision(std::move(t));
}

TEST(WallCache, PushesOutOfWallsAndBarriersUnlessBit19) {
  struct Case {
    FakeKind kind;
    std::uint32_t attributes;
    bool pushes;
  };
  const Case cases[] = {
      {FakeKind::wall, 0, true},
      {FakeKind::barrier, 0, true},
      {FakeKind::barrier, 0x80000, false},   // a low barrier one steps over
      {FakeKind::barrier, 0x100000, true},   // the vehicles' low-wall flag changes nothing here
      {FakeKind::wall, 0x80000, true},       // only barriers are dropped by bit 19
  };
  for (const Case& c : cases) {
    const FakeFrameCollision world = wall_at_x0(c.kind, c.attributes);
    WallCache cache;
    Vec3 current{-0.1f, 0, 0};
    const Vec3 out = push_out_of_walls(cache, world, {-0.5f, 0, 0}, current, 1 / 30.0f);
    EXPECT_EQ(out, current);
    EXPECT_EQ(cache.touched, c.pushes) << c.attributes;
    if (c.pushes) {
      // The hip sphere is pushed clear (0.3 m from the plane, plus the margin); the chest then clears too.
      EXPECT_NEAR(out.x, -0.3001f, 1e-5f);
      EXPECT_EQ(out.y, 0);
      EXPECT_EQ(out.z, 0);
      EXPECT_NEAR(cache.contact_normal.x, -1, 1e-6f);
      EXPECT_EQ(cache.streak, 1u);
      EXPECT_EQ(cache.free_time, 0);
    } else {
      EXPECT_EQ(out, (Vec3{-0.1f, 0, 0}));
      EXPECT_EQ(cache.streak, 0u);
    }
  }
}

TEST(WallCache, WallsOutsideTheBodyBandNeverPush) {
  // Only below the knee (top under y + 0.4), or only above the head (foot above y + 1.7).
  for (const auto& [foot, height] : {std::pair{0.0f, 0.39f}, std::pair{1.71f, 2.0f}}) {
    const FakeFrameCollision world = wall_at_x0(FakeKind::wall, 0, foot, height);
    WallCache cache;
    Vec3 current{-0.1f, 0, 0};
    push_out_of_walls(cache, world, current, current, 0.1f);
    EXPECT_FALSE(cache.touched) << foot;
    EXPECT_EQ(current.x, -0.1f);
  }
}

TEST(WallCache, SphereThatPassedThroughIsPushedBack) {
  const FakeFrameCollision world = wall_at_x0(FakeKind::wall, 0);
  WallCache cache;
  Vec3 current{0.1f, 0, 0};
  push_out_of_walls(cache, world, {-0.2f, 0, 0}, current, 0.1f);
  EXPECT_TRUE(cache.touched);
  EXPECT_NEAR(current.x, -0.3001f, 1e-5f);  // moved back by the radius plus the 0.1 m it went past the plane
}

TEST(WallCache, CornerPushesTwiceAndTheNormalPointsOut) {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  add_wall(t, {0, 0, 5}, {0, 0, -5}, 3);    // x = 0, facing -x
  add_wall(t, {-5, 0, 0}, {5, 0, 0}, 3);    // z = 0, facing -z
  const FakeFrameCollision world(std::move(t));
  WallCache cache;
  Vec3 current{-0.1f, 0, -0.1f};
  push_out_of_walls(cache, world, current, current, 0.1f);
  EXPECT_TRUE(cache.touched);
  EXPECT_LE(current.x, -0.3f);
  EXPECT_LE(current.z, -0.3f);
  EXPECT_NEAR(cache.contact_normal.x, -0.70710677f, 1e-5f);
  EXPECT_NEAR(cache.contact_normal.z, -0.70710677f, 1e-5f);
  EXPECT_EQ(cache.contact_normal.y, 0);
}

TEST(WallCache, ANarrowGapEndsAfterThreePasses) {
  // Walls 0.4 m apart: each push drives the spheres into the other wall; the passes stop at three.
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  add_wall(t, {0, 0, 5}, {0, 0, -5}, 3);
  add_wall(t, {-0.4f, 0, -5}, {-0.4f, 0, 5}, 3);
  const FakeFrameCollision world(std::move(t));
  WallCache cache;
  Vec3 current{-0.2f, 0, 0};
  push_out_of_walls(cache, world, current, current, 0.1f);
  EXPECT_TRUE(cache.touched);
  EXPECT_TRUE(std::isfinite(current.x));
  EXPECT_EQ(current.z, 0);
}

TEST(WallCache, RefillsOnTimeAndDistanceOnly) {
  FakeFrameCollision world = wall_at_x0(FakeKind::wall, 0);
  WallCache cache;
  Vec3 current{-3, 0, 0};
  push_out_of_walls(cache, world, current, current, 0.1f);
  ASSERT_TRUE(cache.valid);
  EXPECT_EQ(cache.centre, (Vec3{-3, 0, 0}));
  // 0.9 m within 0.4 s: the cache from the start is kept.
  for (int i = 1; i <= 3; ++i) {
    Vec3 moved{-3 + 0.3f * i, 0, 0};
    push_out_of_walls(cache, world, current, moved, 0.1f);
    current = moved;
  }
  EXPECT_EQ(cache.centre, (Vec3{-3, 0, 0}));
  EXPECT_NEAR(cache.timer, 0.3f, 1e-6f);
  // Standing still for 0.6 s: a fresh query.
  for (int i = 0; i < 3; ++i) push_out_of_walls(cache, world, current, current, 0.2f);
  EXPECT_EQ(cache.centre, current);
  EXPECT_LT(cache.timer, 0.5f);
}

TEST(WallCache, AStepTimeThatIsNotANumberKeepsTheRefillClockGoing) {
  // A pedestrian stands at x = -0.1; a wall streams in beside it after one step of bad time.
  const FakeFrameCollision empty = testkit::sim::flat_floor();
  const FakeFrameCollision walled = wall_at_x0(FakeKind::wall, 0);
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -5.0f}) {
    SCOPED_TRACE(bad);
    WallCache cache;
    Vec3 current{-0.1f, 0, 0};
    push_out_of_walls(cache, empty, current, current, 0.1f);
    push_out_of_walls(cache, empty, current, current, bad);
    EXPECT_TRUE(std::isfinite(cache.timer));
    EXPECT_TRUE(std::isfinite(cache.free_time));
    for (int i = 0; i < 4 && !cache.touched; ++i) push_out_of_walls(cache, walled, current, current, 0.2f);
    EXPECT_TRUE(cache.touched);
    EXPECT_NEAR(current.x, -0.3001f, 1e-5f);
  }
}

TEST(WallCache, ACacheWhoseTimerIsNotANumberIsRefilledAtOnce) {
  // The record belongs to its holder; a timer it left NaN must not keep the cache as it is for
  // good. The pedestrian stands at x = -0.1 and a wall streams in beside it.
  const FakeFrameCollision empty = testkit::sim::flat_floor();
  const FakeFrameCollision walled = wall_at_x0(FakeKind::wall, 0);
  WallCache cache;
  Vec3 current{-0.1f, 0, 0};
  push_out_of_walls(cache, empty, current, current, 0.1f);
  ASSERT_TRUE(cache.valid);
  cache.timer = std::numeric_limits<float>::quiet_NaN();
  push_out_of_walls(cache, walled, current, current, 0.1f);
  EXPECT_EQ(cache.timer, 0.0f);
  EXPECT_TRUE(cache.touched);
  EXPECT_NEAR(current.x, -0.3001f, 1e-5f);
}

TEST(WallCache, NoTrianglesLeavesThePositionAndCountsFreeTime) {
  const FakeFrameCollision world = testkit::sim::flat_floor();
  WallCache cache;
  cache.streak = 4;
  Vec3 current{1, 2, 3};
  const Vec3 out = push_out_of_walls(cache, world, {0, 2, 3}, current, 0.25f);
  EXPECT_EQ(out, (Vec3{1, 2, 3}));
  EXPECT_FALSE(cache.touched);
  EXPECT_EQ(cache.streak, 0u);
  EXPECT_EQ(cache.free_time, 0.25f);
}

}  // namespace
}  // namespace brenvik::game

namespace brenvik::game {
namespace {

TEST(WallCache, AtMostThreePassesAStep) {
  // A corridor narrower than the body: the wall x = 0 and a wall through (0.5, 0) leaning 20
  // degrees toward +x as z grows. Each pass pushes the 0.3 m sphere out of the first wall by
  // 0.3001 - its distance along the normal, then out of the second, so the body slides along +z
  // toward the wider end; three passes of that rule leave it at (0.21785, 0.10223), while two
  // would end at (0.20695, 0.0723) and four at (0.22747, 0.12867).
  const float lean = 20 * 3.14159265f / 180;
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  add_wall(t, {0, 0, -5}, {0, 0, 5}, 3, FakeKind::wall, 0);
  add_wall(t, {0.5f - 5 * std::sin(lean), 0, -5 * std::cos(lean)}, {0.5f + 5 * std::sin(lean), 0, 5 * std::cos(lean)}, 3,
           FakeKind::wall, 0);
  const FakeFrameCollision corridor(std::move(t));
  WallCache cache;
  Vec3 current{0.25f, 0, 0};
  push_out_of_walls(cache, corridor, {0.25f, 0, 0}, current, 1 / 30.0f);
  EXPECT_NEAR(current.x, 0.21785f, 2e-4f);
  EXPECT_NEAR(current.z, 0.10223f, 2e-4f);
  EXPECT_TRUE(cache.touched);
}

}  // namespace
}  // namespace brenvik::game
