#pragma once
// A local pose of a skeleton and the operations on it that run every tick: rest pose, copy,
// local and model-space matrices, blending, and turning a joint about model axes.

#include <vector>

#include "brenvik/anim/lib/skeleton.hpp"

namespace brenvik::anim {

struct Pose {
  std::vector<Quat> rotations;     // local rotation per joint
  std::vector<Vec3> translations;  // local translation per joint
};

Pose rest_pose(const Skeleton& skeleton);
void reset_to_rest_pose(const Skeleton& skeleton, Pose& pose);
void clone_pose(Pose& destination, const Pose& source);

// Whether the pose holds a rotation and a translation for every joint of the skeleton.
bool pose_fits(const Pose& pose, const Skeleton& skeleton);

// One local matrix per joint in index order: translation · rotation · rest scale. A pose that
// does not fit the skeleton is not read: every joint gets the identity.
void local_matrices(const Pose& pose, const Skeleton& skeleton, std::vector<Mat4>& out);
// One model matrix per joint: parent's model matrix (or `root`) · local, in evaluation order.
// A parent outside the skeleton counts as none. A pose that does not fit the skeleton is not
// read: every joint gets `root`.
void model_space_matrices(const Pose& pose, const Skeleton& skeleton, const Mat4& root, std::vector<Mat4>& out);

// Moves the pose toward `other` by the weight clamped to 0..1 (nlerp of rotations, linear
// translations), over the indices both poses hold.
void blend_poses(Pose& pose, const Pose& other, float weight);

// Turns joint j by the model-space rotation r while its parent stays: with p the parent's
// model rotation, local becomes normalise((p⁻¹ ⊗ r ⊗ p) ⊗ local).
void apply_model_rotation(Pose& pose, std::uint32_t joint, Quat parent_model_rotation, Quat r);

}  // namespace brenvik::anim
