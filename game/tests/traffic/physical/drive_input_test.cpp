/*
 * Checks which pedals and steering a car gets from its order: a halt, raw controls, plain lane
 * following, a route with a speed profile or a plan, or a pursuit. A scene places the car on the
 * lane, body_car turns it into a physical body, and input_of asks drive_input_for_car for the
 * result. Several expectations are built with stop_input or steer_to_point on the same body, so
 * they pin down the chosen aim point and speed and leave the steering law to those functions.
 */
#include "brenvik/game/traffic/physical/drive_input.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/car/body_contact.hpp"
#include "brenvik/game/traffic/drive/car_controls.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "traffic/physical/scene.hpp"

namespace brenvik::game::traffic {
namespace {

using test::Scene;

std::size_t body_car(Scene& sc, float along, float v, DrivingOrder order) {
  const std::size_t i = sc.add(along, v, 0, mode_ambient, std::move(order));
  make_car_physical(sc.s, i);
  return i;
}

// The 2.0f must match the last argument the tests give to steer_to_point, or their exact
// comparisons fail.
DriveInput input_of(Scene& sc, std::size_t i, float command = 0) {
  return drive_input_for_car(sc.s, i, command, 2.0f, TrafficStepInput{});
}

TEST(DriveInputForCar, StopsHaltedAndPausedCarsAndGivesKinematicCarsNothing) {
  Scene sc;
  const std::size_t slow = body_car(sc, 20, 0.4f, order::Halt{});
  EXPECT_EQ(input_of(sc, slow).brake_pedal, 0.0f);  // below 0.5 m/s: no brake
  EXPECT_EQ(input_of(sc, slow).handbrake, 1.0f);
  const std::size_t fast = body_car(sc, 60, 5, order::Halt{});
  EXPECT_EQ(input_of(sc, fast), stop_input(sc.body(fast)));
  EXPECT_EQ(input_of(sc, fast).brake_pedal, 1.0f);
  const std::size_t paused = body_car(sc, 100, 5, order::None{});
  // The order alone would let this car drive on; the pause has to override it.
  sc.s.cars[paused].hit_pause = 1.0f;
  EXPECT_EQ(input_of(sc, paused).brake_pedal, 1.0f);
  const std::size_t kinematic = sc.add(140, 5);
  EXPECT_EQ(input_of(sc, kinematic), DriveInput{});
}

TEST(DriveInputForCar, PassesRawControlsThrough) {
  Scene sc;
  // The five values all differ, so two swapped fields would show up.
  const DriveInput raw{0.3f, 0.1f, -0.4f, 0.2f, 1};
  const std::size_t i = body_car(sc, 20, 3, order::Controls{raw});
  EXPECT_EQ(input_of(sc, i), raw);
}

TEST(DriveInputForCar, FollowsItsLaneTowardsThePointAhead) {
  for (const float x : {-2.0f, 2.0f}) {
    Scene sc;
    const std::size_t i = body_car(sc, 40, 8, order::None{});
    reset_body_at(sc.body(i), {x, 0, 40}, 0);
    // The car moves parallel to the lane, 2 m to one side of it, so the sign of the steering comes
    // from the offset alone.
    sc.body(i).velocity = {0, 0, 8};
    const DriveInput in = input_of(sc, i, 1.0f);
    // The car's +x is its left: a car right of its lane (x < 0) steers left (negative).
    if (x < 0) {
      EXPECT_LT(in.steer, 0.0f);
    } else {
      EXPECT_GT(in.steer, 0.0f);
    }
    EXPECT_GT(in.throttle, 0.0f);
  }
}

TEST(DriveInputForCar, DrivesAPointRouteAtItsProfileSpeed) {
  Scene sc;
  order::Route route{{{0, 0, 0}, {0, 0, 100}, {0, 0, 200}}, SpeedProfile{{4, 4, 4}}};
  const std::size_t i = body_car(sc, 40, 10, route);
  const DriveInput in = input_of(sc, i, 0);
  EXPECT_GT(in.brake_pedal, 0.0f);  // 10 m/s against a profile of 4
  const Vec3 ahead{0, 0, body_origin(sc.body(i)).z + 12};  // on the route, 0.8 x 10 + 4 m on
  // The aim point is measured from the model origin, not the centre of mass: from z = 40 it lies
  // near z = 52, still on the route's first leg.
  EXPECT_EQ(in, steer_to_point(sc.body(i), ahead, 4, 2.0f));
  // A route of a single point stops the car.
  sc.s.cars[i].order = order::Route{{{0, 0, 0}}, SpeedProfile{}};
  EXPECT_EQ(input_of(sc, i), stop_input(sc.body(i)));
}

TEST(DriveInputForCar, AFleeingCarTakesItsPlansControlsOrManoeuvre) {
  Scene sc;
  RoutePlan plan;
  plan.controls = DriveInput{1, 0, 0.5f, 0, 0};
  const std::size_t i = body_car(sc, 40, 5, order::Route{{{0, 0, 0}, {0, 0, 200}}, PlanGuide{plan}});
  EXPECT_EQ(input_of(sc, i), *plan.controls);
  // Cleared so that the second half tests the manoeuvre alone.
  plan.controls.reset();
  plan.manoeuvre = manoeuvre::Turn{1, 0.8f, {}, 5, 0};
  sc.s.cars[i].order = order::Route{{{0, 0, 0}, {0, 0, 200}}, PlanGuide{plan}};
  // The car still rolls forwards at 5 m/s, so a reversing turn holds the brake pedal at 0.7; the
  // turn's steer of 0.8 comes out negated.
  const DriveInput turn = input_of(sc, i);
  EXPECT_EQ(turn.brake_pedal, 0.7f);
  EXPECT_EQ(turn.steer, -0.8f);
  EXPECT_EQ(turn.throttle, 0.0f);
}

TEST(ManoeuvreControls, ReversesForwardsOrPushesThrough) {
  Scene sc;
  const std::size_t i = body_car(sc, 40, 0, order::None{});
  VehicleState& b = sc.body(i);
  RoutePlan plan;
  plan.target = {0, 0, 60};
  // Without a manoeuvre in the plan there is no result, and the caller has to test for that before
  // reading it.
  EXPECT_FALSE(manoeuvre_controls(plan, b, 2));
  plan.manoeuvre = manoeuvre::Turn{1, -0.5f, {}, 5, 0};
  // The pedal is held until the car backs at about 2.5 m/s: at 2.4 it is still pressed, at 2.6
  // released.
  b.velocity = {0, 0, -2.4f};
  EXPECT_EQ(manoeuvre_controls(plan, b, 2)->brake_pedal, 0.7f);
  b.velocity = {0, 0, -2.6f};
  EXPECT_EQ(manoeuvre_controls(plan, b, 2)->brake_pedal, 0.0f);
  EXPECT_EQ(manoeuvre_controls(plan, b, 2)->steer, 0.5f);
  // A first value of 0 turns forwards: the pedals are those for driving to the plan's target at
  // 2.5 m/s, and only the steering is replaced by the turn's own, negated.
  plan.manoeuvre = manoeuvre::Turn{0, 0.3f, {}, 5, 0};
  b.velocity = {};
  DriveInput forward = steer_to_point(b, {0, 0, 60}, 2.5f, 2);
  forward.steer = -0.3f;
  EXPECT_EQ(*manoeuvre_controls(plan, b, 2), forward);
  plan.manoeuvre = manoeuvre::PushThrough{{}, 0, 1};
  // Pushing through steers at the target at 7 m/s, with the aim point taken at the body's own
  // height.
  EXPECT_EQ(*manoeuvre_controls(plan, b, 2), steer_to_point(b, {0, body_origin(b).y, 60}, 7.0f, 2));
}

TEST(DriveInputForCar, PursuesAPositionAtAPaceSetByItsDistance) {
  // 34.9 m from the point: 0.612 x 34.9 = 21.4 m/s unless three times the cruise speed is lower.
  struct Case {
    float cruise;
    bool brakes;
  } cases[] = {{12, false}, {5, true}};
  // At cruise 12 the limit is 36, so 21.4 m/s holds and a car at 18 need not brake; at cruise 5
  // the limit is 15 and it must.
  for (const auto& c : cases) {
    Scene sc;
    sc.s.models[0].cruise_speed = c.cruise;
    // This first target is only a placeholder: the real one is set relative to the body's origin,
    // which is known once the car is physical.
    const std::size_t i = body_car(sc, 40, 18, order::Pursue{pursuit::Position{0, 0, 0}});
    const Vec3 o = body_origin(sc.body(i));
    sc.s.cars[i].order = order::Pursue{pursuit::Position{o.x, o.y, o.z + 34.9f}};
    const DriveInput in = input_of(sc, i);
    const float wanted = std::fmin(0.612f * 34.9f, 3 * c.cruise);
    EXPECT_EQ(in, steer_to_point(sc.body(i), {o.x, o.y, o.z + 34.9f}, wanted, 2.0f)) << c.cruise;
    EXPECT_EQ(in.brake_pedal > 0, c.brakes) << c.cruise;
  }
}

TEST(DriveInputForCar, APursuerAwayFromItsTargetSteersAtItsRouteWithoutTheLaneOffset) {
  // A lateral offset of 1.5 m moves a lane follower's aim sideways; a pursuer far from its
  // target (or without one) aims at its route all the same.
  struct Case {
    const char* name;
    DrivingOrder order;
    bool follows_offset;
  };
  const Case cases[] = {{"far position", order::Pursue{pursuit::Position{0, 0, 190}}, false},
                        {"no chase target", order::Pursue{pursuit::ChaseTarget{}}, false},
                        {"lane follower", order::None{}, true}};
  for (const Case& c : cases) {
    Scene sc;
    const std::size_t i = body_car(sc, 40, 8, c.order);
    const float centred = input_of(sc, i, 1.0f).steer;
    sc.s.cars[i].lateral = 1.5f;
    const float offset = input_of(sc, i, 1.0f).steer;
    if (c.follows_offset) {
      EXPECT_GT(std::fabs(offset - centred), 0.01f) << c.name;
    } else {
      // Exact equality is meant: the offset must not enter the pursuer's aim at all.
      EXPECT_EQ(offset, centred) << c.name;
    }
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
