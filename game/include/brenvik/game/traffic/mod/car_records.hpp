#pragma once
// The per-car records other passes read: the car states of the rider and contact passes, the
// swerves away from the player's car and the obstacles a step is handed.

#include <cstdint>

#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::traffic {

// A car as the rider and contact passes see it.
struct CarStateRecord {
  Vec3 position;
  Vec3 forward;  // the car's +z
  Vec3 velocity;
  float half_length = 0;  // max(max z, -min z)
  float half_width = 0;
  bool operator==(const CarStateRecord&) const = default;
};

// A car stepping aside from the player's car.
struct SwerveRecord {
  CarId car;
  float target = 0;  // lateral offset, [-1.5, 1.5]
  float hold = 0.6f;
  float age = 0;
  float delay = 0;
  bool operator==(const SwerveRecord&) const = default;
};

// Obstacle kinds: 0 a vehicle, 1 the chase target (a player on foot), 3 a rider (the step's
// own), 4 an obstacle that cars pass by shifting sideways.
struct Obstacle {
  Vec3 position;
  Vec3 velocity;
  float half_length = 0;
  float half_width = 0;
  std::uint8_t kind = 0;
  bool operator==(const Obstacle&) const = default;
};

}  // namespace brenvik::game::traffic
