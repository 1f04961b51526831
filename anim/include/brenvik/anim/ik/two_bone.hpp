#pragma once
// Analytic two-bone IK: bends a three-joint chain (shoulder-elbow-wrist, hip-knee-ankle) so that
// its end reaches a target, a pole hint choosing the bend plane; a target out of reach stretches
// or folds the chain to the nearest reachable length along the line to it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/anim/lib/pose.hpp"

namespace brenvik::anim {

// Model matrices and model rotations kept in step with the pose being edited.
struct ModelPose {
  std::vector<Mat4> matrices;
  std::vector<Quat> model_rotations;
};

// Refills both lists from the pose (identity root); a pose that does not fit the skeleton is
// not read and gives identities.
void model_space_pose(const Skeleton& skeleton, const Pose& pose, ModelPose& out);

inline Vec3 joint_position(const ModelPose& model, std::uint32_t joint) { return Vec3(model.matrices[joint][3]); }

struct TwoBoneSolution {
  Quat upper_rotation = identity_quat();  // model space
  Vec3 reachable_end{0.0f};
};

// Root a, mid b, end c, target t, pole hint p. None when a bone is shorter than 0.001.
std::optional<TwoBoneSolution> solve_two_bone(Vec3 a, Vec3 b, Vec3 c, Vec3 t, Vec3 p);

struct TwoBoneChain {
  std::uint32_t upper = 0, mid = 0, end = 0;
};

// Solves the chain and turns its upper and mid joints; the pose is unchanged when the solve fails.
void apply_two_bone_ik(const Skeleton& skeleton, Pose& pose, ModelPose& model, TwoBoneChain chain, Vec3 target,
                       Vec3 pole_hint);

// Turns a joint by a model-space rotation, its parent's model rotation read from `model`, and
// refreshes `model`.
void rotate_joint_in_model(const Skeleton& skeleton, Pose& pose, ModelPose& model, std::uint32_t joint, Quat r);

}  // namespace brenvik::anim
