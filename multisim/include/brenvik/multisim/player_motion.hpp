#pragma once
// A player's per-tick state as the shared world keeps it: the client's motion without its
// rotation, its positions relative to the frame origin the server passed with it, and the same
// state moved into one bubble's frame (a player view).

#include <cstdint>

#include "brenvik/multisim/frames.hpp"

namespace brenvik::multisim {

struct PlayerMotion {
  std::uint32_t player_id = 0;
  Vec3 position;  // metres in the frame it came with
  Vec3 velocity;  // metres per second
  bool driving = false;
  Vec3 facing;  // the car's facing, while driving
  float half_length = 0, half_width = 0;  // of the player's car, while the server keeps one
  bool has_camera = false;
  Vec3 camera_position;  // metres, same frame as `position`
  Vec3 camera_direction;
  bool has_look = false;
  Vec3 look;  // a direction
  bool flag_b = false;
};

// A player's state in one bubble's frame.
using PlayerView = PlayerMotion;

// Coordinates of a motion beyond this many metres are refused (the wire carries up to about
// 21,475 km, which passes).
inline constexpr float motion_coordinate_limit = 33554432.0f;  // 2^25

// True when every value of the motion is finite and its positions lie within the limit.
bool motion_acceptable(const PlayerMotion& motion);

// The motion seen from a bubble at `bubble_origin`: its positions (the main one always, the
// camera's when present) moved out of `player_origin`'s frame; directions and speeds unchanged.
PlayerView view_in_frame(const PlayerMotion& motion, FrameOrigin player_origin, FrameOrigin bubble_origin);

}  // namespace brenvik::multisim
