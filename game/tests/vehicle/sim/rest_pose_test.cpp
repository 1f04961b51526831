#include "brenvik/game/vehicle/sim/rest_pose.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive_cars/drive_cars.hpp"
#include "brenvik/game/vehicle/sim/vehicle_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace brenvik::game {
namespace {

Quat yaw(float a) { return {0, std::sin(a / 2), 0, std::cos(a / 2)}; }

// A parked car's controls: the handbrake on.
constexpr DriveInput parked{0, 0, 0, 1, 0};

float angle_between(Vec3 a, Vec3 b) { return std::acos(std::fmin(dot(a, b) / (length(a) * length(b)), 1.0f)); }

struct RestCase {
  const char* name;
  float slope;        // rise per metre of z from z = 0
  float heading;      // rad from +z
  float wheels_down;  // m that the wheels sit lower under the model's origin than the test car's:
                      // made with its origin on the ground, the car starts that far in and rises
};

class RestPose : public testing::TestWithParam<RestCase> {};

// A car made at its rest on its springs stands where the same car, made with its model origin on
// the ground and stepped as a parked car until it stands still, comes to rest: its centre of mass
// as high above the ground within a centimetre, its tilt within a tenth of a degree. On a slope
// the held tyres let a car creep (below the traffic's 5 cm/s of a car standing still) and, across
// it, swing its nose downhill, so its place along the ground and its heading are not compared there.
TEST_P(RestPose, AtTheRestThatItsStepsSettleTo) {
  const RestCase& k = GetParam();
  const auto ground = testkit::sim::ramp(k.slope, 200);
  VehicleParams p = test::test_car_params();
  for (WheelPlace& w : p.shape.wheels) w.centre.y -= k.wheels_down;
  const Vec3 origin{0, k.slope * 100, 100};
  const Quat q = yaw(k.heading);
  const VehicleState made = new_vehicle_state(p, origin + rotate(q, {p.centre_x, p.cog_height, p.cog_z}), q, {});

  VehicleState settled = made;
  for (int i = 0; i < 1200; ++i) vehicle_step(settled, ground, parked, 1.0f / 120);
  using traffic::still_speed;
  ASSERT_LT(length(settled.velocity), still_speed);
  ASSERT_LT(length(settled.angular_velocity), still_speed);
  const auto above_ground = [&](const VehicleState& s) { return s.position.y - k.slope * s.position.z; };

  VehicleState at_rest = made;
  ASSERT_TRUE(settle_on_springs(at_rest, ground));
  EXPECT_NEAR(above_ground(at_rest), above_ground(settled), 0.01f)
      << debug_text(at_rest.position) << " settles at " << debug_text(settled.position);
  if (k.slope == 0) EXPECT_LT(distance(at_rest.position, settled.position), 0.01f);
  const float tenth_degree = 0.1f * 3.14159265f / 180;
  const auto turn = [&](Vec3 axis) { return angle_between(rotate(at_rest.orientation, axis), rotate(settled.orientation, axis)); };
  EXPECT_LT(turn({0, 1, 0}), tenth_degree);
  if (k.slope == 0) EXPECT_LT(turn({0, 0, 1}), tenth_degree);
  EXPECT_EQ(at_rest.velocity, Vec3{});
  EXPECT_EQ(at_rest.prev_position, at_rest.position);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(at_rest.wheel_states[i].grounded, 1) << i;
    EXPECT_NEAR(at_rest.wheel_states[i].load, settled.wheel_states[i].load, 0.01f * p.mass * 9.81f) << i;
  }
  // Stepped from there, it stands still at once.
  VehicleState stepped = at_rest;
  for (int i = 0; i < 120; ++i) {
    vehicle_step(stepped, ground, parked, 1.0f / 120);
    ASSERT_LT(length(stepped.velocity), still_speed) << i;
    ASSERT_LT(length(stepped.angular_velocity), still_speed) << i;
  }
  EXPECT_NEAR(above_ground(stepped), above_ground(at_rest), 0.002f);
}

INSTANTIATE_TEST_SUITE_P(Grounds, RestPose,
                         testing::Values(RestCase{"Flat", 0, 0.3f, 0}, RestCase{"FlatWheelsHigh", 0, 0.3f, 0.145f},
                                         RestCase{"UpASlope", 0.12f, 0, 0.145f},
                                         RestCase{"AcrossASlope", 0.12f, 1.2f, 0.145f},
                                         RestCase{"DownASlope", 0.12f, 3.14159265f, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RestPose, ACarOverNoGroundIsLeftAsItIs) {
  const auto ground = testkit::sim::flat_floor();
  const VehicleParams p = test::test_car_params();
  VehicleState s = new_vehicle_state(p, {0, 30, 0}, {}, {});
  const VehicleState before = s;
  EXPECT_FALSE(settle_on_springs(s, ground));
  EXPECT_EQ(s.position, before.position);
  EXPECT_EQ(s.orientation, before.orientation);
}

// A car made half in a barrier is left to the steps that push it out: made asleep there it would
// stay in it.
TEST(RestPose, ACarInABarrierIsLeftToItsSteps) {
  const auto ground = testkit::sim::wall(5, 10, true);
  const VehicleParams p = test::test_car_params();
  for (const float x : {0.0f, 4.5f}) {
    VehicleState s = new_vehicle_state(p, Vec3{x, 0, 0} + Vec3{p.centre_x, p.cog_height, p.cog_z}, {}, {});
    const Vec3 made = s.position;
    EXPECT_EQ(settle_on_springs(s, ground), x < 1) << x;
    if (x > 1) EXPECT_EQ(s.position, made);
  }
}

}  // namespace
}  // namespace brenvik::game
