#pragma once
// Two clip utilities of locomotion set-up: the ground speed of a clip measured at its planted
// foot, and a copy of a clip whose root track is made drift-free and zero-mean in the ground plane.

#include <cstdint>

#include "brenvik/anim/lib/sample.hpp"

namespace brenvik::anim {

struct FootSpeed {
  float forward = 0.0f;   // median z speed, skeleton units per second
  float sideways = 0.0f;  // median x speed
};

// Per frame step, the speed of the foot that was lower in the previous frame; the upper medians.
// (0, 0) for a clip of fewer than 3 frames. The feet must be joints of the skeleton.
FootSpeed clip_foot_speed(const Clip& clip, const Skeleton& skeleton, std::uint32_t left_foot,
                          std::uint32_t right_foot);

// A deep copy whose root translation track is made drift-free and zero-mean in x and z (each
// entry's x and z are the frame's movement): t_0 = 0, t_k = t_{k-1} + (s_k - mean s), then the
// mean of t subtracted. y, the root's height over its rest, is kept.
Clip clip_in_place(const Clip& clip);

}  // namespace brenvik::anim
