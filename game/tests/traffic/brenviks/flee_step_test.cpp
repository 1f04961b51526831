#include "brenvik/game/traffic/brenviks/flee_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "flee_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using test::body_at;
using test::half_length;
using test::half_width;
using test::look_ahead_of;
using test::plan_of_mode;
using test::straight_route;

constexpr float dt = 1.0f / 120.0f;

void step(RoutePlan& plan, std::span<const Vec3> points, const VehicleState& body, const FleeChase& chase,
          std::span<const NearCar> cars = {}) {
  const Vec3 forward = rotate(body.orientation, Vec3{0, 0, 1});
  const float speed = body.velocity.x * forward.x + body.velocity.z * forward.z;
  const Vec3 origin = body.position - rotate(body.orientation, Vec3{body.params.centre_x, body.params.cog_height,
                                                                    body.params.cog_z});
  // Walk the locating window on until it settles on the car's piece.
  RoutePosition at = route_locate(points, 0, origin);
  for (RoutePosition next = route_locate(points, at.piece, origin); next != at;
       next = route_locate(points, at.piece, origin))
    at = next;
  flee_car_step(plan, points, at, body, half_width, half_length, look_ahead_of(speed), chase, cars, dt);
}

FleeChase chaser_behind(float distance, float speed, std::uint8_t kind) {
  return {{0, 0, 50 - distance}, {0, 0, speed}, kind};
}

TEST(FleeCarStep, KeepsAheadOfAChaserOnFootAndInACar) {
  const auto points = straight_route(400);
  const VehicleState body = body_at({0, 0, 50}, 15);
  // Mode 0 with the edge off: a chaser on foot has no speed; 20 m behind, g = 5: +500.
  setenv("BRENVIK_FLEE_EDGE", "0", 1);
  RoutePlan on_foot = plan_of_mode(0);
  step(on_foot, points, body, chaser_behind(20, 4, FleeChase::on_foot));
  EXPECT_NEAR(on_foot.target_speed, 500 * route_speed_unit, 1e-3);
  // A car at 20 m/s adds its own speed (326.8 units) to the closeness term.
  RoutePlan by_car = plan_of_mode(0);
  step(by_car, points, body, chaser_behind(20, 20, FleeChase::car));
  EXPECT_NEAR(by_car.target_speed, (20 / route_speed_unit + 500) * route_speed_unit, 1e-3);
  // Far away or absent: the floor of 250 units.
  RoutePlan alone = plan_of_mode(0);
  step(alone, points, body, FleeChase{});
  EXPECT_NEAR(alone.target_speed, 250 * route_speed_unit, 1e-3);
  // With the edge the same car reacts from twice as far.
  unsetenv("BRENVIK_FLEE_EDGE");
  RoutePlan edge = plan_of_mode(0);
  step(edge, points, body, chaser_behind(100, 20, FleeChase::car));
  EXPECT_NEAR(edge.target_speed, (20 / route_speed_unit + 500) * route_speed_unit, 1e-3);
  // The target lies ahead on the route.
  EXPECT_GT(edge.target.z, 50 + look_ahead_of(15) - 0.5f);
  EXPECT_NEAR(edge.target.x, 0.0f, 1e-3);
  EXPECT_EQ(edge.end_reason, 255);
}

TEST(FleeCarStep, SlowsForACurve) {
  const std::vector<Vec3> bend{{0, 0, 0}, {0, 0, 60}, {40, 0, 60}, {40, 0, 200}};
  const VehicleState body = body_at({0, 0, 20}, 20);
  RoutePlan plan = plan_of_mode(1);
  plan.sprint_distance = 1000;  // flat out: 61.2 m/s wanted
  step(plan, bend, body, FleeChase{});
  const float grip = body.params.tyre_grip * 9.81f;
  const float limit = curve_speed_limit(bend, 0, 20.0f / 60.0f, 20, 0.75f * grip, 0.6f * grip);
  ASSERT_LT(limit, 61.2f);
  EXPECT_NEAR(plan.target_speed, limit, 1e-3);
  RoutePlan straight = plan_of_mode(1);
  straight.sprint_distance = 1000;
  step(straight, straight_route(400), body, FleeChase{});
  EXPECT_NEAR(straight.target_speed, 61.2f, 1e-3);
}

TEST(FleeCarStep, ChoosesAnOffsetRoundAParkedCar) {
  const auto points = straight_route(400);
  const VehicleState body = body_at({0, 0, 50}, 10);
  const std::vector<NearCar> parked{{{0, 0, 70}, {}, {0, 0, 1}, 0.9f, 2.2f}};
  RoutePlan plan = plan_of_mode(1);
  plan.sprint_distance = 1000;
  for (int i = 0; i < 120; ++i) step(plan, points, body, FleeChase{}, parked);
  EXPECT_GE(std::abs(plan.lateral_offset), 1.9f);
  EXPECT_GE(std::abs(plan.target.x), 1.9f);
  RoutePlan free = plan_of_mode(1);
  free.sprint_distance = 1000;
  for (int i = 0; i < 120; ++i) step(free, points, body, FleeChase{});
  EXPECT_FLOAT_EQ(free.lateral_offset, 0.0f);
}

TEST(FleeCarStep, TurnsRoundWhenBlocked) {
  const auto points = straight_route(400);
  const VehicleState body = body_at({0, 0, 50}, 0);
  RoutePlan plan = plan_of_mode(1);
  plan.sprint_distance = 1000;
  // A wall across the road just ahead of the nose.
  for (float x = -5; x <= 5; x += 0.5f) plan.ahead_obstacles.push_back({x, 0, 53.2f, 0.3f, 0});
  int steps = 0;
  while (std::holds_alternative<manoeuvre::None>(plan.manoeuvre) && steps < 240) {
    step(plan, points, body, FleeChase{});
    ++steps;
  }
  EXPECT_TRUE(plan.blocked_static || plan.blocked);
  // Planned once stuck for 0.6 s.
  EXPECT_EQ(steps, 73);
  const auto* turn = std::get_if<manoeuvre::Turn>(&plan.manoeuvre);
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->reverse, 1);  // forward is walled off
  EXPECT_GE(turn->length, 0.5f);
  EXPECT_EQ(plan.last_reverse, 1);
  EXPECT_EQ(plan.manoeuvre_history.size(), 1u);
  EXPECT_FLOAT_EQ(plan.stuck_time, 0.0f);
}

TEST(FleeCarStep, ABoxedInCarFindsNoTurnAndRetriesHalfASecondLater) {
  const auto points = straight_route(400);
  const VehicleState body = body_at({0, 0, 50}, 0);
  RoutePlan plan = plan_of_mode(1);
  plan.sprint_distance = 1000;
  // Posts 3 cm off every side of the car's box (x within 0.9 m, z within 2.2 m of 50): no try of
  // either direction and any steer gets 0.5 m.
  for (const float x : {-0.6f, 0.0f, 0.6f}) {
    plan.ahead_obstacles.push_back({x, 0, 52.53f, 0.3f, 0});
    plan.ahead_obstacles.push_back({x, 0, 47.47f, 0.3f, 0});
  }
  for (const float z : {48.0f, 50.0f, 52.0f}) {
    plan.ahead_obstacles.push_back({1.23f, 0, z, 0.3f, 0});
    plan.ahead_obstacles.push_back({-1.23f, 0, z, 0.3f, 0});
  }
  // Steps until the stuck time falls back: the car tried to plan.
  const auto until_planned = [&] {
    int steps = 0;
    for (float before = plan.stuck_time; steps < 240; before = plan.stuck_time) {
      step(plan, points, body, FleeChase{});
      ++steps;
      if (plan.stuck_time < before) break;
    }
    return steps;
  };
  const int first = until_planned();
  EXPECT_GE(first, 72);  // stuck for 0.6 s
  EXPECT_LE(first, 74);
  // Every try failed: no manoeuvre, and the next planning comes half a second later.
  EXPECT_TRUE(std::holds_alternative<manoeuvre::None>(plan.manoeuvre));
  EXPECT_NEAR(plan.stuck_time, 0.1f, 1e-4);
  EXPECT_EQ(plan.last_reverse, 2);
  EXPECT_TRUE(plan.manoeuvre_history.empty());
  const int again = until_planned();
  EXPECT_GE(again, 59);
  EXPECT_LE(again, 61);
  EXPECT_NEAR(plan.stuck_time, 0.1f, 1e-4);
  EXPECT_TRUE(std::holds_alternative<manoeuvre::None>(plan.manoeuvre));
}

TEST(FleeCarStep, WaitsLongerWhenOnlyTheChaserIsInFront) {
  const auto points = straight_route(400);
  const VehicleState body = body_at({0, 0, 50}, 0);
  RoutePlan plan = plan_of_mode(1);
  plan.sprint_distance = 1000;
  const FleeChase in_front{{0, 0, 53}, {}, FleeChase::on_foot};
  int steps = 0;
  while (std::holds_alternative<manoeuvre::None>(plan.manoeuvre) && steps < 600) {
    step(plan, points, body, in_front);
    ++steps;
  }
  EXPECT_GE(steps, 300);  // 2.5 s
  EXPECT_LE(steps, 302);
}

TEST(FleeCarStep, ModeOneGivesUpUnderPressureAndStops) {
  const auto points = straight_route(400);
  RoutePlan plan = plan_of_mode(1);
  plan.pressure = 120.9f;
  step(plan, points, body_at({0, 0, 50}, 10), FleeChase{});
  EXPECT_EQ(plan.state, 1u);
  EXPECT_FLOAT_EQ(plan.pressure, 102.0f);
  step(plan, points, body_at({0, 0, 50}, 10), FleeChase{});
  ASSERT_TRUE(plan.controls);
  EXPECT_FLOAT_EQ(plan.controls->brake_pedal, 0.3f);
  EXPECT_EQ(plan.state, 1u);  // still too fast
  step(plan, points, body_at({0, 0, 50}, 5), FleeChase{});
  EXPECT_EQ(plan.state, 2u);
  for (int i = 0; i < 121 && plan.state == 2; ++i) step(plan, points, body_at({0, 0, 50}, 0), FleeChase{});
  EXPECT_EQ(plan.state, 3u);
  EXPECT_EQ(plan.end_reason, 2);
  EXPECT_FLOAT_EQ(plan.controls->brake_pedal, 1.0f);
}

TEST(FleeCarStep, EndsByModeAndLevel) {
  const auto points = straight_route(400);
  // Modes 1 and 3 end 100 m before the route's last point (25 m in level 80).
  RoutePlan near_end = plan_of_mode(3);
  step(near_end, points, body_at({0, 0, 310}, 10), FleeChase{});
  EXPECT_EQ(near_end.end_reason, 0);
  RoutePlan level80 = plan_of_mode(3);
  level80.level = 80;
  level80.pressure = 1;
  step(level80, points, body_at({0, 0, 310}, 10), FleeChase{});
  EXPECT_EQ(level80.end_reason, 255);
  // Mode 2: 20 m behind for just over 10 s is caught; at 26 m the timer restarts.
  RoutePlan mode2 = plan_of_mode(2);
  const VehicleState body = body_at({0, 0, 50}, 10);
  for (int i = 0; i < 1200; ++i) step(mode2, points, body, chaser_behind(20, 10, FleeChase::car));
  EXPECT_EQ(mode2.end_reason, 255);
  step(mode2, points, body, chaser_behind(26, 10, FleeChase::car));
  EXPECT_FLOAT_EQ(mode2.near_timer, 0.0f);
  for (int i = 0; i < 1202; ++i) step(mode2, points, body, chaser_behind(20, 10, FleeChase::car));
  EXPECT_EQ(mode2.end_reason, 1);
  EXPECT_EQ(mode2.state, 3u);
  // A route without pieces ends at once.
  RoutePlan none = plan_of_mode(0);
  step(none, std::span(points).first(1), body, FleeChase{});
  EXPECT_EQ(none.end_reason, 3);
}

TEST(FleeCarStep, ModeTwoFollowsASlowCarThenOvertakesInTheRightLane) {
  const auto points = straight_route(400);
  RoutePlan plan = plan_of_mode(2);
  for (const Vec3& p : points) plan.edges.push_back({{-3.5f, 0, p.z}, {3.5f, 0, p.z}});
  FleeCarView car;
  car.position = {0, 0, 50};
  car.heading_z = 1;
  car.forward_speed = 10;
  car.half_width = half_width;
  car.half_length = half_length;
  const RoutePosition at = route_locate(points, 2, car.position);
  // 20 m ahead in the centre lane at 5 m/s: gap 15.6 m, r = 10.6, f = 1.06.
  const std::vector<NearCar> slow{{{0, 0, 70}, {0, 0, 5}, {0, 0, 1}, 0.9f, 2.2f}};
  const float limit = (22 - 5) * 0.06f + 5;
  plan.lane_speed = 10;
  float w = three_lane_speed(plan, points, at, car, FleeChase{}, slow, dt);
  EXPECT_NEAR(w, 10 - 10 * dt, 1e-4);  // slowing at 10 m/s^2
  for (int i = 0; i < 100; ++i) w = three_lane_speed(plan, points, at, car, FleeChase{}, slow, dt);
  EXPECT_NEAR(w, limit, 1e-3);
  EXPECT_EQ(plan.lane, 1u);
  // After a second the free right lane is taken, and the offset moves over.
  for (int i = 0; i < 30 && plan.lane == 1; ++i) three_lane_speed(plan, points, at, car, FleeChase{}, slow, dt);
  EXPECT_EQ(plan.lane, 2u);
  EXPECT_LT(plan.lane_timer, 0.1f);
  for (int i = 0; i < 240; ++i) w = three_lane_speed(plan, points, at, car, FleeChase{}, slow, dt);
  EXPECT_GT(plan.lateral_offset, 1.4f);  // clear of the slow car's lane
  EXPECT_LE(plan.lateral_offset, 3.5f);
  EXPECT_GT(w, limit + 1);  // speeding up at 3 m/s^2 towards 22 m/s
  // An empty road keeps the centre lane and cruises up towards 22 m/s.
  RoutePlan open = plan_of_mode(2);
  for (int i = 0; i < 240; ++i) w = three_lane_speed(open, points, at, car, FleeChase{}, {}, dt);
  EXPECT_EQ(open.lane, 1u);
  EXPECT_FLOAT_EQ(open.lateral_offset, 0.0f);
  EXPECT_NEAR(w, 6.0f, 0.01f);
}

TEST(FleeCarStep, LevelEightySlowsBeforeTheSecondToLastPointAndEndsThere) {
  const auto points = straight_route(400);  // the second-to-last point at z = 375
  for (const std::uint32_t level : {80u, 0u}) {
    RoutePlan plan = plan_of_mode(0);
    plan.level = level;
    plan.pressure = 1;  // not calm
    step(plan, points, body_at({0, 0, 363}, 10), FleeChase{});
    const float floor = 250 * route_speed_unit;  // no chaser
    if (level == 80) {
      EXPECT_NEAR(plan.target_speed, 10 * 300.0f / 18 * route_speed_unit, 1e-3);
    } else {
      EXPECT_NEAR(plan.target_speed, floor, 1e-3);
    }
    step(plan, points, body_at({0, 0, 371}, 3), FleeChase{});
    EXPECT_EQ(plan.end_reason, level == 80 ? 0 : 255) << level;
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
