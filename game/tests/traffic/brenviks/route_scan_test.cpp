#include "brenvik/game/traffic/brenviks/route_scan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "flee_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeKind;
using testkit::sim::FakeTriangle;

// A wall 12 m wide across the route along +z at z = 30.
FakeFrameCollision wall_across(float height, FakeKind kind = FakeKind::wall, std::uint32_t attributes = 0) {
  std::vector<FakeTriangle> t;
  testkit::sim::add_wall(t, {6, 0, 30}, {-6, 0, 30}, height, kind, attributes);
  return FakeFrameCollision(std::move(t));
}

std::vector<AheadObstacle> scan(const FrameCollision& world, float car_height = 1.5f) {
  const auto points = test::straight_route(100);
  return route_scan(RoutePlan{}, world, points, {0, 0}, 20, {0, 0, 0}, car_height, 1200);
}

TEST(RouteScan, ATallWallBecomesWallObstaclesAcrossTheRoute) {
  const auto found = scan(wall_across(3));
  ASSERT_EQ(found.size(), 15u);  // 12 m in pieces of at most 0.8 m
  for (const AheadObstacle& o : found) {
    EXPECT_EQ(o.kind, 0);
    EXPECT_NEAR(o.z, 30.0f, 1e-4);
    EXPECT_NEAR(o.size, std::sqrt(0.4f * 0.4f + 0.01f), 1e-4);
  }
  EXPECT_NEAR(found.front().x, 5.6f, 1e-4);
}

TEST(RouteScan, WallsKerbsAndLowBarriersByTheirSpan) {
  struct Case {
    float height;
    FakeKind kind;
    std::uint32_t attributes;
    float car_height;
    int expected_kind;  // -1: nothing
  };
  const std::vector<Case> cases{
      {0.2f, FakeKind::wall, 0, 1.5f, 1},          // a kerb
      {0.05f, FakeKind::wall, 0, 1.5f, -1},        // too low to matter
      {0.4f, FakeKind::wall, 0, 1.5f, 0},
      {0.4f, FakeKind::barrier, 0, 1.5f, 0},
      {0.2f, FakeKind::barrier, 0, 1.5f, -1},      // a barrier is never a kerb
      {1.0f, FakeKind::barrier, 1u << 20, 1.5f, -1},  // a low wall a car drives over
      {1.0f, FakeKind::barrier, 1u << 20, 2.5f, 0},   // but not a tall vehicle
  };
  for (const Case& c : cases) {
    const auto found = scan(wall_across(c.height, c.kind, c.attributes), c.car_height);
    if (c.expected_kind < 0) {
      EXPECT_TRUE(found.empty()) << c.height;
    } else {
      ASSERT_FALSE(found.empty()) << c.height;
      EXPECT_EQ(found[0].kind, c.expected_kind) << c.height;
    }
  }
}

TEST(RouteScan, AWallFarBeyondTheLookAheadOrOneRoutePointGivesNothing) {
  std::vector<FakeTriangle> t;
  testkit::sim::add_wall(t, {6, 0, 90}, {-6, 0, 90}, 3);
  const FakeFrameCollision far(std::move(t));
  EXPECT_TRUE(scan(far).empty());
  const auto points = test::straight_route(100);
  EXPECT_TRUE(route_scan(RoutePlan{}, wall_across(3), std::span(points).first(1), {0, 0}, 20, {}, 1.5f, 1200).empty());
}

TEST(RouteScan, AWallSectionOfTwentyKilometresIsCutIntoAtMost4096Pieces) {
  // Cut every 0.8 m it would make 25 million pieces; capped, each piece is 20 km / 4096 long and
  // the ones inside the corridor still stand across the route.
  std::vector<FakeTriangle> t;
  testkit::sim::add_wall(t, {10000, 0, 30}, {-10000, 0, 30}, 3);
  const auto found = scan(FakeFrameCollision(std::move(t)));
  ASSERT_FALSE(found.empty());
  const float half_piece = 20000.0f / (2 * 4096);
  for (const AheadObstacle& o : found) {
    EXPECT_EQ(o.kind, 0);
    EXPECT_NEAR(o.z, 30.0f, 1e-2);
    EXPECT_NEAR(o.size, std::sqrt(half_piece * half_piece + 0.01f), 1e-3);
    EXPECT_LT(std::abs(o.x), 15.0f);
  }
}

TEST(RouteScan, AFleeingCarDoesNotPlanThroughTheWall) {
  const auto points = test::straight_route(200);
  RoutePlan plan;
  plan.mode = 1;
  plan.sprint_distance = 1000;
  const VehicleState body = test::body_at({0, 0, 18}, 10);
  plan.ahead_obstacles = route_scan(plan, wall_across(3), points, {0, 0.72f}, 50, {0, 0, 18}, 1.5f, 1200);
  ASSERT_FALSE(plan.ahead_obstacles.empty());
  flee_car_step(plan, points, {0, 0.72f}, body, test::half_width, test::half_length, test::look_ahead_of(10),
                FleeChase{}, {}, 1.0f / 120.0f);
  EXPECT_TRUE(plan.blocked);
  EXPECT_TRUE(plan.blocked_static);
  // The speed from which it can still stop before the wall, far below the flat-out 61.2 m/s.
  EXPECT_LT(plan.target_speed, 15.0f);
  RoutePlan open;
  open.mode = 1;
  open.sprint_distance = 1000;
  flee_car_step(open, points, {0, 0.72f}, body, test::half_width, test::half_length, test::look_ahead_of(10),
                FleeChase{}, {}, 1.0f / 120.0f);
  EXPECT_FALSE(open.blocked);
  EXPECT_NEAR(open.target_speed, 61.2f, 1e-3);
}

}  // namespace
}  // namespace brenvik::game::traffic
