#include "brenvik/game/traffic/drive/kinematic_motion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "brenvik/game/traffic/drive/turn_track.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;
using testkit::world::RoadNetworkBuilder;

constexpr float dt = 1.0f / 120;

// One lane 200 m east along +x.
RoadGraph east_lane() {
  RoadNetworkBuilder b;
  b.link(between(b.node(0, 0), b.node(20000, 0)));
  return build_road_graph(testkit::world::read_network(b.spec()));
}

TrafficModel model_with_wheels(float front_z, float rear_z, float radius = 0.33f) {
  TrafficModel m;
  auto& w = m.params.shape.wheels;
  w[0].centre = {0.8f, 0.3f, front_z};
  w[1].centre = {-0.8f, 0.3f, front_z};
  w[2].centre = {0.8f, 0.3f, rear_z};
  w[3].centre = {-0.8f, 0.3f, rear_z};
  for (auto& wheel : w) wheel.radius = radius;
  return m;
}

TEST(CarAxles, FallBackWhenTheAxlesAreTooCloseOrNotNumbers) {
  struct Case {
    const char* name;
    TrafficModel model;
    float front, rear, wheelbase, spin;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"a car", model_with_wheels(1.4f, -1.3f), 1.4f, -1.3f, 2.7f, 0.33f},
      {"front pair behind", model_with_wheels(-1.2f, 1.5f), 1.5f, -1.2f, 2.7f, 0.33f},
      {"under 1 m apart", model_with_wheels(0.4f, -0.4f), 1.35f, -1.35f, 2.7f, 0.33f},
      {"no wheel data", TrafficModel{}, 1.35f, -1.35f, 2.7f, 0.1f},
      {"rear pair not a number", model_with_wheels(1.4f, nan), 1.35f, -1.35f, 2.7f, 0.33f},
      {"tiny wheels", model_with_wheels(1.4f, -1.3f, 0.02f), 1.4f, -1.3f, 2.7f, 0.1f},
  };
  for (const auto& c : cases) {
    const CarAxles a = car_axles(c.model);
    EXPECT_FLOAT_EQ(a.front, c.front) << c.name;
    EXPECT_FLOAT_EQ(a.rear, c.rear) << c.name;
    EXPECT_FLOAT_EQ(a.wheelbase, c.wheelbase) << c.name;
    EXPECT_FLOAT_EQ(a.spin_radius, c.spin) << c.name;
  }
}

TrafficCar car_at(float s, float lateral) {
  TrafficCar car;
  car.route = {0};
  car.s = s;
  car.lateral = lateral;
  return car;
}

TEST(MoveCarOnLane, PlacesALanePointCarOnTheLaneWithItsOffset) {
  const RoadGraph g = east_lane();
  const CarAxles axles = car_axles(model_with_wheels(1.4f, -1.3f));
  TrafficCar car = car_at(20, 0.5f);
  move_car_on_lane(car, g, axles, 0, 0, 1.0f, false);
  ASSERT_TRUE(std::holds_alternative<LanePoint>(car.motion));
  const KinematicPose& pose = std::get<LanePoint>(car.motion).pose;
  // The plus side of a lane running +x is -z.
  EXPECT_NEAR(pose.position.x, 20, 1e-3f);
  EXPECT_NEAR(pose.position.z, -0.5f, 1e-3f);
  const Vec3 forward = rotate(pose.rotation, {0, 0, 1});
  EXPECT_NEAR(forward.x, 1, 1e-5f);
  EXPECT_EQ(pose.prev_position, Vec3{});
  // Standing still: the spin stays and the steering relaxes by min(8 dt, 1) a step.
  TrafficCar standing = car_at(20, 0);
  std::get<LanePoint>(standing.motion).pose.steer = 0.4f;
  std::get<LanePoint>(standing.motion).pose.wheel_spin = 1;
  move_car_on_lane(standing, g, axles, 0, 0, dt, false);
  move_car_on_lane(standing, g, axles, 0, 0, dt, false);
  const KinematicPose& still = std::get<LanePoint>(standing.motion).pose;
  EXPECT_FLOAT_EQ(still.steer, 0.4f * (1 - 8 * dt) * (1 - 8 * dt));
  EXPECT_EQ(still.wheel_spin, 1.0f);
}

TEST(MoveCarOnLane, EntersAxleTrackWithoutAJumpAndDragsTheRearAxle) {
  const RoadGraph g = east_lane();
  const CarAxles axles = car_axles(model_with_wheels(1.4f, -1.3f));
  TrafficCar car = car_at(20, 0.5f);
  move_car_on_lane(car, g, axles, 0, 0, 1.0f, false);
  const Vec3 before = std::get<LanePoint>(car.motion).pose.position;
  move_car_on_lane(car, g, axles, 0, 0, dt, true);
  ASSERT_TRUE(std::holds_alternative<AxleTrack>(car.motion));
  const AxleTrack& track = std::get<AxleTrack>(car.motion);
  EXPECT_NEAR(length(track.pose.position - before), 0, 1e-3f);
  EXPECT_NEAR(track.front_axle.x, 21.4f, 1e-3f);
  EXPECT_NEAR(track.rear_axle.x, 18.7f, 1e-3f);  // the front axle less one wheelbase
  // Driving on at 10 m/s for a second keeps the axles one wheelbase apart on the line.
  for (int i = 0; i < 120; ++i) {
    car.s += 10 * dt;
    move_car_on_lane(car, g, axles, 10 * dt, 0, dt, true);
  }
  const AxleTrack& later = std::get<AxleTrack>(car.motion);
  EXPECT_NEAR(later.pose.position.x, 30, 1e-2f);
  EXPECT_NEAR(length(later.front_axle - later.rear_axle), 2.7f, 1e-3f);
  EXPECT_GE(later.pose.wheel_spin, 0.0f);
  EXPECT_LT(later.pose.wheel_spin, 2 * std::numbers::pi_v<float>);
  // Braking hard pitches the nose down within the springs' bounds.
  for (int i = 0; i < 60; ++i) move_car_on_lane(car, g, axles, 0, -8, dt, true);
  EXPECT_GT(std::get<AxleTrack>(car.motion).pose.pitch, 0.0f);
  EXPECT_LE(std::get<AxleTrack>(car.motion).pose.pitch, 0.06f);
  // A physics car is left alone.
  TrafficCar body = car_at(20, 0);
  body.motion = Body{std::make_unique<VehicleState>()};
  move_car_on_lane(body, g, axles, 1, 0, dt, true);
  EXPECT_TRUE(std::holds_alternative<Body>(body.motion));
}

// A car's route changed under its front axle (here to a parallel lane 8 m aside) moves the lane
// place at once; the body follows only as fast as the car drives and slides, never in a jump, and
// reaches the new lane in time.
TEST(MoveCarOnLane, FollowsARouteChangedUnderTheAxleAsItDrivesWithoutAJump) {
  RoadNetworkBuilder b;
  b.link(between(b.node(0, 0), b.node(20000, 0)));
  b.link(between(b.node(0, 800), b.node(20000, 800)));
  const RoadGraph g = build_road_graph(testkit::world::read_network(b.spec()));
  std::optional<SegmentId> aside;
  for (SegmentId id = 0; id < g.segments.size(); ++id) {
    const Vec3 start = segment_point_at(g.segments[id], 0).point, on = segment_point_at(g.segments[id], 1).point;
    if (std::fabs(std::fabs(start.z) - 8) < 0.01f && on.x > start.x) aside = id;
  }
  ASSERT_TRUE(aside);
  const CarAxles axles = car_axles(model_with_wheels(1.4f, -1.3f));
  TrafficCar car = car_at(20, 0);
  move_car_on_lane(car, g, axles, 0, 0, 1.0f, false);
  for (int i = 0; i < 30; ++i) {
    car.s += 10 * dt;
    move_car_on_lane(car, g, axles, 10 * dt, 0, dt, true);
  }
  car.route = {*aside};
  float fastest = 0;
  for (int i = 0; i < 4 * 120; ++i) {
    const Vec3 before = std::get<AxleTrack>(car.motion).pose.position;
    car.s += 10 * dt;
    move_car_on_lane(car, g, axles, 10 * dt, 0, dt, true);
    fastest = std::max(fastest, length(std::get<AxleTrack>(car.motion).pose.position - before) / dt);
  }
  EXPECT_LT(fastest, 10 + 2.0f) << "m/s: the car's speed and its slide";
  const AxleTrack& track = std::get<AxleTrack>(car.motion);
  EXPECT_NEAR(std::fabs(track.front_axle.z), 8, 0.05f) << "on the new lane";
  EXPECT_NEAR(std::fabs(track.rear_axle.z), 8, 0.5f);
}

TEST(MoveCarOnLane, KeepsTheWheelSpinInRangeDrivingBackwards) {
  const RoadGraph g = east_lane();
  const CarAxles axles = car_axles(model_with_wheels(1.4f, -1.3f));
  TrafficCar car = car_at(50, 0);
  move_car_on_lane(car, g, axles, -0.5f, 0, dt, false);
  const float spin = std::get<LanePoint>(car.motion).pose.wheel_spin;
  EXPECT_GE(spin, 0.0f);
  EXPECT_NEAR(spin, 2 * std::numbers::pi_v<float> - 0.5f / 0.33f, 1e-4f);
}

// The spin is the floating remainder of whole turns, bit for bit: a sum already within one turn
// stays as it is (a negative zero included), a whole turn gives 0, and sums of several turns
// either way come back into [0, 2 pi).
TEST(MoveCarOnLane, TurnsTheWheelSpinByTheRemainderOfWholeTurns) {
  const float turn = 2 * std::numbers::pi_v<float>;
  struct Case {
    float spin, ds;
  };
  const float below_turn = std::nextafter(turn, 0.0f);
  const std::vector<Case> cases = {
      {0, 0},    {-0.0f, -0.0f}, {0.5f, -0.0f},  {turn, 0},  {below_turn, 0},       {below_turn, 1e-6f}, {1, 0.33f},
      {6, 0.33f}, {1, 3.3f},     {6, -6.6f},     {0.2f, -0.33f}, {turn, -0.33f * turn}, {3, 40.0f},  {3, -40.0f}};
  const RoadGraph g = east_lane();
  const CarAxles axles = car_axles(model_with_wheels(1.4f, -1.3f));
  for (const auto& c : cases) {
    TrafficCar car = car_at(50, 0);
    KinematicPose pose;
    pose.wheel_spin = c.spin;
    car.motion = LanePoint{pose};
    move_car_on_lane(car, g, axles, c.ds, 0, dt, false);
    float want = std::fmod(c.spin + c.ds / axles.spin_radius, turn);
    if (want < 0) want += turn;
    const float got = std::get<LanePoint>(car.motion).pose.wheel_spin;
    EXPECT_TRUE(got == want && std::signbit(got) == std::signbit(want)) << c.spin << " " << c.ds << ": " << got;
  }
}

TEST(WanderInLane, StaysWithinTheLaneAndTheRoomToItsNeighbours) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(24301);
  TrafficCar car;
  car.wander_left = 0;
  float lowest = 0, highest = 0;
  for (int i = 0; i < 20000; ++i) {
    wander_in_lane(car, rng, 0.1f, true, 10, 0.2f, 0.1f);
    lowest = std::min(lowest, car.lateral);
    highest = std::max(highest, car.lateral);
  }
  EXPECT_GE(lowest, -0.1f);
  EXPECT_LE(highest, 0.2f + 1e-6f);
  EXPECT_LT(lowest, -0.05f);  // it does wander
  // Beyond 1.1 m: back by ds x 0.1 / m, m = max(speed / 5, 1).
  car.lateral = 1.5f;
  wander_in_lane(car, rng, 2, true, 10, 1, 1);
  EXPECT_FLOAT_EQ(car.lateral, 1.4f);
  // A car that may not wander drifts back by 2 % a step.
  car.lateral = 1;
  wander_in_lane(car, rng, 1, false, 10, 1, 1);
  EXPECT_FLOAT_EQ(car.lateral, 0.98f);
}

TEST(FollowTrack, PlaysTheTrackStandingStillThenPutsTheCarBackOnItsLane) {
  const RoadGraph g = east_lane();
  const CarAxles axles = car_axles(model_with_wheels(1.4f, -1.3f));
  TrafficCar car = car_at(50, 0);
  car.v = 4;
  move_car_on_lane(car, g, axles, 0, 0, 1.0f, true);
  car.nudge = 0.5f;
  const Vec3 start = std::get<AxleTrack>(car.motion).pose.position;
  car.track = std::make_unique<ManoeuvreTrack>(build_turn_track(start, {1, 0, 0}, {50, 0, 0.5f}, 0, 4, 1.4f));
  int steps = 0;
  for (; steps < 120 * 120 && car.track; ++steps) {
    follow_track(car, g, axles, dt);
    ASSERT_TRUE(std::holds_alternative<AxleTrack>(car.motion));
    EXPECT_EQ(car.v, 0.0f);
    const AxleTrack& at = std::get<AxleTrack>(car.motion);
    EXPECT_NEAR(length(at.front_axle - at.rear_axle), 2.7f, 1e-3f);
  }
  EXPECT_FALSE(car.track);
  EXPECT_GT(steps, 120);  // a three-point turn takes seconds, with two pauses
  // Back on the lane: heading turned round, s projected, the offset from the front axle.
  const KinematicPose& pose = std::get<AxleTrack>(car.motion).pose;
  EXPECT_LT(rotate(pose.rotation, {0, 0, 1}).x, -0.9f);
  EXPECT_NEAR(car.s, pose.position.x, 0.5f);
  EXPECT_LE(std::abs(car.lateral), 1.8f);
  EXPECT_EQ(car.nudge, 0.0f);
  EXPECT_EQ(car.wander_left, 10.0f);
  // A car that became a physics body drops its track and keeps its body.
  TrafficCar body = car_at(50, 0);
  body.motion = Body{std::make_unique<VehicleState>()};
  body.track = std::make_unique<ManoeuvreTrack>(build_turn_track({}, {1, 0, 0}, {0, 0, 5}, 0, 4, 1.4f));
  follow_track(body, g, axles, dt);
  EXPECT_FALSE(body.track);
  EXPECT_TRUE(std::holds_alternative<Body>(body.motion));
}

TEST(ApproachLateral, ReachesTheTargetWithALimitedLateralSpeed) {
  TrafficCar car;
  float fastest = 0;
  int steps = 0;
  for (; steps < 2000 && car.lateral != 1.8f; ++steps) {
    const float before = car.lateral_speed;
    approach_lateral(car, 1.8f, 1.2f, dt);
    // It speeds up by at most 0.0125 m/s a step (slowing near the target may be quicker).
    EXPECT_LE(car.lateral_speed - before, 0.0125f + 1e-6f);
    fastest = std::max(fastest, car.lateral_speed);
  }
  EXPECT_EQ(car.lateral, 1.8f);
  EXPECT_LE(fastest, 1.2f);
  EXPECT_GT(steps, 100);
}

}  // namespace
}  // namespace brenvik::game::traffic
