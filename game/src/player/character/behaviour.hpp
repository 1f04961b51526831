#pragma once
// The behaviour layer of the character step: actions, cover and idle lean, called from the step.

#include "brenvik/game/player/character.hpp"

namespace brenvik::game::behaviour {

// The stick's direction in the world and whether it has one (step 6.4 before wall removal).
struct Desired {
  Vec3 direction;
  bool present = false;
};
Desired desired_direction(const CharacterControls& controls);

// Idle lean, take-cover and dodge requests, cover modes, trigger events and the running action.
void update(CharacterState& s, const CharacterControls& c, const FrameCollision& collision, float dt);

void leave_cover(CharacterState& s);

// After the sub-step's wall collisions: keeps a character in cover from sliding past the end of
// its wall, re-anchors the wall and finds its ends.
void probe_cover_edges(CharacterState& s, const FrameCollision& collision, const Vec3& p0, Vec3& p);

// The facing target and smoothing constant of the sub-step, or none to keep the facing.
struct FacingTarget {
  float yaw = 0;
  float smoothing = 0;
};
std::optional<FacingTarget> facing_target(const CharacterState& s, const CharacterControls& c, const Desired& d,
                                          bool has_desired);

bool idle_leaning(const CharacterState& s);

}  // namespace brenvik::game::behaviour
