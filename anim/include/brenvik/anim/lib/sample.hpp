#pragma once
// Sampling a clip into a pose: the frame pair at a time (wrapped or held), nlerp of the joint
// keys, the heading on the root joint and the root translation added to the rest translation.

#include <cstdint>

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/assets/anim/clip.hpp"

namespace brenvik::anim {

using assets::Clip;

// A stored root entry is the frame's movement in x and z and the root's height over its rest in
// y. The sample is added to the rest translation, so `HeightOnly` suits any clip, while `Full`
// suits only a clip_in_place copy (whose x and z are offsets rather than movement).
enum class RootMode : std::uint8_t {
  Full = 0,        // heading and the whole root translation
  HeightOnly = 1,  // no heading; the root translation keeps only its height
  Off = 2,         // neither
};

struct FramePair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  float fraction = 0.0f;
};

// The two frames around `time` and the fraction between them. Wrapping, the period is
// frames - 1 + loop flag; clamped, the last frame holds. A time that is not a number, or whose
// frame position is not finite, counts as 0.
FramePair clip_frame_pair(const Clip& clip, float time, bool wrap);

// Writes the clip's rotations (and root translation) at `time` into `pose`, which must hold one
// entry per joint. Tracks of joints outside the skeleton, keyless tracks and non-finite keys
// leave their joint untouched; a non-finite root sample leaves the root translation and a
// non-finite heading counts as none. Allocates nothing.
void sample_clip(const Clip& clip, const Skeleton& skeleton, float time, bool wrap, RootMode root_mode, float weight,
                 Pose& pose);

}  // namespace brenvik::anim
