#pragma once
// The controls of one physics car for one step, as the vehicle step reads them.

#include <cstdint>

namespace brenvik::game::traffic {

struct DriveInput {
  float throttle = 0;  // 0..1
  float brake = 0;     // 0..1
  float steer = 0;     // -1..1
  float handbrake = 0; // 0..1; 1.0 holds the car
  std::uint8_t smooth_steering = 0;
  bool operator==(const DriveInput&) const = default;
};

}  // namespace brenvik::game::traffic
