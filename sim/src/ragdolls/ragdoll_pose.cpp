/*
 * Carries the simulated bodies back to the animated skeleton in two steps:
 * ragdoll_pose_from_bodies makes a world rotation for each joint, and apply_ragdoll_pose turns
 * these into parent-relative rotations in the character's frame.
 */
#include "brenvik/sim/ragdolls/ragdoll_pose.hpp"

#include "ragdolls/quat_math.hpp"

namespace brenvik::sim {

RagdollPose ragdoll_pose_from_bodies(const RagdollBinding& binding, const anim::Skeleton& skeleton,
                                     const std::vector<game::RagdollBonePose>& transforms) {
  RagdollPose out;
  out.rotations.assign(skeleton.joints.size(), Quat{});
  // The order must put parents before children, because a joint without a bone builds on its
  // parent's finished rotation and its own knock rotation.
  for (const std::uint32_t j : skeleton.order) {
    const auto& bone = binding.joint_bones.at(j);
    const auto& parent = skeleton.joints.at(j).parent;
    if (bone) out.rotations.at(j) = transforms.at(*bone).rotation;
    else if (parent) out.rotations.at(j) = out.rotations.at(*parent) * binding.knock_rotations.at(j);
    else out.rotations.at(j) = transforms.at(0).rotation;  // a second root without a bone
  }
  out.translations = binding.knock_translations;
  out.position = transforms.at(0).translation;
  return out;
}

void apply_ragdoll_pose(const RagdollPose& ragdoll, const anim::Skeleton& skeleton, const Vec3& position, float heading,
                        anim::Pose& pose) {
  // The opposite heading takes world space back to the character's frame.
  const Quat q = heading_rotation(-heading);
  pose.translations.resize(ragdoll.translations.size());
  for (std::size_t i = 0; i < ragdoll.translations.size(); ++i) pose.translations[i] = to_glm(ragdoll.translations[i]);
  const std::size_t n = skeleton.joints.size();
  pose.rotations.resize(n);
  const Vec3 moved = rotate_by_cross(q, game::sub(ragdoll.position, position));
  const Vec3 t{moved.x / 0.01f, moved.y / 0.01f, moved.z / 0.01f};  // metres to centimetres
  for (std::size_t i = 0; i < n; ++i) {
    const auto& parent = skeleton.joints[i].parent;
    const Quat& r = ragdoll.rotations.at(i);
    pose.rotations[i] = to_glm(parent ? conjugate(ragdoll.rotations.at(*parent)) * r : q * r);
    // Joints with a parent keep their translations from the knock; a root follows body 0.
    if (!parent) pose.translations.at(i) = to_glm(t);
  }
}

}  // namespace brenvik::sim
