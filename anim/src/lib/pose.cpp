/*
 * Creates, copies and blends poses and turns their parent-relative rotations and translations into
 * matrices. Scale is taken from the skeleton's rest values, not from the pose. Model-space results
 * build on each other along skeleton.order, which puts a parent ahead of its children. A pose
 * shorter than the skeleton is refused with plain matrices, still one per joint, so callers can
 * index the result either way.
 */
#include "brenvik/anim/lib/pose.hpp"

#include <algorithm>

#include "brenvik/core/num.hpp"

namespace brenvik::anim {

Pose rest_pose(const Skeleton& skeleton) {
  Pose pose;
  reset_to_rest_pose(skeleton, pose);
  return pose;
}

void reset_to_rest_pose(const Skeleton& skeleton, Pose& pose) {
  pose.rotations.resize(skeleton.joints.size());
  pose.translations.resize(skeleton.joints.size());
  for (std::size_t i = 0; i < skeleton.joints.size(); ++i) {
    pose.rotations[i] = skeleton.joints[i].rest_rotation;
    pose.translations[i] = skeleton.joints[i].rest_translation;
  }
}

void clone_pose(Pose& destination, const Pose& source) {
  destination.rotations.assign(source.rotations.begin(), source.rotations.end());
  destination.translations.assign(source.translations.begin(), source.translations.end());
}

namespace {

Mat4 joint_local(const Pose& pose, const Skeleton& skeleton, std::size_t j) {
  return compose(pose.translations[j], pose.rotations[j], skeleton.joints[j].rest_scale);
}

}  // namespace

bool pose_fits(const Pose& pose, const Skeleton& skeleton) {
  const std::size_t n = skeleton.joints.size();
  // A longer pose fits as well; its extra entries are not read when matrices are built.
  return pose.rotations.size() >= n && pose.translations.size() >= n;
}

void local_matrices(const Pose& pose, const Skeleton& skeleton, std::vector<Mat4>& out) {
  out.clear();
  if (!pose_fits(pose, skeleton)) {
    out.assign(skeleton.joints.size(), Mat4(1.0f));
    return;
  }
  for (std::size_t j = 0; j < skeleton.joints.size(); ++j) out.push_back(joint_local(pose, skeleton, j));
}

void model_space_matrices(const Pose& pose, const Skeleton& skeleton, const Mat4& root, std::vector<Mat4>& out) {
  const std::size_t n = skeleton.joints.size();
  if (!pose_fits(pose, skeleton)) {
    out.assign(n, root);
    return;
  }
  out.assign(n, Mat4(1.0f));
  for (const std::uint32_t j : skeleton.order) {
    const auto& parent = skeleton.joints[j].parent;
    // A reference into out holds because out is sized before the loop. A joint with no parent, or
    // with a parent index out of range, hangs directly from root.
    const Mat4& base = parent && *parent < n ? out[*parent] : root;
    out[j] = base * joint_local(pose, skeleton, j);
  }
}

void blend_poses(Pose& pose, const Pose& other, float weight) {
  const float w = core::fclamp(weight, 0.0f, 1.0f);
  // Poses of different length blend over their common part, and further entries of pose stay as
  // they were.
  const std::size_t nr = std::min(pose.rotations.size(), other.rotations.size());
  for (std::size_t i = 0; i < nr; ++i) pose.rotations[i] = nlerp(pose.rotations[i], other.rotations[i], w);
  const std::size_t nt = std::min(pose.translations.size(), other.translations.size());
  for (std::size_t i = 0; i < nt; ++i)
    pose.translations[i] = pose.translations[i] * (1.0f - w) + other.translations[i] * w;
}

void apply_model_rotation(Pose& pose, std::uint32_t joint, Quat p, Quat r) {
  // r is a turn in model space and p the parent's model rotation. The new model rotation should be
  // r * p * local, which equals p * (p⁻¹ * r * p) * local, so the bracket goes in front of the
  // local rotation. The conjugate is the inverse only while p has unit length.
  pose.rotations[joint] = normalised((glm::conjugate(p) * r * p) * pose.rotations[joint]);
}

}  // namespace brenvik::anim
