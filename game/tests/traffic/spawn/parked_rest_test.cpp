// A halted car made as a body is put at its rest on its springs asleep at its first drive step;
// a car driven into it still moves it.
#include <gtest/gtest.h>

#include <cmath>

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

class ParkedRest : public testing::TestWithParam<std::uint8_t> {};

// Parked by a player or a mod (placed) or a mod's vehicle standing (ambient): not one step of its
// body is taken, and it stands where the same body, stepped as a parked car, comes to rest.
TEST_P(ParkedRest, AHaltedCarIsMadeAtItsRestAsleep) {
  City c;
  Parked p = park(c, {4, 0, 30}, 0.4f, GetParam());
  VehicleState settled = p.body();
  for (int i = 0; i < 1200; ++i) vehicle_step(settled, c.floor, stop_input(settled), 1.0f / 120);
  ASSERT_LT(length(settled.velocity), 0.05f);

  c.step();
  // The vehicle step sets prev_position to the position it starts from: a mark left there stays
  // while the car sleeps.
  const Vec3 mark{1e6f, 0, 0};
  p.body().prev_position = mark;
  c.step(10);
  EXPECT_EQ(p.body().prev_position, mark) << "stepped";
  EXPECT_LT(distance(p.body().position, settled.position), 0.01f)
      << debug_text(p.body().position) << " settles at " << debug_text(settled.position);
}

INSTANTIATE_TEST_SUITE_P(Modes, ParkedRest, testing::Values(mode_placed, mode_ambient),
                         [](const auto& info) { return info.param == mode_placed ? "Placed" : "Ambient"; });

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

}  // namespace
}  // namespace brenvik::game::traffic
