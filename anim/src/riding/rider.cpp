/*
 * Fits a character to a saddle, two grips and two pedals. The hips are placed first, then the
 * spine is bent until the shoulders are near enough to the grips, then arms and legs are solved by
 * two-bone IK, and the roll comes last. The order matters because each step reads joint positions
 * the earlier ones moved, through one ModelPose kept in step with the output. The joint indices
 * come from a rig looked up by name beforehand.
 */
#include "brenvik/anim/riding/rider.hpp"

#include <cmath>

#include <glm/geometric.hpp>

namespace brenvik::anim {

std::optional<RiderRig> rider_rig(const Skeleton& skeleton) {
  if (skeleton.joints.empty() || skeleton.order.empty()) return std::nullopt;
  const auto left = find_limb_joints(skeleton, "l");
  const auto right = find_limb_joints(skeleton, "r");
  const auto stomach = joint_index_by_name(skeleton, "stomach");
  const auto chest = joint_index_by_name(skeleton, "chest");
  const auto lowerneck = joint_index_by_name(skeleton, "lowerneck");
  // No joint is optional, so code that holds a rig can use its indices without further checks.
  if (!left || !right || !stomach || !chest || !lowerneck) return std::nullopt;
  RiderRig rig;
  rig.legs = {LegJoints{left->hip, left->knee, left->ankle, left->toes},
              LegJoints{right->hip, right->knee, right->ankle, right->toes}};
  rig.arms = {ArmJoints{left->shoulder, left->elbow, left->wrist}, ArmJoints{right->shoulder, right->elbow, right->wrist}};
  rig.hips = {left->hip, right->hip};
  rig.root = skeleton.order.front();
  rig.stomach = *stomach;
  rig.chest = *chest;
  rig.lowerneck = *lowerneck;
  return rig;
}

float rider_lean_distance(const LeanObjective& o, float lean, Pose& pose, ModelPose& model) {
  // Starts from the saved pose each time, so the lean is absolute and trials don't add up. The
  // pose and model are left at the tried lean.
  clone_pose(pose, o.saved);
  model_space_pose(o.skeleton, pose, model);
  // Both turns are about the model's x axis, so a chest below the stomach ends up turned by the
  // full lean: 0.4 + 0.6 of it.
  rotate_joint_in_model(o.skeleton, pose, model, o.rig.stomach, rotation_x(0.4f * lean));
  rotate_joint_in_model(o.skeleton, pose, model, o.rig.chest, rotation_x(0.6f * lean));
  const Vec3 shoulders =
      (joint_position(model, o.rig.arms[0].shoulder) + joint_position(model, o.rig.arms[1].shoulder)) * 0.5f;
  return glm::distance(shoulders, o.reach_target);
}

namespace {

const Vec3 grip_offset(0.0f, 3.0f, -7.0f);
const Vec3 pedal_offset(0.0f, 8.0f, -9.0f);
// Forward and slightly down: (0, -1, 4) / sqrt(17).
const Vec3 level_foot(0.0f, -0.24253564f, 0.97014254f);

bool rider_inputs_finite(const RiderAnchors& a, const RiderParams& p) {
  return is_finite(a.left_grip) && is_finite(a.right_grip) && is_finite(a.left_pedal) && is_finite(a.right_pedal) &&
         is_finite(a.saddle) && std::isfinite(p.roll) && std::isfinite(p.stance) && std::isfinite(p.stance_side);
}

float bone(const ModelPose& m, std::uint32_t a, std::uint32_t b) {
  return glm::distance(joint_position(m, a), joint_position(m, b));
}

}  // namespace

void pose_rider(const Skeleton& skeleton, const RiderRig& rig, const Pose& input, const RiderAnchors& anchors,
                const RiderParams& params, Pose& output) {
  ModelPose model;
  clone_pose(output, input);
  // One value that is not finite would reach every joint through the hips, the lean search or
  // the roll, and a pose shorter than the skeleton would be written past its end: such a rider
  // keeps the input pose.
  if (!pose_fits(input, skeleton) || !rider_inputs_finite(anchors, params)) return;
  model_space_pose(skeleton, output, model);

  // Pelvis tilted forward by 0.25 rad, then the hips onto the saddle.
  rotate_joint_in_model(skeleton, output, model, rig.root, Quat(0.99219769f, 0.12467473f, 0.0f, 0.0f));
  const Vec3 hips = (joint_position(model, rig.hips[0]) + joint_position(model, rig.hips[1])) * 0.5f;
  const Vec3& saddle = anchors.saddle;
  // At stance 0 the hips sit 9 above the saddle and 2 along z; at stance 1 they are 1 below it and
  // 17 along z. Adding the model-space difference to the root's translation works because the root
  // has no parent rotation to undo.
  output.translations[rig.root] += Vec3(saddle.x - hips.x, saddle.y + 9.0f - 10.0f * params.stance - hips.y,
                                        saddle.z + 2.0f + 15.0f * params.stance - hips.z);
  model_space_pose(skeleton, output, model);

  // Bend the spine forward, by bisection, until the shoulders are within arm's reach of the grips.
  const Vec3 reach_target = (anchors.left_grip + anchors.right_grip) * 0.5f + grip_offset;
  float arms = 0.0f;
  for (const auto& arm : rig.arms) arms += bone(model, arm.shoulder, arm.elbow) + bone(model, arm.elbow, arm.wrist);
  // 90% of the mean arm length leaves the elbows some bend: two arms of 50 give a reach of 45.
  const float reach = 0.9f * (arms * 0.5f);
  // A copy is needed, since each trial overwrites output and then has to start from this state
  // again.
  const Pose saved = output;
  const LeanObjective objective{saved, skeleton, rig, reach_target};
  // The search relies on the shoulders coming closer as the lean grows. Twelve halvings narrow 1.2
  // rad to about 0.0003. If the grips are in reach from the start the lean ends near 0, and if
  // they never are, near 1.2.
  float lo = 0.0f, hi = 1.2f;
  for (int i = 0; i < 12; ++i) {
    const float mid = (lo + hi) * 0.5f;
    if (rider_lean_distance(objective, mid, output, model) > reach)
      lo = mid;
    else
      hi = mid;
  }
  const float lean = (lo + hi) * 0.5f;
  // Run for its effect on output and model, which still hold the last trial's lean rather than the
  // final one.
  rider_lean_distance(objective, lean, output, model);
  // Turns the neck back by 70% of the lean, so the head stays more upright than the back.
  rotate_joint_in_model(skeleton, output, model, rig.lowerneck, rotation_x(-0.7f * lean));

  const Vec3 grips[2] = {anchors.left_grip, anchors.right_grip};
  const Vec3 pedals[2] = {anchors.left_pedal, anchors.right_pedal};
  for (int side = 0; side < 2; ++side) {
    const float sigma = side == 0 ? 1.0f : -1.0f;
    const auto& arm = rig.arms[side];
    // The hint is a direction, not a point: elbows go outward to their own side, down and back.
    apply_two_bone_ik(skeleton, output, model, {arm.shoulder, arm.elbow, arm.wrist}, grips[side] + grip_offset,
                      Vec3(sigma, -0.6f, -0.5f));
  }
  for (int side = 0; side < 2; ++side) {
    const float sigma = side == 0 ? 1.0f : -1.0f;
    const auto& leg = rig.legs[side];
    Vec3 target = pedals[side] + pedal_offset;
    // Only the leg whose side matches the sign of stance_side leaves its pedal; 0 keeps both
    // there. The stance is the blend weight, so 0.25 moves the foot a quarter of the way.
    if (params.stance > 0.0f && params.stance_side * sigma > 0.0f) {
      // Turned by +roll here because the whole rider is turned by -roll at the end: the two
      // cancel, and the (28, 0, 8) part ends up independent of the roll.
      const Vec3 side_point = rotation_z(params.roll) * Vec3(28.0f * sigma, 0.0f, 8.0f) + Vec3(0.0f, 12.0f, 0.0f);
      target = target * (1.0f - params.stance) + side_point * params.stance;
    }
    apply_two_bone_ik(skeleton, output, model, {leg.hip, leg.knee, leg.ankle}, target, Vec3(0.15f * sigma, 0.0f, 1.0f));
    // The leg solution has also turned the foot, so its direction is read again and levelled
    // afterwards. A foot too short to have a direction is left alone.
    const Vec3 d = joint_position(model, leg.toes) - joint_position(model, leg.ankle);
    if (glm::length(d) > 0.001f)
      rotate_joint_in_model(skeleton, output, model, leg.ankle, shortest_arc(glm::normalize(d), level_foot));
  }

  // Roll the whole rider about the model origin.
  const Quat roll = rotation_z(-params.roll);
  // Rotation and translation both turn, which makes the model origin the pivot rather than the
  // root joint. The roll has to follow the IK, whose targets are given in the unrolled frame;
  // model is not rebuilt, as nothing reads it after this.
  output.rotations[rig.root] = normalised(roll * output.rotations[rig.root]);
  output.translations[rig.root] = roll * output.translations[rig.root];
}

}  // namespace brenvik::anim
