/*
 * Builds a vehicle's starting state, with wheel spin and gear already matched to its forward
 * speed.
 */
#include <cmath>
#include <numbers>

#include "brenvik/game/vehicle/car/state.hpp"

namespace brenvik::game {

VehicleState new_vehicle_state(const VehicleParams& params, const Vec3& position, const Quat& orientation,
                               const Vec3& velocity) {
  VehicleState s;
  s.params = params;
  for (int i = 0; i < 4; ++i) s.base_radius[i] = params.shape.wheels[i].radius;
  s.orientation = s.prev_orientation = orientation;
  s.position = s.prev_position = position;
  s.velocity = velocity;
  s.engine_rpm = params.idle_rpm;
  const float forward_speed = dot(velocity, rotate(orientation, {0, 0, 1}));
  for (int i = 0; i < 4; ++i) {
    s.wheel_states[i].suspension_length = params.suspension_rest;
    // The spin of a wheel that rolls without slipping; each wheel radius must be non-zero.
    s.wheel_states[i].spin = forward_speed / s.base_radius[i];
  }
  // The gearbox reads the rear left wheel's speed.
  const int n = static_cast<int>(params.gear_ratios.size());
  s.gear = 1;
  if (forward_speed > 1) {
    const float wheel = forward_speed / s.base_radius[2] * 60 / (2 * std::numbers::pi_v<float>);
    s.gear = n;
    // Picks the lowest gear that keeps the revs within 80 percent of the maximum, or the top gear
    // if none does. At 20 m/s a 0.3 m wheel turns at 637 rpm, so a 6000 rpm engine allows ratios
    // up to about 7.5.
    for (int g = 1; g <= n; ++g)
      if (params.gear_ratios[g - 1] * wheel <= 0.8f * params.max_rpm) {
        s.gear = g;
        break;
      }
  }
  return s;
}

}  // namespace brenvik::game
