#pragma once
// How the obstacles in the strip ahead steer a footway walker: one obstacle at a time by the
// rule itself, and a run of obstacles at once in the same order with the same results, to the bit.

#include <cstddef>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

// What steers a walker so far in step 6: the lateral target, the speed cap, and whether a player
// bumped or blocks it.
struct Steering {
  float cap = 0;
  float target = 0;
  bool bumped = false;
  bool blocked = false;
};

// What the rule reads of the walker: its lateral offset and direction on the lane, its pace, the
// room on either side (lo to hi) and its way along (the lane tangent ahead, by direction).
struct StripWalker {
  float lat = 0, dir = 1, pace = 0, lo = 0, hi = 0;
  Vec3 along;
};

// One obstacle in the strip, `ahead` and `side` of the walker, moving at `vel` with horizontal
// speed o_speed (read only when it goes the walker's way): fall in behind at its speed when it
// goes that way no slower than 0.8 of the cap, or else pass it on the free side.
void steer_past(const StripWalker& w, Steering& st, float ahead, float side, const Vec3& vel, float o_speed,
                float radius);

// Pedestrians in the strip (radius 0.3 m), in order: where each stands ahead and aside, and its
// velocity with its horizontal speed (together, as the ped grid keeps a motion).
struct StripObstacles {
  static constexpr std::size_t size = 64;
  static constexpr float radius = 0.3f;
  struct Motion {
    float vx, vy, vz, speed;
  };
  alignas(16) float ahead[size], side[size];
  alignas(16) Motion motion[size];
};

// steer_past for each of the first n (at most StripObstacles::size) obstacles in turn, each with
// its speed when it goes along the walker's way (dot(vel, along) >= 0.2) and 0 otherwise. The
// lanes from n to the next multiple of four are overwritten.
void steer_past_each(const StripWalker& w, Steering& st, StripObstacles& obstacles, std::size_t n);
// Whether steer_past_each may judge the obstacles eight at a time where the processor can (the
// default) rather than four: the two steer alike to the bit (tests hold them equal).
void allow_wide_strip_steering(bool allowed);
// Whether steer_past_each now judges the obstacles eight at a time.
bool wide_strip_steering();

}  // namespace brenvik::game
