#pragma once
// A pedestrian reduced to what posing needs: the clip kind it shows and where, how fast and how
// far into its activity it is.

#include <array>
#include <cstdint>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/sim/locomotion_clips/locomotion_clips.hpp"

namespace brenvik::game {
struct Ped;
}

namespace brenvik::sim {

// Mode 0 on foot, 1 riding a bicycle (the six values are the ride's), 2 neither.
struct PedMount {
  std::uint32_t mode = 0;
  std::array<float, 6> values{};
  bool operator==(const PedMount&) const = default;
};

struct PedAnimState {
  PedClipKind kind;
  std::uint64_t model = 0;  // index into the pedestrian state's models
  PedMount mount = {};
  std::uint32_t id = 0;
  game::Vec3 position = {};  // frame coordinates, metres, at the feet
  float heading = 0.0f;     // radians about the vertical axis
  float state_time = 0.0f;  // seconds into the activity; a car clip's own time when out of a car
  float speed = 0.0f;       // horizontal, m/s
  float gait_time = 0.0f;   // metres walked: drives the walk cycle
  bool operator==(const PedAnimState&) const = default;
};

// The clip kind of an activity, with the pedestrian's fear and activity timer.
PedClipKind ped_clip_kind(const game::Ped& ped);

PedAnimState ped_anim_state(const game::Ped& ped);

// Falling, down, getting up or dead.
bool is_lying_kind(const PedClipKind& kind);

}  // namespace brenvik::sim
