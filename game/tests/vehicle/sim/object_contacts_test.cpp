/*
 * Drives the full vehicle step against placed objects on a flat floor: a thin post hit head-on and
 * a wide box top landed on. Both tests build a car, advance it in steps of 1/120 s and read the
 * outcome from the vehicle state, which carries recorded hits and contact flags from one step to
 * the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/vehicle/sim/vehicle_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::FloorWithObjects;

constexpr float dt = 1.0f / 120;

VehicleState car_at(Vec3 origin, float forward_speed) {
  // The state's position is the centre of gravity, so the offset lets callers give the model's
  // origin instead.
  const VehicleParams p = test::test_car_params();
  return new_vehicle_state(p, origin + Vec3{p.centre_x, p.cog_height, p.cog_z}, {}, {0, 0, forward_speed});
}

TEST(VehicleObjectContacts, APostStopsTheCarAndIsRecordedOnce) {
  NearObjectBody lamp;
  lamp.section_number = 3;
  lamp.placed_position = 11;
  lamp.kind_byte = 0;
  lamp.position = {0.3f, 0.1f, 6};
  lamp.model_value = 0.1f;
  const FloorWithObjects frame(testkit::sim::flat_floor().triangles(), {lamp}, 2);
  VehicleState s = car_at({}, 10);
  // One second at 10 m/s would carry the car well past the post at z = 6; contact lasting several
  // steps must still leave a single hit.
  for (int i = 0; i < 120; ++i) vehicle_step(s, frame, {}, dt);
  ASSERT_EQ(s.object_hits.size(), 1u);
  const ObjectHit& hit = s.object_hits[0];
  EXPECT_EQ(hit.section_number, 3u);
  EXPECT_EQ(hit.placed_position, 11u);
  EXPECT_EQ(hit.hard, 1);  // 10 m/s against an object without a strength byte
  EXPECT_NEAR(hit.velocity.z, 10, 1);
  EXPECT_EQ(s.impact_recorded, 1u);
  EXPECT_NEAR(s.impact.closing_speed, 10, 1);
  const float nose = s.position.z + (s.params.shape.bounds_max.z - s.params.cog_z) * 0.97f;
  EXPECT_LT(nose, 6 - 0.1f);
  EXPECT_LT(s.velocity.z, 1.5f);
}

TEST(VehicleObjectContacts, LandingOnABoxTopCapsTheHorizontalSpeed) {
  NearObjectBody deck;
  deck.has_box = 1;
  deck.box = {20, 0, 0, 0, 0, 0.3f, 0, 0, 0, 0, 20, 0, 0, 0.15f, 0, 1};
  deck.kind_byte = 4;
  deck.position = {0, 0.15f, 0};
  deck.model_value = 10;
  const FloorWithObjects frame(testkit::sim::flat_floor().triangles(), {deck}, 2);
  VehicleState s = car_at({0, 0.35f, 0}, 25);
  vehicle_step(s, frame, {}, dt);  // in the air: the box tops count from the next step
  EXPECT_EQ(s.on_top, 0);
  EXPECT_GE(s.clearance, 0.405f);
  vehicle_step(s, frame, {}, dt);
  EXPECT_EQ(s.on_top, 1);
  EXPECT_LE(std::hypot(s.velocity.x, s.velocity.z), 19.5841f);
  // The lower bound shows that the speed was capped, from 25 to just under 19.59 m/s, and not lost
  // in a collision.
  EXPECT_GT(std::hypot(s.velocity.x, s.velocity.z), 19.5f);
}

}  // namespace
}  // namespace brenvik::game
