/*
 * Builds a fixed twelve-bone body for ragdoll tests, standing at a given root and moving with a
 * given velocity. A table holds each bone's parent, offset, capsule and joint, and a loop turns
 * its rows into bone specs in the same order.
 */
#include "brenvik/testkit/ragdoll/bone_table.hpp"

namespace brenvik::testkit {

using game::BoneCapsule;
using game::JointKind;
using game::RagdollBoneSpec;
using game::RagdollJoint;
using game::Vec3;

namespace {

RagdollJoint swing(Vec3 axis, float swing_angle, float twist_angle) {
  return {JointKind::SwingTwist, 0, axis, swing_angle, twist_angle, 0};
}
// The lower limit is a fixed -0.02, just below zero, so the joint opens almost entirely towards
// hi.
RagdollJoint hinge(Vec3 axis, float hi, std::uint8_t bend) { return {JointKind::Hinge, bend, axis, -0.02f, hi, 0}; }

}  // namespace

// Parents are named by row number and stand before their children. Inserting a row shifts the
// numbers after it, and the test for row 3 in the loop would have to follow.
std::vector<RagdollBoneSpec> generic_male_bones(Vec3 root, Vec3 velocity) {
  struct Bone {
    int parent;
    Vec3 offset;  // from the pelvis, metres
    BoneCapsule capsule;
    RagdollJoint joint;
  };
  // The two sides mirror each other in x. The arms' joint axes are flipped as well, while both
  // legs use the same ones.
  const std::vector<Bone> bones = {
      {-1, {0, 0, 0}, {{-0.1f, 0, 0}, {0.1f, 0, 0}, 0.1f}, {}},                                      // 0 root
      {0, {0, 0.10f, 0}, {{0, 0, 0}, {0, 0.1f, 0}, 0.11f}, swing({0, 1, 0}, 0.5f, 0.3f)},             // 1 stomach
      {1, {0, 0.25f, 0}, {{0, 0.03f, 0}, {0, 0.16f, 0}, 0.13f}, swing({0, 1, 0}, 0.4f, 0.3f)},        // 2 chest
      {2, {0, 0.47f, 0}, {{0, 0.08f, 0}, {0, 0.26f, 0}, 0.1f}, swing({0, 1, 0}, 0.6f, 0.6f)},         // 3 lowerneck
      {2, {0.18f, 0.43f, 0}, {{0.04f, 0, 0}, {0.24f, 0, 0}, 0.05f}, swing({1, 0, 0}, 1.2f, 0.6f)},    // 4 lshoulder
      {2, {-0.18f, 0.43f, 0}, {{-0.04f, 0, 0}, {-0.24f, 0, 0}, 0.05f}, swing({-1, 0, 0}, 1.2f, 0.6f)},  // 5
      {4, {0.46f, 0.43f, 0}, {{0.03f, 0, 0}, {0.22f, 0, 0}, 0.045f}, hinge({0, 0, 1}, 2.5f, 0)},       // 6 lelbow
      {5, {-0.46f, 0.43f, 0}, {{-0.03f, 0, 0}, {-0.22f, 0, 0}, 0.045f}, hinge({0, 0, -1}, 2.5f, 0)},   // 7 relbow
      {0, {0.09f, -0.05f, 0}, {{0, -0.06f, 0}, {0, -0.36f, 0}, 0.07f}, swing({0, -1, 0}, 1.0f, 0.4f)},  // 8 lhip
      {0, {-0.09f, -0.05f, 0}, {{0, -0.06f, 0}, {0, -0.36f, 0}, 0.07f}, swing({0, -1, 0}, 1.0f, 0.4f)},  // 9
      {8, {0.09f, -0.47f, 0.01f}, {{0, -0.05f, 0}, {0, -0.36f, 0}, 0.055f}, hinge({1, 0, 0}, 2.4f, 1)},  // 10 lknee
      {9, {-0.09f, -0.47f, 0.01f}, {{0, -0.05f, 0}, {0, -0.36f, 0}, 0.055f}, hinge({1, 0, 0}, 2.4f, 1)},  // 11
  };
  std::vector<RagdollBoneSpec> out;
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const Bone& b = bones[i];
    RagdollBoneSpec spec;
    // The root row has -1, which must not be cast to an unsigned index, so its parent stays unset.
    if (b.parent >= 0) spec.parent = static_cast<std::uint64_t>(b.parent);
    spec.capsules = {b.capsule};
    spec.joint = b.joint;
    // Offsets count from the root, not from the parent bone: with the root at (1, 1, 2), the left
    // elbow is at (1.46, 1.43, 2). The capsule is copied unchanged, wherever the root is.
    spec.position = {root.x + b.offset.x, root.y + b.offset.y, root.z + b.offset.z};
    // One velocity for all bones, so the body starts out moving as a whole without pulling at its
    // joints.
    spec.velocity = velocity;
    // Row 3 is the one bone that is marked, and the one that does not use strength.
    spec.mark = i == 3;
    spec.use_strength = i != 3;
    out.push_back(std::move(spec));
  }
  return out;
}

// The values are matched to the fields by position, so a change in the field order of
// RagdollParams would silently change their meaning.
game::RagdollParams calm_ragdoll_params() { return {0, 0, 700, 45, 0.4f, 1.0f, 0.3f, 9, 0.85f}; }

}  // namespace brenvik::testkit
