#pragma once
// What the simulation hands to one traffic step, borrowed for its duration.

#include <cstdint>
#include <span>

#include "brenvik/game/focus/focus_point.hpp"
#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game::traffic {

struct TrafficStepInput {
  const FrameCollision* world = nullptr;
  std::span<const Obstacle> obstacles;
  std::span<const FocusPoint> focus_others;
  // None in the simulation's own traffic tick; the contact passes push it when it meets traffic.
  VehicleState* player_car = nullptr;
  Vec3 focus_position;
  std::uint32_t focus_view = 0;
  Vec3 focus_eye;
  Vec3 focus_look;
  std::uint8_t player_alert = 0;
  std::uint8_t left_hand_drive = 0;  // the mod set's drive side, which the simulation reads
};

}  // namespace brenvik::game::traffic
