#pragma once
// The shared world's record of one player of a bubble, as the bubble's traffic and pedestrian
// ticks take it: the player's car (when in one), the camera, the player block and the player's
// own motion, all in the bubble's frame.

#include <cstdint>
#include <optional>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::sim {

using game::Vec3;

struct FocusCamera {
  std::uint32_t tag = 1;  // bit 0: the eye and the direction are known
  Vec3 eye;
  Vec3 forward;
};

struct FocusItem {
  std::uint32_t in_car = 0;  // 1 when the player is in a car
  Vec3 car_position;
  Vec3 car_motion;
  float car_half_length = 0;
  float car_half_width = 0;
  std::optional<FocusCamera> camera;
  // The body of the player's car, handed on to the traffic step; the shared world holds none.
  game::VehicleState* car = nullptr;
  game::FocusPlayer player;
  std::uint32_t viewer = 0;  // the viewer id the traffic's focus points carry
  Vec3 position;
  Vec3 velocity;
  std::uint8_t flag = 0;

  bool driving() const { return in_car == 1; }
};

}  // namespace brenvik::sim
