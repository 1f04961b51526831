/*
 * Supplies a synthetic 21-joint human figure for tests, from a skeleton up to a complete actor
 * spec. One table of joints with parent-relative translations drives everything: the skeleton
 * takes them as they are, and the actor adds them up into rest positions and puts a box around
 * each bone. Further functions return changed copies of the table, with a joint removed or folded
 * onto its parent, and convert such a list into an assets::ActorSkeleton. The table keeps parents
 * ahead of their children, which link_joints and rest_positions both rely on.
 */
#include "brenvik/testkit/actor/humanoid.hpp"

#include <algorithm>
#include <cmath>

namespace brenvik::testkit {

const std::vector<HumanoidJoint>& humanoid_joints() {
  static const std::vector<HumanoidJoint> joints = {
      {"generic_man", -1, 0, 95, 0},  // 0: the pelvis
      {"stomach", 0, 0, 10, 0},       // 1
      {"chest", 1, 0, 15, 0},         // 2
      {"sternum", 2, 0, 12, 2},       // 3
      {"lowerneck", 3, 0, 10, -2},    // 4
      {"neck", 4, 0, 6, 0},           // 5
      {"head", 5, 0, 12, 0},          // 6
      {"lshoulder", 3, 18, 6, -2},    // 7
      {"lelbow", 7, 28, 0, 0},        // 8
      {"lwrist", 8, 25, 0, 0},        // 9
      {"rshoulder", 3, -18, 6, -2},   // 10
      {"relbow", 10, -28, 0, 0},      // 11
      {"rwrist", 11, -25, 0, 0},      // 12
      {"lhip", 0, 9, -5, 0},          // 13
      {"lknee", 13, 0, -42, 1},       // 14
      {"lankle", 14, 0, -40, -2},     // 15
      {"ltoes", 15, 0, -7, 14},       // 16
      {"rhip", 0, -9, -5, 0},         // 17
      {"rknee", 17, 0, -42, 1},       // 18
      {"rankle", 18, 0, -40, -2},     // 19
      {"rtoes", 19, 0, -7, 14},       // 20
  };
  return joints;
}

SkeletonSpec humanoid_skeleton(const std::string& name, float scale) {
  SkeletonSpec spec{name, {}};
  std::vector<int> parents;
  for (const auto& j : humanoid_joints()) {
    JointSpec joint{j.name};
    joint.matrix = identity_matrix;
    // Elements 12 to 14 hold the translation relative to the parent; the rotation part stays the
    // identity.
    joint.matrix[12] = j.x * scale;
    joint.matrix[13] = j.y * scale;
    joint.matrix[14] = j.z * scale;
    spec.joints.push_back(std::move(joint));
    parents.push_back(j.parent);
  }
  link_joints(spec.joints, parents);
  return spec;
}

namespace {

// Model-space rest positions: each joint's translation added along its parents.
std::vector<std::array<float, 3>> rest_positions(float scale) {
  const auto& joints = humanoid_joints();
  std::vector<std::array<float, 3>> out(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto& j = joints[i];
    std::array<float, 3> p = {j.x * scale, j.y * scale, j.z * scale};
    // The parent's sum is already final because parents come first in the table. At scale 1 the
    // head ends at y = 95 + 10 + 15 + 12 + 10 + 6 + 12 = 160.
    if (j.parent >= 0)
      for (int k = 0; k < 3; ++k) p[k] += out[static_cast<std::size_t>(j.parent)][k];
    out[i] = p;
  }
  return out;
}

// Clamps before narrowing, so that a large scale saturates at the 16-bit limits instead of
// wrapping.
std::int16_t coordinate(float v) { return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); }

// A box of 8 corners around the segment from a joint's parent to the joint, weighted to the
// parent, with its 12 triangles. One segment (batch and index list) per bone.
SoftSegmentSpec bone_box(const std::array<float, 3>& from, const std::array<float, 3>& to, std::uint8_t joint,
                         std::uint32_t first_vertex, float half) {
  SoftSegmentSpec segment;
  std::vector<SoftVertexSpec> corners;
  // The bits of c choose the corner: bit 0 the side in x, bit 1 the side in z, bit 2 the end of
  // the bone. Corner 5 (binary 101) is at the joint's end, on the +x and -z sides.
  for (int c = 0; c < 8; ++c) {
    const auto& end = (c & 4) ? to : from;
    SoftVertexSpec v;
    v.weights = {{joint, 1.0f}};
    v.position = {coordinate(end[0] + ((c & 1) ? half : -half)), coordinate(end[1]),
                  coordinate(end[2] + ((c & 2) ? half : -half))};
    v.uv = {static_cast<std::int16_t>((c & 1) * 4096), static_cast<std::int16_t>((c >> 2) * 4096)};
    // The normal bytes are signed values: 166 is -90 in 8 bits, so the normals point outward in x
    // and z.
    v.normal = {static_cast<std::uint8_t>((c & 1) ? 90 : 166), 0, static_cast<std::uint8_t>((c & 2) ? 90 : 166), 0};
    corners.push_back(v);
  }
  segment.batches = {corners};
  static constexpr std::array<std::array<std::uint32_t, 3>, 12> faces = {{
      {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6},
      {1, 3, 5}, {3, 7, 5}, {0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
  }};
  std::vector<std::array<std::uint32_t, 3>> triangles;
  // Index lists count vertices through the whole part, not within the segment, hence the shift by
  // first_vertex.
  for (const auto& f : faces) triangles.push_back({first_vertex + f[0], first_vertex + f[1], first_vertex + f[2]});
  segment.index_list = index_entries(triangles);
  return segment;
}

}  // namespace

ActorSpec humanoid_actor(const std::string& name, float scale) {
  ActorSpec actor;
  actor.skeletons = {humanoid_skeleton(name, scale)};
  const auto rest = rest_positions(scale);
  const auto& joints = humanoid_joints();
  SoftPartSpec body{"1.tim", 1.0f, "body", {}, {}};
  // Starts at 1 because the pelvis has no parent and so no bone. Bone i owns vertices 8 * (i - 1)
  // to 8 * (i - 1) + 7; the twentieth ends at 159, within the 8 bits of an index entry.
  for (std::size_t i = 1; i < joints.size(); ++i) {
    const auto parent = static_cast<std::size_t>(joints[i].parent);
    body.segments.push_back(bone_box(rest[parent], rest[i], static_cast<std::uint8_t>(parent),
                                     static_cast<std::uint32_t>(8 * (i - 1)), 4.0f * scale));
  }
  actor.soft_meshes = {{name, {body}}};
  actor.requirements = {{0, {name}}};
  // One body part per limb bone: the direction to its end, the joint, its parent joint.
  for (std::size_t i = 1; i < joints.size(); ++i) {
    const auto parent = joints[i].parent;
    actor.blod.push_back({{joints[i].x * scale, joints[i].y * scale, joints[i].z * scale},
                          static_cast<std::int32_t>(i), parent, 0});
  }
  return actor;
}

}  // namespace brenvik::testkit

namespace brenvik::testkit {

// Children of the removed joint move to its parent and take over its translation, so their rest
// positions stay the same. Without "lelbow" (8), "lwrist" hangs from 7 at x = 25 + 28 = 53. An
// unknown name returns the list unchanged.
std::vector<HumanoidJoint> humanoid_joints_without(std::string_view name) {
  const auto& all = humanoid_joints();
  std::vector<HumanoidJoint> out;
  int removed = -1;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (name == all[i].name) removed = static_cast<int>(i);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (static_cast<int>(i) == removed) continue;
    HumanoidJoint j = all[i];
    if (removed >= 0 && j.parent == removed) {
      const auto& gone = all[static_cast<std::size_t>(removed)];
      j.parent = gone.parent;
      j.x += gone.x;
      j.y += gone.y;
      j.z += gone.z;
    }
    // Joints behind the gap move down by one, and parent indices follow: "relbow" goes from parent
    // 10 to 9 when joint 8 is removed. A child that was just moved keeps its new parent, whose
    // index is below the gap.
    if (removed >= 0 && j.parent > removed) --j.parent;
    out.push_back(j);
  }
  return out;
}

// Zeroing the translation puts a named joint on its parent while the count and the indices stay as
// they were. Its children keep their own offsets and shift along with it. Names that match no
// joint are ignored.
std::vector<HumanoidJoint> humanoid_joints_folded(std::initializer_list<std::string_view> names) {
  std::vector<HumanoidJoint> out = humanoid_joints();
  for (auto& j : out)
    for (std::string_view n : names)
      if (n == j.name) j.x = j.y = j.z = 0;
  return out;
}

assets::ActorSkeleton humanoid_joint_list(const std::vector<HumanoidJoint>& joints, const std::string& name) {
  assets::ActorSkeleton list;
  list.name = name;
  for (const auto& j : joints) {
    assets::ActorJoint joint;
    joint.name = j.name;
    // A root leaves parent at its default, as -1 would turn into a huge unsigned index.
    if (j.parent >= 0) joint.parent = static_cast<std::uint32_t>(j.parent);
    joint.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, j.x, j.y, j.z, 1};  // rows: the axes, then the translation
    list.joints.push_back(std::move(joint));
  }
  return list;
}

}  // namespace brenvik::testkit
