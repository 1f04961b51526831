/*
 * Bends a three-joint chain so that its end moves toward a target, keeping a model-space copy of
 * the pose in step. The solver works on positions alone and gives the upper joint's turn plus the
 * point the end can reach. The chain is then posed in two turns, upper joint first, because the
 * lower bone is aimed from where that turn has put the middle joint. After each turn the ModelPose
 * is rebuilt from the Pose, so the next position read sees it.
 */
#include "brenvik/anim/ik/two_bone.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::anim {

void model_space_pose(const Skeleton& skeleton, const Pose& pose, ModelPose& out) {
  model_space_matrices(pose, skeleton, Mat4(1.0f), out.matrices);
  const std::size_t n = skeleton.joints.size();
  out.model_rotations.assign(n, identity_quat());
  if (!pose_fits(pose, skeleton)) return;  // refused: identity matrices and rotations
  for (const std::uint32_t j : skeleton.order) {
    const auto& parent = skeleton.joints[j].parent;
    out.model_rotations[j] =
        parent && *parent < n ? normalised(out.model_rotations[*parent] * pose.rotations[j]) : pose.rotations[j];
  }
}

std::optional<TwoBoneSolution> solve_two_bone(Vec3 a, Vec3 b, Vec3 c, Vec3 t, Vec3 p) {
  const float l1 = glm::length(b - a), l2 = glm::length(c - b);
  // Written as negated comparisons so that a NaN length is refused along with a bone shorter than
  // 0.001.
  if (!(l1 >= 0.001f) || !(l2 >= 0.001f)) return std::nullopt;
  // The 0.01 margins keep the triangle from going flat: bones of 40 and 30 allow distances from
  // 10.01 to 69.99.
  const float lo = std::fabs(l1 - l2) + 0.01f, hi = l1 + l2 - 0.01f;
  // With a very short bone the interval is empty (lo > hi): the upper bound wins, so the
  // chain stretches as far as it can rather than failing.
  const float d = core::fmin(core::fmax(glm::length(t - a), lo), hi);
  Vec3 dir;
  if (!try_normalise(t - a, dir)) dir = Vec3(0.0f, -1.0f, 0.0f);
  Vec3 bend;
  // Only the part of the hint at right angles to the target direction counts; a hint parallel to
  // it leaves nothing, so any perpendicular serves.
  if (!try_normalise(p - glm::dot(p, dir) * dir, bend)) bend = perpendicular(dir);
  // Law of cosines for the angle at a: l1 = 3, l2 = 4, d = 5 gives 18 / 30 = 0.6, hence a sine of
  // 0.8. The clamp keeps rounding from making the square root's argument negative.
  const float cosine = core::fclamp((d * d + l1 * l1 - l2 * l2) / (2.0f * l1 * d), -1.0f, 1.0f);
  const float sine = std::sqrt(1.0f - cosine * cosine);
  const Vec3 new_mid = a + (dir * cosine + bend * sine) * l1;
  TwoBoneSolution s;
  s.upper_rotation = shortest_arc(glm::normalize(b - a), glm::normalize(new_mid - a));
  s.reachable_end = a + dir * d;
  return s;
}

void rotate_joint_in_model(const Skeleton& skeleton, Pose& pose, ModelPose& model, std::uint32_t joint, Quat r) {
  const auto& parent = skeleton.joints[joint].parent;
  const Quat p = parent && *parent < model.model_rotations.size() ? model.model_rotations[*parent] : identity_quat();
  apply_model_rotation(pose, joint, p, r);
  model_space_pose(skeleton, pose, model);
}

void apply_two_bone_ik(const Skeleton& skeleton, Pose& pose, ModelPose& model, TwoBoneChain chain, Vec3 target,
                       Vec3 pole_hint) {
  const auto solution = solve_two_bone(joint_position(model, chain.upper), joint_position(model, chain.mid),
                                       joint_position(model, chain.end), target, pole_hint);
  if (!solution) return;
  rotate_joint_in_model(skeleton, pose, model, chain.upper, solution->upper_rotation);
  const Vec3 mid = joint_position(model, chain.mid);
  Vec3 v, w;
  // The upper joint's turn stays applied when either direction has no usable length.
  if (!try_normalise(solution->reachable_end - mid, w)) return;
  if (!try_normalise(joint_position(model, chain.end) - mid, v)) return;
  rotate_joint_in_model(skeleton, pose, model, chain.mid, shortest_arc(v, w));
}

}  // namespace brenvik::anim
