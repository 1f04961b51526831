#pragma once
// A ragdoll read back onto the pedestrian's skeleton: every joint's world rotation from the bone
// body it follows (or, between bones, from the bone above it and its local rotation at the
// knock), and the pedestrian's local pose from those rotations relative to its position and
// heading.

#include <vector>

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/sim/physics/physics_world.hpp"

namespace brenvik::sim {

// The bodies' transforms are in bone order, as the ragdoll world reports them or as they were
// created. A binding made for another skeleton, or too few transforms, stops the process.
RagdollPose ragdoll_pose_from_bodies(const RagdollBinding& binding, const anim::Skeleton& skeleton,
                                     const std::vector<game::RagdollBonePose>& transforms);

// Replaces the local pose's rotations and translations (reusing their storage) by the ragdoll
// pose seen from a pedestrian at `position` facing `heading`.
void apply_ragdoll_pose(const RagdollPose& ragdoll, const anim::Skeleton& skeleton, const Vec3& position, float heading,
                        anim::Pose& pose);

}  // namespace brenvik::sim
