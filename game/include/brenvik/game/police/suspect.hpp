#pragma once
// The player as his police see him, and the view the police test their cars and spawn points
// against.

#include <cstdint>
#include <optional>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

// The player's car as the radio describes it.
struct SuspectVehicle {
  std::uint32_t model = 0;
  std::uint32_t group = 0;
  bool operator==(const SuspectVehicle&) const = default;
};

// The player as the police see him.
struct Suspect {
  std::optional<SuspectVehicle> vehicle;  // none on foot
  float health = 100.0f;
  float car_model_value = 0;  // 0 on foot
  bool in_car = false;
  bool threat = false;        // on foot: does something that makes the police act
  bool police_car = false;    // drives a police model
  bool hidden = false;        // the police ignore him this tick
  Vec3 position;
  Vec3 velocity;
  Vec3 heading{0, 0, 1};  // horizontal, unit length
  bool targetable = false;
  bool watched = false;
  bool operator==(const Suspect&) const = default;
};

struct PoliceCamera {
  Vec3 position;
  Vec3 direction;
  bool operator==(const PoliceCamera&) const = default;
};

}  // namespace brenvik::game
