/*
 * Turns a car's state into pedals and steering, either to stop or to head for a point.
 * steer_to_point works in the car's own frame: it takes the arc through the target, limits the
 * wheel angle by speed and grip, then picks a pedal from the speed error.
 */
#include "brenvik/game/traffic/drive/car_controls.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {

DriveInput stop_input(const VehicleState& vehicle) {
  const float forward_speed = dot(rotate(vehicle.orientation, Vec3{0, 0, 1}), vehicle.velocity);
  // Up to 0.5 the handbrake holds alone, so no pedal pushes a nearly standing car.
  const float g = std::fabs(forward_speed) > 0.5f ? 1.0f : 0.0f;
  DriveInput input;
  if (vehicle.gear < 0) input.throttle = g;  // the gear is the signed drive direction
  else input.brake_pedal = g;
  input.steer = 0;
  input.handbrake = 1;
  input.smooth_steering = 0;
  return input;
}

DriveInput steer_to_point(const VehicleState& vehicle, const Vec3& target, float target_speed, float acceleration) {
  const Quat q = vehicle.orientation;
  const Vec3 o = rotate(conjugate(q), target - body_origin(vehicle));
  const float alpha = std::atan2(o.x, core::fmax(o.z, 0.1f));
  const float distance = core::fmax(length(o), 2.0f);
  const auto& w = vehicle.params.shape.wheels;
  const float base = core::fmax(std::fabs((w[0].centre.z + w[1].centre.z - w[2].centre.z - w[3].centre.z) / 2), 1.5f);
  const float v = dot(body_forward(vehicle), vehicle.velocity);
  const float j = core::fmax(std::fabs(v), 1.0f);
  const float limit = core::fmax(
      std::atan(vehicle.params.tyre_grip * base * 9.81f / (j * j)) + vehicle.params.slip_angle_peak, 0.0f);
  // Pure pursuit: base 2.5, alpha 30 degrees and distance 10 give atan(0.25), about 14 degrees.
  const float wanted = std::atan(base * 2 * std::sin(alpha) / distance);
  const float lock = vehicle.params.max_steer_angle;
  DriveInput input;
  input.steer = lock > 0 ? core::fclamp(-core::fclamp(wanted, -limit, limit) / lock, -1.0f, 1.0f) : 0.0f;
  if (target_speed < 0.3f && std::fabs(v) < 0.5f) {
    input.handbrake = 1;
    return input;
  }
  // Errors from -0.3 to 0 set neither pedal; with acceleration 3, e = 1 gives throttle 0.45 and e
  // = -1 gives brake 0.5.
  const float e = target_speed - v;
  if (e > 0)
    input.throttle = core::fmin(1.0f, core::fmax(0.5f, acceleration / 3)) * core::fmin(1.0f, 0.35f * e + 0.1f);
  else if (e < -0.3f)
    input.brake_pedal = core::fmin(1.0f, -0.5f * e);
  return input;
}

}  // namespace brenvik::game::traffic
