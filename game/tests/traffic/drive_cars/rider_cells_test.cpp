// The rider step finds the cars near each rider through the driving step's cells; asked without
// them it looks at every car. On busy streets with physical cars among the kinematic ones, the
// two must move the riders alike.
#include <gtest/gtest.h>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/game/traffic/riders/rider_step.hpp"
#include "traffic/drive_cars/city.hpp"

namespace brenvik::game::traffic {
namespace {

// Cars at four places on every long lane, the first of every fifth lane physical and pushed on;
// riders behind and among them on every second lane, at speeds from a walk to a sprint.
void fill(test::City& c, bool with_cars) {
  RiderSettings rs;
  rs.half_length = 0.9f, rs.wheel_radius = 0.34f, rs.wheelbase = 1.05f, rs.gear_ratio = 2.5f;
  c.s.rider_settings = rs;
  const auto lanes = c.long_lanes();
  for (std::size_t k = 0; k < lanes.size() && with_cars; ++k) {
    const std::size_t first = c.place(lanes[k], 12, k % 3 == 0 ? 0.0f : 6.0f);
    for (const float along : {28.0f, 45.0f, 58.0f}) c.place(lanes[k], along, k % 2 == 0 ? 0.0f : 9.0f);
    if (k % 5 != 0) continue;
    make_car_physical(c.s, first);
    push_car(c.s, c.s.cars[first].id, {0, 0.4f, 1.5f}, car_forward(c.s.cars[first]) * 9000.0f, 1);
  }
  for (std::size_t k = 0; k < lanes.size(); k += 2) {
    TrafficRider rider;
    rider.id = static_cast<std::uint32_t>(200 + k);
    rider.path = {lanes[k]};
    rider.s = 2.0f + static_cast<float>(k % 4) * 9;
    rider.desired_speed = 3.0f + static_cast<float>(k % 5) * 2;
    rider.v = rider.desired_speed / 2;
    rider.direction = {0, 0, 1};
    c.s.riders.push_back(rider);
  }
}

// One rider step beside the driving step's, with the cells or without.
void extra_rider_step(test::City& c, bool cells) {
  c.scratch.cells.build(c.s.cars);
  build_junction_marks(*c.graph, c.s.cars, c.s.riders, c.scratch.marks);
  rider_step(c.s, c.input, c.scratch.marks, cells ? &c.scratch.cells : nullptr);
}

TEST(RiderStepCells, MoveTheRidersAsAWalkOfEveryCarDoes) {
  test::City with_cells, walked, alone;
  fill(with_cells, true);
  fill(walked, true);
  fill(alone, false);
  ASSERT_GT(with_cells.s.riders.size(), 10u);
  ASSERT_GT(with_cells.s.cars.size(), 4 * with_cells.s.riders.size());
  for (int step = 0; step < 400; ++step) {
    with_cells.step();
    walked.step();
    extra_rider_step(with_cells, true);
    extra_rider_step(walked, false);
    ASSERT_EQ(with_cells.s.riders, walked.s.riders) << step;
    alone.step();
    extra_rider_step(alone, false);
  }
  ASSERT_EQ(with_cells.s.cars.size(), walked.s.cars.size());
  for (std::size_t i = 0; i < with_cells.s.cars.size(); ++i)
    EXPECT_EQ(car_position(with_cells.s.cars[i]), car_position(walked.s.cars[i])) << i;
  // The cars did change the riders' way: without them the riders ride otherwise.
  ASSERT_EQ(with_cells.s.riders.size(), alone.s.riders.size());
  int changed = 0;
  for (std::size_t i = 0; i < alone.s.riders.size(); ++i) changed += with_cells.s.riders[i] != alone.s.riders[i];
  EXPECT_GT(changed, 3);
}

}  // namespace
}  // namespace brenvik::game::traffic
