#include "brenvik/game/traffic/drive/car_controls.hpp"

#include <cmath>

#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {

DriveInput stop_input(const VehicleState& vehicle) {
  const float forward_speed = dot(rotate(vehicle.orientation, Vec3{0, 0, 1}), vehicle.velocity);
  const float g = std::fabs(forward_speed) > 0.5f ? 1.0f : 0.0f;
  DriveInput input;
  if (vehicle.gear < 0) input.throttle = g;  // the gear is the signed drive direction
  else input.brake_pedal = g;
  input.steer = 0;
  input.handbrake = 1;
  input.smooth_steering = 0;
  return input;
}

}  // namespace brenvik::game::traffic
