/*
 * Checks how a kinematic car becomes a rigid body, and the functions around that step: state
 * records, boxes, hits, pushes and the removal of cars. A car starts as a pose on its lane;
 * make_car_physical gives it a VehicleState, which later calls read and change. push_car chains
 * the steps: it finds the car by id, makes it physical, applies a limited impulse, books the hit
 * and adds a Hit event. Results are read back from the scene's cars, bodies and events.
 */
#include "brenvik/game/traffic/physical/make_physical.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/car/body_contact.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/physical/car_boxes.hpp"
#include "traffic/physical/scene.hpp"

namespace brenvik::game::traffic {
namespace {

using test::Scene;

TEST(CarStates, RecordEveryCarFromItsPoseOrItsBody) {
  Scene sc;
  sc.add(20, 5);
  sc.add(60, 3);
  make_car_physical(sc.s, 1);
  std::vector<CarStateRecord> out{CarStateRecord{}};  // emptied first
  car_states(sc.s, out);
  ASSERT_EQ(out.size(), 2u);
  const TrafficModel& m = sc.s.models[0];
  EXPECT_NEAR(out[0].position.z, 20.0f, 0.05f);
  EXPECT_NEAR(out[0].forward.z, 1.0f, 1e-4f);
  EXPECT_NEAR(out[0].velocity.z, 5.0f, 1e-4f);
  // The record is placed at the model origin, which need not be the middle of the car, so the half
  // length is the distance to the farther end. A model from -2 to 2.5 would give 2.5, not 2.25.
  EXPECT_FLOAT_EQ(out[0].half_length, std::fmax(m.max_z, -m.min_z));
  EXPECT_FLOAT_EQ(out[0].half_width, (m.max_x - m.min_x) / 2);
  // A body is placed by its model origin, not its centre of mass.
  const VehicleState& b = sc.body(1);
  EXPECT_EQ(out[1].position, body_origin(b));
  EXPECT_NE(out[1].position, b.position);
  EXPECT_EQ(out[1].velocity, b.velocity);
}

TEST(CarBox, BoxesAKinematicCarOnItsModelBounds) {
  Scene sc;
  sc.add(50);
  const CarBox box = car_box(sc.s, 0);
  const TrafficModel& m = sc.s.models[0];
  const Vec3 origin = std::get<LanePoint>(sc.s.cars[0].motion).pose.position;
  EXPECT_NEAR(box.axis_z, 1.0f, 1e-5f);
  // Unlike the state record, the box is centred on the middle of the bounds, so its half length is
  // exactly half the model's length.
  EXPECT_NEAR(box.centre_z, origin.z + (m.min_z + m.max_z) / 2, 1e-4f);
  EXPECT_FLOAT_EQ(box.half_length, (m.max_z - m.min_z) / 2);
  // The underside is raised to at least 0.3 m above the origin: a min_y of 0.1 gives 0.3, a min_y
  // of 0.4 stays.
  EXPECT_NEAR(box.bottom, origin.y + std::fmax(m.min_y, 0.3f), 1e-5f);
  EXPECT_NEAR(box.top, origin.y + m.max_y, 1e-5f);
  // The scene holds one car, so index 1 is past the end and must end the process instead of giving
  // a box.
  EXPECT_DEATH(car_box(sc.s, 1), "");
}

TEST(MakeCarPhysical, KeepsTheHeadingDropsThePitchAndKeepsTheSpeedAlongTheSlope) {
  Scene sc;
  const std::size_t i = sc.add(50, 8);
  TrafficCar& car = sc.s.cars[i];
  auto& pose = std::get<LanePoint>(car.motion).pose;
  // Heading 30 degrees east of north and pitched 0.2 rad nose up.
  const float yaw = 0.5236f, pitch = -0.2f;
  // The pitch is applied first, about the car's own x axis, and the heading after it; the other
  // order would tilt the car about the world's x axis.
  pose.rotation = Quat{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)} * Quat{std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)};
  const Vec3 old_forward = rotate(pose.rotation, {0, 0, 1});
  // Lane-following state is given non-zero values here so that the resets checked below are
  // visible.
  car.track = std::make_unique<ManoeuvreTrack>();
  car.side_shift.time = 2;
  car.nudge = 0.4f;
  car.nudge_rate = 0.1f;
  car.since_hit = 7;
  // Copied before the call, because pose refers into car.motion, which the conversion may replace.
  const Vec3 origin = pose.position;
  make_car_physical(sc.s, i);
  ASSERT_TRUE(is_body(car));
  const VehicleState& b = sc.body(i);
  const Vec3 f = rotate(b.orientation, {0, 0, 1});
  EXPECT_NEAR(f.y, 0.0f, 1e-6f);  // level
  EXPECT_NEAR(std::atan2(f.x, f.z), yaw, 1e-5f);
  // The velocity follows the old, pitched forward although the body is now level: 8 m/s at 0.2 rad
  // climbs at 8 x sin 0.2 = 1.59 m/s.
  EXPECT_NEAR(length(b.velocity - old_forward * 8.0f), 0.0f, 1e-5f);
  EXPECT_GT(b.velocity.y, 1.0f);  // still climbing the slope
  const Vec3 o = body_origin(b);
  EXPECT_NEAR(length(o - origin), 0.0f, 1e-4f);
  EXPECT_EQ(b.angular_velocity, (Vec3{}));
  EXPECT_EQ(car.track, nullptr);
  EXPECT_EQ(car.side_shift.time, 0.0f);
  EXPECT_EQ(car.nudge, 0.0f);
  EXPECT_EQ(car.nudge_rate, 0.0f);
  EXPECT_EQ(car.since_hit, 0.0f);
  // A body stays the body it is.
  const VehicleState* before = &b;
  car.since_hit = 3;
  make_car_physical(sc.s, i);
  // The same address and an untouched since_hit show that a second call does nothing, so callers
  // may convert without asking first.
  EXPECT_EQ(&sc.body(i), before);
  EXPECT_EQ(car.since_hit, 3.0f);
}

TEST(TakeHit, StartsAHitPauseOnlyAboveOneMetreASecondForAmbientCarsThatAreNotHalted) {
  struct Case {
    const char* name;
    float closing;
    std::uint8_t mode;
    bool halted;
    bool pauses;
  } cases[] = {
      {"fast ambient", 1.01f, mode_ambient, false, true}, {"exactly 1", 1.0f, mode_ambient, false, false},
      {"halted", 5, mode_ambient, true, false},           {"police", 5, mode_police, false, false},
      {"mission", 5, mode_mission, false, false},
  };
  for (const auto& c : cases) {
    Scene sc;
    const std::size_t i = sc.add(30, 0, 0, c.mode, c.halted ? DrivingOrder{order::Halt{}} : DrivingOrder{order::None{}});
    TrafficCar& car = sc.s.cars[i];
    car.damage = 2;
    car.since_hit = 4;
    // A copy of the generator taken before the hit foretells its draw. The pause is 0.5 plus the
    // draw times about 1.6, so a draw of 0.5 gives 1.3.
    auto probe = sc.s.rng;
    take_hit(sc.s, i, c.closing);
    EXPECT_EQ(car.since_hit, 0.0f) << c.name;
    EXPECT_FLOAT_EQ(car.damage, 2 + c.closing) << c.name;
    EXPECT_EQ(car.hit_pause.has_value(), c.pauses) << c.name;
    if (c.pauses) {
      EXPECT_FLOAT_EQ(*car.hit_pause, 0.5f + probe.uniform() * 1.5999999f) << c.name;
      EXPECT_GE(*car.hit_pause, 0.5f);
      EXPECT_LE(*car.hit_pause, 2.1f);
    } else {
      // A hit without a pause must leave the generator where it was, or later random choices would
      // shift.
      EXPECT_EQ(sc.s.rng.next(), probe.next()) << c.name << ": no draw";
    }
  }
}

TEST(PushCar, MakesTheCarPhysicalAndGivesItTheImpulse) {
  Scene sc;
  sc.add(30);
  // The pushed car is the second one, so the push has to find it by its id.
  const std::size_t i = sc.add(80);
  const CarId id = sc.s.cars[i].id;
  push_car(sc.s, id, {0, 0.5f, 1.5f}, {3000, 0, 0}, 10);
  ASSERT_TRUE(is_body(sc.s.cars[i]));
  EXPECT_FALSE(is_body(sc.s.cars[0]));
  const VehicleState& b = sc.body(i);
  EXPECT_NEAR(b.velocity.x, 3000 / b.params.mass, 1e-4f);
  // A blow towards +x ahead of the centre of mass swings the nose towards +x (positive yaw).
  EXPECT_GT(b.angular_velocity.y, 0.0f);
  // An impulse along x has no moment about the x axis, so this is exactly zero even with the point
  // 0.5 m up.
  EXPECT_EQ(b.angular_velocity.x, 0.0f);
  EXPECT_FLOAT_EQ(sc.s.cars[i].damage, 10.0f);
  EXPECT_TRUE(sc.s.cars[i].hit_pause);
  ASSERT_EQ(sc.s.events.size(), 1u);
  const auto& hit = std::get<event::Hit>(sc.s.events[0].payload);
  // Contacts with the player's car are reported with the same striker kind and index.
  EXPECT_EQ(hit.striker_kind, 1u);
  EXPECT_EQ(hit.striker, 0u);
  EXPECT_EQ(hit.struck_kind, 0u);
  EXPECT_EQ(hit.struck, id.value);
  EXPECT_EQ(hit.direction, (Vec3{1, 0, 0}));
  EXPECT_FLOAT_EQ(hit.closing_speed, 10.0f);
  EXPECT_FLOAT_EQ(hit.impulse, 3000.0f);
  // The point is given to push_car in the car's frame, but the event carries it in world space.
  EXPECT_NEAR(length(hit.point - (body_origin(b) + rotate(b.orientation, {0, 0.5f, 1.5f}))), 0.0f, 1e-4f);
}

TEST(PushCar, LeavesReservedAndUnknownCarsAlone) {
  Scene sc;
  const std::size_t i = sc.add(30);
  sc.s.cars[i].reserved = 1;
  push_car(sc.s, sc.s.cars[i].id, {}, {5000, 0, 0}, 50);
  push_car(sc.s, CarId{999}, {}, {5000, 0, 0}, 50);
  EXPECT_FALSE(is_body(sc.s.cars[i]));
  EXPECT_EQ(sc.s.cars[i].damage, 0.0f);
  EXPECT_TRUE(sc.s.events.empty());
  // With a second car of the id that is not reserved, that one takes the push.
  const std::size_t j = sc.add(60);
  // The reserved car comes first in the list, so the search must go on past it when ids repeat.
  sc.s.cars[j].id = sc.s.cars[i].id;
  push_car(sc.s, sc.s.cars[i].id, {}, {5000, 0, 0}, 50);
  EXPECT_FALSE(is_body(sc.s.cars[i]));
  EXPECT_TRUE(is_body(sc.s.cars[j]));
}

TEST(PushCar, RefusesNonFiniteValuesAndClampsTheImpulseAndThePoint) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  Scene sc;
  const std::size_t i = sc.add(30);
  const CarId id = sc.s.cars[i].id;
  // The sink has to exist before the first refused push to catch its message.
  core::log::CaptureSink log;
  // Point, impulse and closing speed are each spoiled in turn; one bad value is enough to refuse
  // the whole push.
  push_car(sc.s, id, {nan, 0, 0}, {100, 0, 0}, 1);
  push_car(sc.s, id, {0, 0, 0}, {0, inf, 0}, 1);
  push_car(sc.s, id, {0, 0, 0}, {100, 0, 0}, nan);
  EXPECT_FALSE(is_body(sc.s.cars[i]));
  EXPECT_TRUE(sc.s.events.empty());
  EXPECT_EQ(log.texts().size(), 1u);  // once within the second
  EXPECT_TRUE(log.contains("non-finite"));
  // A full second on the scene's clock lets the next refusal be logged again.
  sc.s.clock += 1.0;
  push_car(sc.s, id, {0, 0, 0}, {0, 0, -inf}, 1);
  EXPECT_EQ(log.texts().size(), 2u);

  // An impulse of a hundred times the mass gives at most 20 m/s.
  const float mass = sc.s.models[0].params.mass;
  // Unclamped, this would give 100 m/s and strike a point 1,000 km ahead of the car.
  push_car(sc.s, id, {0, 0, 1e6f}, {0, 0, 100 * mass}, 1);
  ASSERT_TRUE(is_body(sc.s.cars[i]));
  const VehicleState& b = sc.body(i);
  EXPECT_NEAR(b.velocity.z, max_push_speed, 1e-3f);
  const auto& hit = std::get<event::Hit>(sc.s.events.back().payload);
  // The event reports the impulse after clamping, the one the body received.
  EXPECT_FLOAT_EQ(hit.impulse, mass * max_push_speed);
  // The point is held on the model's front face.
  const Vec3 local = rotate(conjugate(b.orientation), hit.point - body_origin(b));
  EXPECT_NEAR(local.z, sc.s.models[0].max_z, 1e-3f);

  // An impulse too large to square is clamped all the same.
  const Vec3 before = b.velocity;
  // The square of 3e30 overflows a float to infinity, and dividing by such a length would lose the
  // direction, which must still come out as -1.
  push_car(sc.s, id, {}, {-3e30f, 0, 0}, 1);
  EXPECT_NEAR(b.velocity.x - before.x, -max_push_speed, 1e-3f);
  EXPECT_FLOAT_EQ(std::get<event::Hit>(sc.s.events.back().payload).impulse, mass * max_push_speed);
  EXPECT_EQ(std::get<event::Hit>(sc.s.events.back().payload).direction, (Vec3{-1, 0, 0}));
}

TEST(DropUnreservedCars, RemovesAmbientCarsThatAreNotKept) {
  Scene sc;
  sc.add(10);                               // id 1: goes
  sc.add(20, 0, 0, mode_police);            // id 2: stays
  sc.add(30);                               // id 3: kept, stays
  sc.s.cars[2].kept = 1;
  sc.add(40);                               // id 4: goes
  sc.add(50, 0, 0, mode_mission);           // id 5: stays
  sc.s.spawn_queue.push_back({});
  drop_unreserved_cars(sc.s);
  std::vector<std::uint32_t> ids, removed;
  for (const auto& car : sc.s.cars) ids.push_back(car.id.value);
  for (const auto& e : sc.s.events) {
    EXPECT_EQ(e.kind(), 4u);
    removed.push_back(e.id);
  }
  // Removing 1 moves 5 into its slot, giving 5, 2, 3, 4; then 4 is last and simply goes. A car
  // moved into a freed slot must itself be checked before the scan goes on.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 2, 3}));  // the last car fills each freed slot
  EXPECT_EQ(removed, (std::vector<std::uint32_t>{1, 4}));
  // Cars still waiting to be spawned are not touched.
  EXPECT_EQ(sc.s.spawn_queue.size(), 1u);
}

}  // namespace
}  // namespace brenvik::game::traffic
