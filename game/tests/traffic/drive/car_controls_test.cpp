#include "brenvik/game/traffic/drive/car_controls.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::game::traffic {
namespace {

TEST(StopInput, BrakesWithThePedalOfTheDriveDirectionAboveHalfAMetreASecond) {
  struct Case {
    const char* name;
    float speed;  // along the car's axis
    std::int32_t gear;
    float yaw;  // radians about +y
    DriveInput expected;
  };
  const float half_turn = 3.14159265f;
  for (const Case c : {Case{"forward", 10, 2, 0, {0, 1, 0, 1, 0}},
                       Case{"at 0.4 m/s", 0.4f, 1, 0, {0, 0, 0, 1, 0}},
                       Case{"rolling back in reverse", -3, -1, 0, {1, 0, 0, 1, 0}},
                       Case{"rolling back in a forward gear", -3, 1, 0, {0, 1, 0, 1, 0}},
                       Case{"turned round", 6, 1, half_turn, {0, 1, 0, 1, 0}},
                       Case{"moving sideways only", 0, 1, half_turn / 2, {0, 0, 0, 1, 0}}}) {
    VehicleState v;
    v.gear = c.gear;
    v.orientation = Quat{0, std::sin(c.yaw / 2), 0, std::cos(c.yaw / 2)};
    // The car's axis turned by the yaw is (sin yaw, 0, cos yaw); sideways motion adds nothing.
    v.velocity = Vec3{std::sin(c.yaw), 0, std::cos(c.yaw)} * c.speed + Vec3{std::cos(c.yaw), 0, -std::sin(c.yaw)} * 5.0f;
    EXPECT_EQ(stop_input(v), c.expected) << c.name;
  }
}

// A car at the origin facing +z, wheels 2.6 m apart, grip 1.2, peak slip 0.1, lock 0.6.
VehicleState steering_car(float forward_speed) {
  VehicleState v;
  auto& w = v.params.shape.wheels;
  w[0].centre = {0.8f, 0.3f, 1.3f};
  w[1].centre = {-0.8f, 0.3f, 1.3f};
  w[2].centre = {0.8f, 0.3f, -1.3f};
  w[3].centre = {-0.8f, 0.3f, -1.3f};
  v.params.tyre_grip = 1.2f;
  v.params.slip_angle_peak = 0.1f;
  v.params.max_steer_angle = 0.6f;
  v.params.cog_z = 0.2f;
  v.position = {0, 0, 0.2f};  // the body origin at (0, 0, 0)
  v.velocity = {0, 0, forward_speed};
  return v;
}

TEST(SteerToPoint, SteersAlongTheArcThroughTheTargetWithinTheGripLimit) {
  struct Case {
    const char* name;
    Vec3 target;
    float speed;
    float steer;
  };
  const float base = 2.6f;
  // Slow: the grip limit atan(1.2 x 2.6 x 9.81 / 1) + 0.1 is wide open.
  const float left_10 = -std::atan(base * 2 * std::sin(std::atan2(3.0f, 10.0f)) / std::hypot(3.0f, 10.0f)) / 0.6f;
  // Fast (20 m/s): the limit is atan(1.2 x 2.6 x 9.81 / 400) + 0.1.
  // A target behind the car (o.z <= 0) is taken at o.z = 0.1 for the angle, its own distance.
  const float behind = -std::atan(base * 2 * std::sin(std::atan2(-1.0f, 0.1f)) / std::hypot(1.0f, 10.0f)) / 0.6f;
  const float fast_limit = std::atan(1.2f * base * 9.81f / 400) + 0.1f;
  const std::vector<Case> cases = {
      {"straight ahead", {0, 0, 30}, 1, 0},
      {"to the left (+x)", {3, 0, 10}, 1, left_10},
      {"to the right", {-3, 0, 10}, 1, -left_10},
      {"behind: as if 0.1 m ahead", {-1, 0, -10}, 1, behind},
      {"fast and sharp: held at the grip limit", {5, 0, 5}, 20, -fast_limit / 0.6f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(steer_to_point(steering_car(c.speed), c.target, 10, 2).steer, c.steer, 1e-4f) << c.name;
}

TEST(SteerToPoint, PedalsTowardsTheTargetSpeed) {
  struct Case {
    const char* name;
    float speed, target, acc;
    DriveInput expected;
  };
  const std::vector<Case> cases = {
      {"held at rest", 0.2f, 0.1f, 2, {0, 0, 0, 1, 0}},
      {"pulling away gently", 0, 2, 1.5f, {0.5f * (0.35f * 2 + 0.1f), 0, 0, 0, 0}},
      {"pulling away hard", 0, 10, 6, {1, 0, 0, 0, 0}},
      {"a little too fast: coasting", 10.2f, 10, 2, {0, 0, 0, 0, 0}},
      {"too fast: braking", 14, 10, 2, {0, 1, 0, 0, 0}},
      {"slightly too fast: light braking", 11, 10, 2, {0, 0.5f, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const DriveInput in = steer_to_point(steering_car(c.speed), {0, 0, 50}, c.target, c.acc);
    EXPECT_NEAR(in.throttle, c.expected.throttle, 1e-5f) << c.name;
    EXPECT_NEAR(in.brake_pedal, c.expected.brake_pedal, 1e-5f) << c.name;
    EXPECT_EQ(in.handbrake, c.expected.handbrake) << c.name;
    EXPECT_EQ(in.steer, 0.0f) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
