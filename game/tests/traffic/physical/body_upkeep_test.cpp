/*
 * Runs after_body_step on cars that move as physical bodies, and checks that the traffic side of
 * such a car follows its body. A test adds a car to a scene with two lanes along z, turns it into
 * a body, then either sets the body's pose and speed by hand or moves it with vehicle_step. One
 * call to after_body_step then brings lane, speed, timers, impact lists and order up to date. The
 * call must come after the body has moved, since it reads the pose it finds. The last two tests
 * join both functions in a loop, as in a running game.
 */
#include "brenvik/game/traffic/physical/body_upkeep.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/car/body_contact.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/physical/drive_input.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/game/vehicle/sim/vehicle_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "traffic/physical/scene.hpp"

namespace brenvik::game::traffic {
namespace {

using test::Scene;
// after_body_step takes no time argument, so the timer checks hold as long as this equals the step
// it counts with.
constexpr float dt = 1.0f / 120.0f;

// Returns an index, not a reference: sc.s.cars grows with each call, so a car is best looked up
// again after adding another.
std::size_t body_car(Scene& sc, float along, float v = 0, DrivingOrder order = order::None{}) {
  const std::size_t i = sc.add(along, v, 0, mode_ambient, std::move(order));
  make_car_physical(sc.s, i);
  return i;
}

void place(VehicleState& b, Vec3 origin, float yaw = 0) { reset_body_at(b, origin, yaw); }

TEST(AfterBodyStep, KeepsTheLaneUnderTheBodyAndReattachesToANearerLane) {
  Scene sc;
  const std::size_t i = body_car(sc, 50);
  TrafficCar& car = sc.s.cars[i];
  place(sc.body(i), {2, 0, 73});  // 2 m off its lane: stays on it
  after_body_step(sc.s, i);
  EXPECT_EQ(car.route, (std::vector<SegmentId>{sc.lane(0)}));
  // The lanes start at z = 0, so the distance along the lane equals the body's z.
  EXPECT_NEAR(car.s, 73.0f, 1e-3f);
  // Pushed 7 m sideways, 5 m from the other lane: it takes that lane.
  car.committed = 1;
  place(sc.body(i), {7, 0, 90});
  after_body_step(sc.s, i);
  EXPECT_EQ(car.route, (std::vector<SegmentId>{sc.lane(1)}));
  EXPECT_NEAR(car.s, 90.0f, 1e-3f);
  EXPECT_EQ(car.committed, 0);
}

TEST(AfterBodyStep, MovesOntoTheNextRouteSegmentOnceItIsNearer) {
  Scene sc;
  // A route of two lanes: the car's own, then (as if connected) the other one.
  const std::size_t i = body_car(sc, 50);
  TrafficCar& car = sc.s.cars[i];
  car.route = {sc.lane(0), sc.lane(1)};
  car.committed = 1;
  // 9 m from the first lane but 3 m from the second, which lies at x = 12.
  place(sc.body(i), {9, 0, 120});
  after_body_step(sc.s, i);
  EXPECT_EQ(car.route, (std::vector<SegmentId>{sc.lane(1)}));
  EXPECT_NEAR(car.s, 120.0f, 1e-3f);
  EXPECT_EQ(car.committed, 0);
}

TEST(AfterBodyStep, TakesTheForwardSpeedAndCountsTheTimers) {
  Scene sc;
  const std::size_t i = body_car(sc, 50, 6);
  TrafficCar& car = sc.s.cars[i];
  car.since_hit = 1;
  car.since_impact = 2;
  after_body_step(sc.s, i);
  EXPECT_NEAR(car.v, 6.0f, 1e-4f);
  EXPECT_FLOAT_EQ(car.since_hit, 1 + dt);
  EXPECT_FLOAT_EQ(car.since_impact, 2 + dt);
  sc.body(i).velocity = {0, 0, -3};  // rolling back: v never negative
  // The forward part of the velocity is now -3, and v is held at zero instead.
  after_body_step(sc.s, i);
  EXPECT_EQ(car.v, 0.0f);
}

TEST(AfterBodyStep, EasesTheLateralOffsetBackWithoutALaneShift) {
  Scene sc;
  const std::size_t i = body_car(sc, 50, 6);
  TrafficCar& car = sc.s.cars[i];
  car.lateral = 0.01f;
  car.lateral_speed = 0.5f;
  after_body_step(sc.s, i);
  // The offset shrinks by 1/240 m a step, which is 0.5 m/s. From 0.01 it goes to 0.0058, then
  // 0.0017, and the third step stops at exactly zero rather than crossing to the other side.
  EXPECT_FLOAT_EQ(car.lateral, 0.01f - 1.0f / 240);
  EXPECT_EQ(car.lateral_speed, 0.0f);
  after_body_step(sc.s, i);
  after_body_step(sc.s, i);
  EXPECT_EQ(car.lateral, 0.0f);
  // With a shift to the plus side it moves towards 1.8 m.
  car.lane_shift = {3, 1};
  // 240 steps are two seconds of driving, enough to pass 0.5 m without overshooting the target.
  for (int k = 0; k < 240; ++k) after_body_step(sc.s, i);
  EXPECT_GT(car.lateral, 0.5f);
  EXPECT_LE(car.lateral, 1.8f);
}

TEST(AfterBodyStep, EndsTheHitPauseAndSometimesSendsTheCarRoaming) {
  int roaming = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    Scene sc(seed);
    const std::size_t i = body_car(sc, 50);
    TrafficCar& car = sc.s.cars[i];
    // A pause of two steps: the first call leaves one, the second ends it and makes the draw.
    car.hit_pause = 2 * dt;
    car.speed_factor = 0.7f;
    after_body_step(sc.s, i);
    ASSERT_TRUE(car.hit_pause);
    EXPECT_FLOAT_EQ(*car.hit_pause, dt);
    // A copy of the generator gives the number the next call will draw without using it up.
    auto probe = sc.s.rng;
    after_body_step(sc.s, i);
    EXPECT_FALSE(car.hit_pause);
    // Two bits of the draw must both be zero, a chance of one in four. Over 40 seeds that is about
    // ten cars, and the bounds below leave wide room around it.
    const bool roams = ((probe.next() >> 32) & 3) == 0;
    EXPECT_EQ(std::holds_alternative<order::Roam>(car.order), roams) << seed;
    // A car sent roaming also gets its speed factor set back to 1; the others keep 0.7.
    EXPECT_EQ(car.speed_factor, roams ? 1.0f : 0.7f) << seed;
    roaming += roams;
  }
  EXPECT_GT(roaming, 2);
  EXPECT_LT(roaming, 20);
  // A police car's pause ends without a draw.
  Scene sc;
  const std::size_t i = sc.add(50, 0, 0, mode_police);
  make_car_physical(sc.s, i);
  sc.s.cars[i].hit_pause = dt / 2;
  auto probe = sc.s.rng;
  after_body_step(sc.s, i);
  EXPECT_FALSE(sc.s.cars[i].hit_pause);
  // Equal next numbers prove that the generator was not advanced in between.
  EXPECT_EQ(sc.s.rng.next(), probe.next());
}

TEST(AfterBodyStep, RecordsImpactsInTheBoundedListsAndTheFleeingPlan) {
  Scene sc;
  order::Route route{{{0, 0, 0}, {0, 0, 200}}, PlanGuide{}};
  const std::size_t i = body_car(sc, 50, 0, route);
  // The reference points into the car's order and holds as long as that order is not replaced.
  auto& plan = std::get<PlanGuide>(std::get<order::Route>(sc.s.cars[i].order).guide).plan();
  VehicleState& b = sc.body(i);
  for (int k = 0; k < 70; ++k) {
    // The call clears this flag once it has taken the impact, so it must be set again for each new
    // one.
    b.impact_recorded = 1;
    b.impact.point = {static_cast<float>(k) * 2, 0, 50};  // 2 m apart: each a new mark
    b.impact.closing_speed = static_cast<float>(k);
    after_body_step(sc.s, i);
    EXPECT_EQ(b.impact_recorded, 0u);
  }
  ASSERT_EQ(sc.s.impacts.size(), max_impacts);
  EXPECT_EQ(sc.s.impacts.front().closing_speed, 6.0f);  // the oldest six dropped
  EXPECT_EQ(sc.s.impacts.back().closing_speed, 69.0f);
  ASSERT_EQ(plan.hit_marks.size(), max_hit_marks);
  // Marks lie at x = 2k, so 124 is k = 62: the eight latest, 62 to 69, remain.
  EXPECT_EQ(plan.hit_marks.front().x, 124.0f);
  EXPECT_TRUE(plan.hit_recent);
  EXPECT_EQ(plan.hit_point, (Vec3{138, 0, 50}));
  EXPECT_FLOAT_EQ(sc.s.cars[i].since_impact, dt);  // reset, then counted for this step
  // A contact within 1 m of a mark replaces it instead of adding one.
  b.impact_recorded = 1;
  // Half a metre off in both x and z is 0.71 m from the last mark at (138, 0, 50).
  b.impact.point = {138.5f, 0, 50.5f};
  after_body_step(sc.s, i);
  ASSERT_EQ(plan.hit_marks.size(), max_hit_marks);
  EXPECT_EQ(plan.hit_marks.back().x, 138.5f);
  EXPECT_EQ(plan.hit_marks.front().x, 124.0f);
}

TEST(AfterBodyStep, FollowsAPointRouteAndHaltsAtItsEnd) {
  Scene sc;
  order::Route route{{{0, 0, 0}, {0, 0, 40}, {0, 0, 80}, {0, 0, 120}}, SpeedProfile{}};
  const std::size_t i = body_car(sc, 10, 0, route);
  TrafficCar& car = sc.s.cars[i];
  place(sc.body(i), {0, 0, 90});
  after_body_step(sc.s, i);
  // z = 90 lies on the stretch from 80 to 120, which begins at point 2.
  EXPECT_EQ(car.route_cursor, 2u);
  EXPECT_TRUE(std::holds_alternative<order::Route>(car.order));
  place(sc.body(i), {0, 0, 125});
  after_body_step(sc.s, i);
  EXPECT_TRUE(std::holds_alternative<order::Halt>(car.order));
  // A restarted fleeing car ends its plan instead.
  RoutePlan restarted;
  restarted.restarted = true;
  car.order = order::Route{{{0, 0, 0}, {0, 0, 120}}, PlanGuide{restarted}};
  // The new route has two points, so the old cursor of 2 would lie past its end. The body still
  // stands at z = 125, beyond the last point.
  car.route_cursor = 0;
  after_body_step(sc.s, i);
  ASSERT_TRUE(std::holds_alternative<order::Route>(car.order));
  EXPECT_EQ(std::get<PlanGuide>(std::get<order::Route>(car.order).guide).plan().state, 3u);
  // A route of one point is finished at once.
  car.order = order::Route{{{0, 0, 0}}, SpeedProfile{}};
  after_body_step(sc.s, i);
  EXPECT_TRUE(std::holds_alternative<order::Halt>(car.order));
}

TEST(AfterBodyStep, GivesUpOnAnOverturnedOrLongStuckCar) {
  Scene sc;
  const std::size_t i = body_car(sc, 50);
  TrafficCar& car = sc.s.cars[i];
  // On its side: up axis with a vertical component of 0.2.
  const float roll = std::acos(0.2f);
  // A turn about z by the angle whose cosine is 0.2, roughly 78 degrees; the quaternion takes half
  // of it.
  sc.body(i).orientation = Quat{0, 0, std::sin(roll / 2), std::cos(roll / 2)};
  after_body_step(sc.s, i);
  EXPECT_TRUE(std::holds_alternative<order::Halt>(car.order));

  const std::size_t j = body_car(sc, 100);
  // Half a step below 12 s, so this very call crosses the limit.
  sc.s.cars[j].stuck_time = 12.0f - dt / 2;
  after_body_step(sc.s, j);
  EXPECT_TRUE(std::holds_alternative<order::Halt>(sc.s.cars[j].order));

  order::Route route{{{0, 0, 0}, {0, 0, 200}}, PlanGuide{}};
  const std::size_t k = body_car(sc, 150, 0, route);
  sc.s.cars[k].stuck_time = 12.5f;
  auto& plan = std::get<PlanGuide>(std::get<order::Route>(sc.s.cars[k].order).guide).plan();
  plan.target_speed = 5;
  after_body_step(sc.s, k);
  EXPECT_TRUE(std::holds_alternative<order::Route>(sc.s.cars[k].order));  // a fleeing car is not halted
  EXPECT_FLOAT_EQ(plan.recover_timer, dt);
  plan.target_speed = 0.5f;  // wants to stand: the recovery clock holds
  after_body_step(sc.s, k);
  EXPECT_FLOAT_EQ(plan.recover_timer, dt);
  // Real movement clears both the recovery clock and the stuck time.
  sc.body(k).velocity = {0, 0, 5};
  after_body_step(sc.s, k);
  EXPECT_EQ(plan.recover_timer, 0.0f);
  EXPECT_EQ(sc.s.cars[k].stuck_time, 0.0f);
}

TEST(AfterBodyStep, ACarMadePhysicalByAHitRollsAsABodyAndStaysOnItsLane) {
  Scene sc;
  const auto floor = testkit::sim::flat_floor();
  const std::size_t i = sc.add(40, 10);
  push_car(sc.s, sc.s.cars[i].id, {0, 0, 0}, {0, 0, 1000}, 0.5f);
  ASSERT_TRUE(is_body(sc.s.cars[i]));
  float last_s = sc.s.cars[i].s;
  // Two seconds without drive from 10 m/s: the car may slow down, but must cover more than 15 m
  // and keep above 5 m/s.
  for (int k = 0; k < 240; ++k) {
    vehicle_step(sc.body(i), floor, DriveInput{}, dt);
    after_body_step(sc.s, i);
  }
  const TrafficCar& car = sc.s.cars[i];
  EXPECT_GT(car.s, last_s + 15.0f);  // rolled on along its lane
  EXPECT_NEAR(car.s, body_origin(sc.body(i)).z, 0.2f);
  EXPECT_GT(car.v, 5.0f);
  EXPECT_EQ(car.route, (std::vector<SegmentId>{sc.lane(0)}));
}

TEST(AfterBodyStep, ABodyDrivenUpARampKeepsItsLaneBelowAndItsOrder) {
  // The floor rises 3 m over z = 0 .. 30 and stays level beyond; the lane stays at y = 0.
  Scene sc;
  const auto ramp = testkit::sim::ramp(0.1f, 30);
  const std::size_t i = body_car(sc, 5, 0, order::Controls{DriveInput{1, 0, 0, 0, 0}});
  place(sc.body(i), {0, 0.5f, 5});
  float top = 0;
  for (int k = 0; k < 960; ++k) {
    // The input is worked out from the car's order in each step, so the climb succeeds only while
    // after_body_step leaves that order in place.
    vehicle_step(sc.body(i), ramp, drive_input_for_car(sc.s, i, 0, 2, TrafficStepInput{}), dt);
    after_body_step(sc.s, i);
    top = std::fmax(top, body_origin(sc.body(i)).y);
  }
  const VehicleState& b = sc.body(i);
  const Vec3 o = body_origin(b);
  ASSERT_GT(o.z, 40.0f);  // over the top and on along the level
  EXPECT_NEAR(o.y, 3.0f, 0.5f);
  EXPECT_GT(top, 2.5f);
  // Upright to within about 18 degrees after passing the edge at the top.
  EXPECT_GT(rotate(b.orientation, {0, 1, 0}).y, 0.95f);
  const TrafficCar& car = sc.s.cars[i];
  EXPECT_NEAR(car.s, o.z, 0.3f);  // the lane under it, measured in the plane
  EXPECT_EQ(car.route, (std::vector<SegmentId>{sc.lane(0)}));
  EXPECT_TRUE(std::holds_alternative<order::Controls>(car.order));
}

}  // namespace
}  // namespace brenvik::game::traffic
