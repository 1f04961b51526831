#pragma once
// Straight and bent routes, a fleeing car's body and its plan for the fleeing-car tests.

#include <cmath>
#include <vector>

#include "brenvik/game/traffic/brenviks/flee_step.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace brenvik::game::traffic::test {

inline constexpr float half_width = 0.9f, half_length = 2.2f;

// A straight route along +z from z0 to z0 + length in 25 m pieces.
inline std::vector<Vec3> straight_route(float length = 100, float z0 = 0) {
  std::vector<Vec3> points;
  for (float z = 0; z <= length + 1e-3f; z += 25) points.push_back({0, 0, z0 + z});
  return points;
}

// A body whose reference point is `at`, facing +z (or `yaw` radians towards +x), moving at
// `speed` along its heading.
inline VehicleState body_at(Vec3 at, float speed, float yaw = 0) {
  const VehicleParams params = game::test::test_car_params();
  const Quat q{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
  const Vec3 offset{params.centre_x, params.cog_height, params.cog_z};
  const Vec3 forward{std::sin(yaw), 0, std::cos(yaw)};
  VehicleState body = new_vehicle_state(params, at + rotate(q, offset), q, forward * speed);
  body.velocity = forward * speed;
  return body;
}

inline RoutePlan plan_of_mode(std::uint8_t mode) {
  RoutePlan plan;
  plan.mode = mode;
  return plan;
}

inline float look_ahead_of(float speed) { return std::max(0.8f * std::abs(speed) + 4, 5.0f); }

}  // namespace brenvik::game::traffic::test
