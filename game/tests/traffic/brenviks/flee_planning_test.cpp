#include "brenvik/game/traffic/brenviks/flee_planning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flee_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using test::body_at;
using test::half_length;
using test::half_width;
using test::straight_route;

constexpr float inf = std::numeric_limits<float>::infinity();

TEST(CurveSpeedLimit, StraightRoutesDoNotLimitAndCornersDo) {
  const auto straight = straight_route();
  EXPECT_EQ(curve_speed_limit(straight, 0, 0, 20, 7.36f, 5.89f), inf);
  const std::vector<Vec3> bend{{0, 0, 0}, {0, 0, 50}, {20, 0, 50}};
  EXPECT_NEAR(curve_speed_limit(bend, 0, 0, 20, 7.36f, 5.89f), std::sqrt(2 * 5.89f * 40 + 7.36f * 10), 1e-3);
  EXPECT_EQ(curve_speed_limit(bend, 1, 0.5f, 20, 7.36f, 5.89f), inf);  // the last piece
  // Beyond the braking horizon (v^2 / 2b + 30 = 30 m at rest) the corner does not count.
  EXPECT_EQ(curve_speed_limit(bend, 0, 0, 0, 7.36f, 5.89f), inf);
}

TEST(FleeCorridor, WithoutEdgesItIsSevenMetresWideWithTheRightHandAxis) {
  const auto points = straight_route();
  RoutePlan plan;
  plan.hit_marks.push_back({0.5f, 0, 30, 0});
  plan.ahead_obstacles.push_back({0, 0, 12, 1.0f, 1});
  const VehicleState body = body_at({0, 0, 10}, 0);
  const auto c = build_flee_corridor(plan, points, {0, 0.4f}, body, half_width, half_length, {});
  ASSERT_TRUE(c);
  // At rest D = 5 + 20: samples at 10, 11, ... 35 m.
  ASSERT_EQ(c->samples.size(), 26u);
  EXPECT_NEAR(c->samples[0].z, 10.0f, 1e-4);
  EXPECT_NEAR(c->samples[25].z, 35.0f, 1e-4);
  EXPECT_FLOAT_EQ(c->samples[3].left, 3.5f);
  EXPECT_FLOAT_EQ(c->samples[3].right, 3.5f);
  EXPECT_FLOAT_EQ(c->samples[3].axis_x, 1.0f);  // (dz, -dx) for +z
  // The opposite of what the route frame gives without edges.
  EXPECT_FLOAT_EQ(route_frame_at(plan.edges, points, 0, 0.5f).axis_x, -1.0f);
  ASSERT_EQ(c->obstacles.size(), 2u);
  EXPECT_EQ(c->obstacles[0].sample, 2u);  // sorted by sample
  EXPECT_TRUE(c->obstacles[0].soft);
  EXPECT_EQ(c->obstacles[1].sample, 20u);
  EXPECT_FLOAT_EQ(c->obstacles[1].radius, 0.5f);
  EXPECT_FALSE(build_flee_corridor(plan, std::span(points).first(1), {0, 0}, body, half_width, half_length, {}));
}

TEST(BoxGap, SeparatesBoxesAndPredictsBrakingCars) {
  const MovingBox still{0, 10, 0, 0, 0, 1, 0.9f, 2.2f};
  EXPECT_NEAR(box_gap_at(0, 0, 0, 1, 0.9f, 2.2f, still, 0).gap, 10 - 4.4f, 1e-4);
  const MovingBox overlapping{0.5f, 1, 0, 0, 0, 1, 0.9f, 2.2f};
  EXPECT_NEAR(box_gap_at(0, 0, 0, 1, 0.9f, 2.2f, overlapping, 0).gap, -1.3f, 1e-4);
  // Diagonal separation: corner to corner.
  const MovingBox corner{3.8f, 8.4f, 0, 0, 0, 1, 0.9f, 2.2f};
  EXPECT_NEAR(box_gap_at(0, 0, 0, 1, 0.9f, 2.2f, corner, 0).gap, std::hypot(2.0f, 4.0f), 1e-4);
  // 3 m/s, braking at 3 m/s^2: stops after 1 s and 1.5 m.
  const MovingBox rolling{0, 10, 0, 3, 0, 1, 0.9f, 2.2f};
  const BoxGap half = box_gap_at(0, 0, 0, 1, 0.9f, 2.2f, rolling, 0.5f);
  EXPECT_NEAR(half.gap, 10 + 3 * 0.5f - 1.5f * 0.25f - 4.4f, 1e-3);
  EXPECT_NEAR(half.vz, 1.5f, 1e-5);
  const BoxGap later = box_gap_at(0, 0, 0, 1, 0.9f, 2.2f, rolling, 3);
  EXPECT_NEAR(later.gap, 11.5f - 4.4f, 1e-4);
  EXPECT_FLOAT_EQ(later.vz, 0.0f);
}

struct Scene {
  std::vector<Vec3> points = straight_route(200);
  RoutePlan plan;
  VehicleState body = body_at({0, 0, 5}, 10);
  std::vector<NearCar> cars;
  FleeCorridor corridor() const {
    return *build_flee_corridor(plan, points, route_locate(points, 0, {0, 0, 5}), body, half_width, half_length, cars);
  }
};

TEST(Rollout, AClearRoadGivesNoRecordsAndAnObstacleAContact) {
  Scene s;
  FleeCorridor c = s.corridor();
  const PlanBoxes none{c.obstacles, c.cars};
  const RolloutResult clear = rollout(c.samples, none, {}, c.params, c.start, {0, 3, 1, 10}, 3);
  EXPECT_FALSE(clear.margin.present());
  EXPECT_FALSE(clear.contact.present());
  EXPECT_NEAR(clear.z, 35.0f, 0.5f);  // 3 s at 10 m/s
  EXPECT_NEAR(clear.x, 0.0f, 0.05f);

  s.plan.ahead_obstacles.push_back({0, 0, 25, 1.0f, 0});
  c = s.corridor();
  const PlanBoxes boxes{c.obstacles, c.cars};
  const RolloutResult hit = rollout(c.samples, boxes, start_clearances(boxes, c.params, c.start.pose), c.params,
                                    c.start, {0, 3, 1, 10}, 3);
  ASSERT_TRUE(hit.contact.present());
  EXPECT_EQ(hit.contact.kind, ContactRecord::obstacle);
  // Touches when the nose (2.2 m) reaches the obstacle's edge (24 m): about 16.8 m driven.
  EXPECT_NEAR(hit.contact.distance, 16.8f, 0.6f);
  ASSERT_TRUE(hit.margin.present());
  EXPECT_LT(hit.margin.time, hit.contact.time);
  // Swerving to 3 m clears it.
  const RolloutResult round = rollout(c.samples, boxes, {}, c.params, c.start, {3, 3, 1, 10}, 3);
  EXPECT_FALSE(round.contact.present());
}

TEST(ChooseLateralOffset, GoesRoundAParkedCar) {
  Scene s;
  s.cars.push_back({{0, 0, 30}, {}, {0, 0, 1}, 0.9f, 2.2f});
  const FleeCorridor c = s.corridor();
  const auto choice = choose_lateral_offset(s.plan, c, 3.5f, 3.5f, 10);
  ASSERT_TRUE(choice);
  EXPECT_GE(std::abs(choice->offset), 2.0f);  // the car's width plus both margins
  EXPECT_EQ(choice->pace, 1.0f);
  // On the empty road it stays in the middle.
  Scene empty;
  const auto centre = choose_lateral_offset(empty.plan, empty.corridor(), 3.5f, 3.5f, 10);
  ASSERT_TRUE(centre);
  EXPECT_FLOAT_EQ(centre->offset, 0.0f);
  EXPECT_EQ(centre->cap, inf);
}

TEST(ChooseLateralOffset, ACloseParkedCarIsPassedAtAShorterPace) {
  // 16 m ahead at 10 m/s every offset at pace 1 comes within the margin; a shorter look-ahead
  // swings out sooner and passes clear.
  Scene s;
  s.cars.push_back({{0, 0, 21}, {}, {0, 0, 1}, 0.9f, 2.2f});
  const FleeCorridor c = s.corridor();
  const PlanBoxes boxes{c.obstacles, c.cars};
  const StartClearances clear = start_clearances(boxes, c.params, c.start.pose);
  for (float o = -3.5f; o <= 3.5f; o += 0.5f)
    EXPECT_TRUE(rollout(c.samples, boxes, clear, c.params, c.start, {o, 3, 1, 10}, 3).margin.present()) << o;
  const auto choice = choose_lateral_offset(s.plan, c, 3.5f, 3.5f, 10);
  ASSERT_TRUE(choice);
  EXPECT_LT(choice->pace, 1.0f);
  EXPECT_GE(std::abs(choice->offset), 2.0f);
  EXPECT_EQ(choice->cap, inf);
  EXPECT_FALSE(rollout(c.samples, boxes, clear, c.params, c.start, {choice->offset, 3, choice->pace, 10}, 3)
                   .contact.present());
}

TEST(ChooseLateralOffset, AWallAcrossTheRoadCapsTheSpeed) {
  Scene s;
  for (float x = -4; x <= 4; x += 1) s.plan.ahead_obstacles.push_back({x, 0, 11, 0.6f, 0});
  const auto choice = choose_lateral_offset(s.plan, s.corridor(), 3.5f, 3.5f, 10);
  ASSERT_TRUE(choice);
  // Even at 6 m/s the car meets it: the contact's braking distance caps the speed.
  EXPECT_LT(choice->cap, 6.0f);
  EXPECT_TRUE(choice->blocked_static);
  EXPECT_FALSE(choice->blocked_moving);
}

TEST(ChooseLateralOffset, AFarWallIsClearedAtTheReducedSpeed) {
  Scene s;
  for (float x = -4; x <= 4; x += 1) s.plan.ahead_obstacles.push_back({x, 0, 30, 0.6f, 0});
  const auto choice = choose_lateral_offset(s.plan, s.corridor(), 3.5f, 3.5f, 10);
  ASSERT_TRUE(choice);
  // At 10 m/s it hits within 3 s; at max(6, 0.6 x 10) it does not, and that speed is the cap.
  EXPECT_FLOAT_EQ(choice->cap, 6.0f);
  EXPECT_FALSE(choice->blocked_static);
}

TEST(TryTurn, StopsBeforeAnObstacle) {
  PlanningParams params = planning_params(test::body_at({}, 0), half_width, half_length);
  const PlanPose pose{0, 0, 0, 1};
  const std::vector<CorridorObstacle> wall{{0, 3.5f, 0, 0.3f, false}};
  const PlanBoxes boxes{wall, {}};
  const TurnTry forward = try_turn(boxes, start_clearances(boxes, params, pose), params, pose, false, 0, 3);
  // Nose at 2.2 m, the wall's edge at 3.2 m: at most 1 m less the 0.05 m clearance.
  EXPECT_NEAR(forward.distance, 0.9f, 0.11f);
  const TurnTry back = try_turn(boxes, start_clearances(boxes, params, pose), params, pose, true, 1, 3);
  EXPECT_NEAR(back.distance, 3.0f, 1e-3);
  EXPECT_LT(back.pose.z, -2.5f);
  EXPECT_NE(back.pose.hx, 0.0f);  // it turned
  const std::vector<CorridorObstacle> soft{{0, 3.5f, 0, 0.3f, true}};
  const PlanBoxes soft_boxes{soft, {}};
  EXPECT_NEAR(try_turn(soft_boxes, {}, params, pose, false, 0, 3).distance, 3.0f, 1e-3);  // soft ones do not stop it
}

}  // namespace
}  // namespace brenvik::game::traffic
