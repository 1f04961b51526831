// A halted car made as a body is put at its rest on its springs asleep at its first drive step;
// a car driven into it still moves it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brenvik/game/traffic/drive/car_controls.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/vehicle/sim/vehicle_step.hpp"
#include "traffic/drive_cars/city.hpp"

namespace brenvik::game::traffic {
namespace {

using test::City;
using testkit::sim::FloorWithObjects;

struct Parked {
  City& c;
  CarId id;
  TrafficCar& car() { return c.s.cars[*find_car(c.s, id)]; }
  VehicleState& body() { return *std::get<Body>(car().motion).state; }
};

Parked park(City& c, Vec3 at, float heading, std::uint8_t mode) {
  CarSpawnRequest r;
  r.model = "saloon";
  r.position = at;
  r.heading = heading;
  r.order = halt_order;
  r.mode = mode;
  r.kept = 1;
  const CarId id = queue_and_spawn(c.s, r);
  EXPECT_NE(id.value, 0u);
  return {c, id};
}

struct RestCase {
  const char* name;
  std::uint8_t mode;
  float slope;        // of the ground's rise along z from z = 0
  float wheels_down;  // m that the model's wheels sit lower under its origin than the test car's
};

class ParkedRest : public testing::TestWithParam<RestCase> {};

// Parked by a player or a mod (placed) or a mod's vehicle standing (ambient), on flat ground or a
// slope, from the request's height with its wheels in the ground: not one step of its body is
// taken, and it stands where the same body, stepped as a parked car, comes to rest (its height
// above the ground within a centimetre and its tilt within a tenth of a degree; on a slope the
// stepped car creeps, so its place along the ground is not compared there).
TEST_P(ParkedRest, AHaltedCarIsMadeAtItsRestAsleep) {
  const RestCase& k = GetParam();
  City c;
  c.floor = testkit::sim::ramp(k.slope, 200);
  for (WheelPlace& w : c.s.models[0].params.shape.wheels) w.centre.y -= k.wheels_down;
  Parked p = park(c, {4, 30 * k.slope, 30}, 0.4f, k.mode);
  VehicleState settled = p.body();
  for (int i = 0; i < 1200; ++i) vehicle_step(settled, c.floor, stop_input(settled), 1.0f / 120);
  ASSERT_LT(length(settled.velocity), 0.05f);

  c.step();
  // The vehicle step sets prev_position to the position it starts from: a mark left there stays
  // while the car sleeps.
  const Vec3 mark{1e6f, 0, 0};
  p.body().prev_position = mark;
  c.step(10);
  const VehicleState& made = p.body();
  EXPECT_EQ(made.prev_position, mark) << "stepped";
  const auto above_ground = [&](const VehicleState& s) { return s.position.y - k.slope * s.position.z; };
  EXPECT_NEAR(above_ground(made), above_ground(settled), 0.01f)
      << debug_text(made.position) << " settles at " << debug_text(settled.position);
  if (k.slope == 0) {
    EXPECT_LT(distance(made.position, settled.position), 0.01f);
  }
  const Vec3 up = rotate(made.orientation, {0, 1, 0}), settled_up = rotate(settled.orientation, {0, 1, 0});
  EXPECT_LT(std::acos(std::fmin(dot(up, settled_up), 1.0f)), 0.1f * 3.14159265f / 180);
}

INSTANTIATE_TEST_SUITE_P(Grounds, ParkedRest,
                         testing::Values(RestCase{"PlacedOnFlatGround", mode_placed, 0, 0},
                                         RestCase{"AmbientOnFlatGround", mode_ambient, 0, 0},
                                         RestCase{"PlacedWithItsWheelsInTheGround", mode_placed, 0, 0.145f},
                                         RestCase{"PlacedOnASlope", mode_placed, 0.12f, 0.145f},
                                         RestCase{"AmbientOnASlope", mode_ambient, 0.12f, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A car made at its rest and asleep is woken (its body stepped again) and moved by a car driven
// into it.
TEST(ParkedRest, ACarDrivenIntoASleepingCarMovesIt) {
  City c;
  const SegmentId lane = c.long_lanes()[0];
  const SegmentPlace at = segment_point_at(c.graph->segments[lane], 40);
  Parked p = park(c, at.point, std::atan2(at.direction.x, at.direction.z), mode_placed);
  c.step(5);
  const Vec3 before = p.body().position;
  const Vec3 mark{1e6f, 0, 0};
  p.body().prev_position = mark;

  const std::size_t i = c.place(lane, 25, 0);
  make_car_physical(c.s, i);
  DriveInput floor_it;
  floor_it.throttle = 1;
  c.s.cars[i].order = order::Controls{floor_it};
  c.step(600);
  EXPECT_NE(p.body().prev_position, mark) << "never woken";
  EXPECT_GT(flat_distance(p.body().position, before), 0.5f);
}

// A car parked with a lamp post inside its box (on no wall) is not made asleep there, where it
// would stand in the post: its body is stepped.
TEST(ParkedRest, ACarParkedOnAnObjectIsLeftToItsSteps) {
  City c;
  const Vec3 at{4, 0, 30};
  const float heading = 0.4f;
  NearObjectBody lamp;
  lamp.section_number = 3;
  lamp.placed_position = 11;
  lamp.position = at + Vec3{std::sin(heading), 0.1f, std::cos(heading)};
  lamp.model_value = 0.1f;
  const FloorWithObjects world(testkit::sim::flat_floor().triangles(), {lamp}, 2);
  c.input.world = &world;
  Parked p = park(c, at, heading, mode_placed);
  c.step();
  const Vec3 mark{1e6f, 0, 0};
  p.body().prev_position = mark;
  c.step();
  EXPECT_NE(p.body().prev_position, mark) << "made asleep in the post";
}

// A halted car that is not parked (a police car told to halt, a mod's vehicle standing) sleeps
// once still, and a new order to drive wakes it and moves it.
TEST(ParkedRest, ASleepingHaltedCarDrivesOffOnANewOrder) {
  for (const std::uint8_t mode : {mode_police, mode_ambient}) {
    City c;
    Parked p = park(c, {4, 0, 30}, 0.4f, mode);
    c.step(40);
    const Vec3 before = p.body().position;
    const Vec3 mark{1e6f, 0, 0};
    p.body().prev_position = mark;
    c.step(5);
    ASSERT_EQ(p.body().prev_position, mark) << "not asleep, mode " << int{mode};

    DriveInput floor_it;
    floor_it.throttle = 1;
    p.car().order = order::Controls{floor_it};
    c.step(240);
    EXPECT_NE(p.body().prev_position, mark) << "never woken, mode " << int{mode};
    EXPECT_GT(flat_distance(p.body().position, before), 5.0f) << "mode " << int{mode};
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
