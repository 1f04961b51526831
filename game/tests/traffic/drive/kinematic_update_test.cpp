/*
 * Checks one drive step of a traffic car that follows its lane without a physics body, plus the
 * helpers that swerve it or find what a pursuer is after. The step tests share a scene of one
 * straight lane and one car model. A test places a car, calls kinematic_update with the car's
 * index, a commanded acceleration and a flag for smoothing it, then reads speed, place and lateral
 * offset back from the same car. Swerve records reach the step through a list in the traffic
 * state, though swerve_sideways is also called directly. The target tests compare positions and
 * velocities and drive nothing.
 */
#include "brenvik/game/traffic/drive/kinematic_update.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;

// The expected values rest on a step of 1/120 s. Some are written with dt, others with 120 or with
// fractions such as 1/18, and those would not follow a change of the step length.
constexpr float dt = drive_step_seconds;

// One lane 200 m north along +z, without a speed limit unless a test gives one.
struct Scene {
  // g has to stay declared before s: members are initialised in declaration order, and s is built
  // from g.
  std::shared_ptr<RoadGraph> g;
  TrafficState s;
  Scene() : g(graph()), s(new_traffic_state({}, g, std::nullopt, 600, 24301)) {
    TrafficModel m;
    m.name = "saloon";
    m.min_x = -0.9f, m.max_x = 0.9f, m.min_z = -2.2f, m.max_z = 2.2f;
    m.max_accel = 2, m.cruise_speed = 12, m.top_speed = 50;
    add_traffic_model(s, m);
  }
  static std::shared_ptr<RoadGraph> graph() {
    testkit::world::RoadNetworkBuilder b;
    b.link(between(b.node(0, 0), b.node(0, 20000)));
    auto g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
    for (auto& segment : g->segments) segment.speed_limit = 0;
    return g;
  }
  // The reference points into s.cars, so a further add to the same scene may invalidate it. Each
  // test adds one car per scene, which gets id 1 and is index 0 in the updates.
  TrafficCar& add(float along, float v, std::uint8_t mode = mode_ambient) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, 0, 0, mode, order::None{},
                                     {g->lane_by_link.at(0)}, along);
    car.v = v;
    // A move of 0 m puts the pose on the lane at once, so car_position is right even in a test
    // that never drives the car.
    move_car_on_lane(car, *g, car_axles(s.models[0]), 0, 0, 1, false);
    s.cars.push_back(std::move(car));
    return s.cars.back();
  }
};

TEST(KinematicUpdate, IntegratesTheSpeedAndMovesAlongTheLane) {
  Scene sc;
  TrafficCar& car = sc.add(10, 5);
  float expected_v = 5, expected_s = 10;
  for (int i = 0; i < 60; ++i) {
    kinematic_update(sc.s, 0, 2.0f, false);
    // The speed changes first and the new speed then moves the car. Over 60 steps that gives s =
    // 12.754; moving with the old speed would give 12.746, outside the tolerance.
    expected_v += 2.0f * dt;
    expected_s += expected_v * dt;
  }
  EXPECT_NEAR(car.v, 6.0f, 1e-4f);
  EXPECT_NEAR(car.v, expected_v, 1e-5f);
  EXPECT_NEAR(car.s, expected_s, 1e-3f);
  const Vec3 p = car_position(car);
  EXPECT_NEAR(p.z, car.s, 0.01f);  // on the lane line going north
  EXPECT_EQ(car.brake_lights, 0);

  kinematic_update(sc.s, 0, -1.0f, false);
  EXPECT_EQ(car.brake_lights, 1);
  // Ten seconds at -9 would take the speed from about 6 to -84 m/s if it were not held at 0.
  for (int i = 0; i < 1200; ++i) kinematic_update(sc.s, 0, -9.0f, false);
  EXPECT_EQ(car.v, 0.0f);  // never negative
}

TEST(KinematicUpdate, StopsAtTheEndOfAUsedUpRoute) {
  Scene sc;
  TrafficCar& car = sc.add(199.9f, 20);
  // One step at 20 m/s covers 0.167 m, which would end at 200.07 on a 200 m lane, so the place is
  // held at the lane's length.
  kinematic_update(sc.s, 0, 0, false);
  EXPECT_EQ(car.v, 0.0f);
  EXPECT_FLOAT_EQ(car.s, sc.g->segments[car.route[0]].length);
}

// Each step closes a fixed share of the gap between the filtered value and the command: 1/18 at
// -6, 1/54 when speeding up, 1/36 for gentler slowing. At 120 steps a second these are lags of
// 0.15, 0.45 and 0.3 s. Without the restart from 0, the standing case would give -1 - 1/36 instead
// of -2/36.
TEST(KinematicUpdate, SmoothsTheCommandWithThreeLags) {
  struct Case {
    const char* name;
    float v, filtered, a, expected;
  };
  const std::vector<Case> cases = {
      {"hard braking", 10, 0, -6, -6.0f / 18},
      {"speeding up", 10, 0, 1, 1.0f / 54},
      {"slowing", 10, 1, 0, 1 - 1.0f / 36},
      {"standing with a brake held back", 0, -1, -2, -2.0f / 36},  // the filter restarts from 0
  };
  for (const auto& c : cases) {
    Scene sc;
    TrafficCar& car = sc.add(10, c.v);
    car.accel_filtered = c.filtered;
    kinematic_update(sc.s, 0, c.a, true);
    EXPECT_NEAR(car.accel_filtered, c.expected, 1e-6f) << c.name;
  }
}

TEST(KinematicUpdate, AStandingCarWaitsItsReactionTimeBeforePullingAway) {
  Scene sc;
  TrafficCar& car = sc.add(10, 0);
  for (int i = 0; i < 30; ++i) kinematic_update(sc.s, 0, -3, true);  // held at a red light
  // Read before the green phase, because the wait runs down once the car is told to go.
  const float wait = car.launch_wait;
  EXPECT_GE(wait, 0.45f);
  EXPECT_LT(wait, 1.1f);
  EXPECT_EQ(car.v, 0.0f);
  int standing = 0;
  // The limit of 1000 steps ends the loop if the car never starts; the longest wait, 1.1 s, takes
  // about 132.
  while (car.v == 0 && standing < 1000) {
    kinematic_update(sc.s, 0, 2, true);  // green
    ++standing;
  }
  // The wait runs down one step at a time, the filter then needs one step to move the car.
  const int expected = static_cast<int>(std::ceil(wait / dt));
  // A wait of 0.5 s gives 60 steps, so 60 to 62 pass; the slack covers rounding in the countdown.
  EXPECT_NEAR(standing, expected + 1, 1);
  EXPECT_GT(car.v, 0.0f);
}

TEST(KinematicUpdate, LateralGoalsApproachTheirTargets) {
  struct Case {
    const char* name;
    LateralGoal TrafficCar::*goal;
    float target, reached;
  };
  const std::vector<Case> cases = {
      {"lane shift to the plus side", &TrafficCar::lane_shift, 1, 1.8f},
      {"side shift to the minus side", &TrafficCar::side_shift, -1, -1.8f},
      {"offset shift in metres", &TrafficCar::offset_shift, 0.7f, 0.7f},
  };
  for (const auto& c : cases) {
    Scene sc;
    // A police car does not wander as an ambient one does, so the goal alone decides the offset.
    TrafficCar& car = sc.add(10, 8, mode_police);
    car.lateral = 0;
    float last = 0;
    // The goal is set again before each step, so the result does not depend on how long one lasts.
    // At 1.2 m/s the 1.8 m need at least 180 steps, well within 600.
    for (int i = 0; i < 600; ++i) {
      (car.*c.goal) = {1.0f, c.target};
      kinematic_update(sc.s, 0, 0, false);
      EXPECT_LE(std::fabs(car.lateral_speed), 1.2f + 1e-5f) << c.name;
      EXPECT_LE(std::fabs(car.lateral - last), 1.2f * dt + 1e-5f) << c.name;
      last = car.lateral;
    }
    EXPECT_NEAR(car.lateral, c.reached, 1e-4f) << c.name;
    // The placed car stands that far to the plus side (+x for a lane going north).
    EXPECT_NEAR(car_position(car).x, c.reached, 1e-3f) << c.name;
  }
}

TEST(KinematicUpdate, WithoutAGoalANonAmbientCarDriftsBackToTheLine) {
  Scene sc;
  TrafficCar& car = sc.add(10, 8, mode_police);
  car.lateral = 0.5f;
  kinematic_update(sc.s, 0, 0, false);
  EXPECT_FLOAT_EQ(car.lateral, 0.5f * 0.98f);
}

TEST(KinematicUpdate, LeavesReservedHeldAndPhysicalCarsAlone) {
  // Each case starts from a fresh scene. A car that was wrongly driven would show 5.017 m/s and
  // 10.04 m after this one step.
  for (int which = 0; which < 3; ++which) {
    Scene sc;
    TrafficCar& car = sc.add(10, 5);
    if (which == 0) car.reserved = 1;
    if (which == 1) car.held = 1;
    if (which == 2) car.motion = Body{std::make_unique<VehicleState>()};
    kinematic_update(sc.s, 0, 2, false);
    EXPECT_EQ(car.v, 5.0f) << which;
    EXPECT_EQ(car.s, 10.0f) << which;
  }
}

TEST(SwerveSideways, DriftsThenSwervesThenSettlesBack) {
  Scene sc;
  TrafficCar& car = sc.add(10, 15, mode_police);
  car.lateral = 0;
  car.lateral_speed = 0.6f;
  SwerveRecord record{car.id, 1.2f, 0.6f, 0, 0.1f};
  // While the delay exceeds the age the car drifts on at its lateral speed.
  EXPECT_FALSE(swerve_sideways(car, record));
  EXPECT_FLOAT_EQ(car.lateral, 0.6f / 120);
  // An age above the 0.1 delay ends the drift and starts the swerve towards 1.2 m.
  record.age = 0.2f;
  float peak = 0;
  for (int i = 0; i < 240; ++i) {
    EXPECT_FALSE(swerve_sideways(car, record));
    EXPECT_LE(std::fabs(car.lateral_speed), 3.0f);
    peak = std::fmax(peak, car.lateral);
  }
  EXPECT_NEAR(car.lateral, 1.2f, 1e-3f);
  EXPECT_LE(peak, 1.2f + 1e-4f);  // it stops at the goal, no overshoot
  // With no hold left the car returns to the line, and the call gives true once it has settled
  // there.
  record.hold = 0;
  int steps = 0;
  while (!swerve_sideways(car, record) && steps < 2000) ++steps;
  EXPECT_LT(steps, 2000);
  EXPECT_LT(std::fabs(car.lateral), 0.05f);
  EXPECT_EQ(car.lateral_speed, 0.0f);
  // The wander takes over from where the car stands, so the handover causes no sideways move.
  EXPECT_EQ(car.wander_target, car.lateral);
  EXPECT_EQ(car.wander_left, 10.0f);
}

TEST(KinematicUpdate, AppliesTheSwerveInsteadOfTheWanderAndDropsASettledRecord) {
  Scene sc;
  TrafficCar& car = sc.add(10, 10, mode_police);
  car.lateral = 0.02f;
  sc.s.swerving.push_back({car.id, 0, 0, 1, 0});  // settled: no hold, near the line
  kinematic_update(sc.s, 0, 0, false);
  EXPECT_TRUE(sc.s.swerving.empty());
  EXPECT_EQ(car.wander_left, 10.0f);
  // A record in its coasting phase moves the car at its lateral speed even beyond 1.1 m.
  car.lateral = 1.3f;
  car.lateral_speed = 1.2f;
  // The age of 0 is below the delay of 0.5, so the car still coasts and gains 0.01 m. The wander
  // would instead pull it back from 1.3 to about 1.296, which tells the two apart.
  sc.s.swerving.push_back({car.id, 1.5f, 0.6f, 0, 0.5f});
  kinematic_update(sc.s, 0, 0, false);
  EXPECT_FLOAT_EQ(car.lateral, 1.3f + 1.2f / 120);
  EXPECT_EQ(sc.s.swerving.size(), 1u);
}

TEST(PursuitTargetState, ReadsEachKindOfTarget) {
  Scene sc;
  TrafficCar& car = sc.add(30, 4);
  const TargetState chase{{5, 0, 5}, {0, 0, -10}};
  const auto of_car = pursuit_target_state(sc.s, pursuit::Car{car.id}, chase);
  ASSERT_TRUE(of_car);
  EXPECT_NEAR(of_car->position.z, 30, 1e-3f);
  EXPECT_NEAR(of_car->velocity.z, 4, 1e-5f);
  // An id that no car has yields no target, even though a chase target is at hand.
  EXPECT_FALSE(pursuit_target_state(sc.s, pursuit::Car{CarId{99}}, chase));
  EXPECT_EQ(pursuit_target_state(sc.s, pursuit::ChaseTarget{}, chase), chase);
  EXPECT_FALSE(pursuit_target_state(sc.s, pursuit::ChaseTarget{}, std::nullopt));
  const auto point = pursuit_target_state(sc.s, pursuit::Position{1, 2, 3}, std::nullopt);
  EXPECT_EQ(point, (TargetState{{1, 2, 3}, {}}));
  // Beside a target going south (h = (0, 0, -1)): across lies along (-h.z, 0, h.x) = (1, 0, 0).
  const auto beside = pursuit_target_state(sc.s, pursuit::Offset{2, 3}, chase);
  ASSERT_TRUE(beside);
  EXPECT_NEAR(beside->position.x, 7, 1e-5f);
  // The second offset runs along the heading: 5 + 3 x (-1) = 2.
  EXPECT_NEAR(beside->position.z, 2, 1e-5f);
  EXPECT_EQ(beside->velocity, chase.velocity);
  EXPECT_FALSE(pursuit_target_state(sc.s, pursuit::Offset{2, 3}, std::nullopt));
  // A standing chase target has no direction of its own: +z.
  const auto standing = pursuit_target_state(sc.s, pursuit::Offset{0, 4}, TargetState{{0, 0, 0}, {}});
  EXPECT_NEAR(standing->position.z, 4, 1e-6f);
}

TEST(ChaseTarget, IsThePlayersCarElseAPlayerOnFootElseNone) {
  VehicleState body;
  body.params.cog_z = 0.5f;
  body.position = {10, 1, 20.5f};
  body.velocity = {0, 0, 12};
  const Obstacle walker{{3, 0, 4}, {1, 0, 0}, 0.35f, 0.35f, 1};
  const Obstacle driver{{7, 0, 7}, {}, 2, 1, 0};
  // The driver comes first, so simply taking the first obstacle would fail. The two differ in
  // their last field, 1 for the walker and 0 for the driver.
  const std::vector<Obstacle> obstacles{driver, walker};
  TrafficStepInput input;
  input.obstacles = obstacles;
  EXPECT_EQ(chase_target(input), (TargetState{walker.position, walker.velocity}));
  // The walker stays in the list, which shows that the player's car takes precedence.
  input.player_car = &body;
  const auto car = chase_target(input);
  ASSERT_TRUE(car);
  // The body's position is its centre of mass, 0.5 m ahead of the origin: 20.5 - 0.5 = 20.
  EXPECT_NEAR(car->position.z, 20.0f, 1e-6f);  // the body origin, not the centre of mass
  EXPECT_EQ(car->velocity, body.velocity);
  TrafficStepInput none;
  none.obstacles = std::span<const Obstacle>(&driver, 1);
  EXPECT_FALSE(chase_target(none));
}

}  // namespace
}  // namespace brenvik::game::traffic
