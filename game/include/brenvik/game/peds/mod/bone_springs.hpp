#pragma once
// Twelve damped springs per pedestrian pose: a shove gives a spring an offset or a velocity and
// the springs swing back to rest on their own, integrated at a fixed 120 Hz whatever the tick.

#include <array>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

inline constexpr int bone_spring_count = 12;

struct BoneSprings {
  std::array<Vec3, bone_spring_count> offsets{};
  std::array<Vec3, bone_spring_count> velocities{};  // per second
  float elapsed = 0;      // s; every dt given to spring_step
  float accumulator = 0;  // s not yet integrated, below one substep after a step
};

// True when any offset or velocity component is not exactly zero (NaN counts as not zero).
bool spring_active(const BoneSprings& springs);
// Advances the springs by dt; a dt that is not a finite number above 0 changes nothing.
void spring_step(BoneSprings& springs, float dt);

}  // namespace brenvik::game
