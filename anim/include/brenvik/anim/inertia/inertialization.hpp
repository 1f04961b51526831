#pragma once
// Inertialization: at a switch of animation source, the per-joint offset from the last pose
// shown to the first new pose, added on top of every new pose and faded out from the root
// outward over a fraction of a second.

#include <vector>

#include "brenvik/anim/lib/pose.hpp"

namespace brenvik::anim {

struct Inertialization {
  std::vector<Quat> rotation_offsets;     // per joint, takes the new local rotation to the old
  std::vector<Vec3> translation_offsets;  // per joint, old minus new local translation
  std::vector<float> progress;            // per joint: 0.1 at capture, 1 when faded
  float elapsed = 0.0f;                   // seconds since the capture
  bool active = false;
};

// Records fresh offsets between the old and the new pose; poses of different sizes end the record.
// A joint with a non-finite rotation or translation gets no offset.
void capture_inertialization(Inertialization& record, const Pose& old_pose, const Pose& new_pose);
// Fades the offsets in substeps of at most 1/60 s; a limb joint waits until its parent has
// faded past 0.2. Ends the record once all have faded to 0.999 or after 2 s.
void advance_inertialization(Inertialization& record, const Skeleton& skeleton, float dt);
// Adds the remaining part of each offset to the pose (of the record's size).
void apply_inertialization(const Inertialization& record, Pose& pose);

}  // namespace brenvik::anim
