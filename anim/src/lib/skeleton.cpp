/*
 * Builds a skeleton from bind matrices and finds its joints by name or role. Each matrix is split
 * into rest rotation, translation and scale, and then an evaluation order is computed that lets
 * model-space passes go through the joints once. Lookups scan the joints from the start and return
 * nothing when there is no match. The leg and limb lookups join a prefix to fixed part names and
 * give either the full set or nothing.
 */
#include "brenvik/anim/lib/skeleton.hpp"

#include <string>

namespace brenvik::anim {

// Joints may be listed in any order. If joint 0 hangs from 2, joint 1 from 0, and 2 has no parent,
// the first pass takes 2 and the second takes 0 and 1, giving 2, 0, 1.
std::vector<std::uint32_t> evaluation_order(const std::vector<SkeletonJoint>& joints) {
  const std::size_t n = joints.size();
  std::vector<bool> visited(n, false);
  std::vector<std::uint32_t> order;
  order.reserve(n);
  // Each pass takes at least one joint or ends the loop, so there are at most n passes.
  bool took = true;
  while (took && order.size() < n) {
    took = false;
    for (std::size_t j = 0; j < n; ++j) {
      if (visited[j]) continue;
      const auto& parent = joints[j].parent;
      if (!parent || (*parent < n && visited[*parent])) {
        visited[j] = true;
        order.push_back(static_cast<std::uint32_t>(j));
        took = true;
      }
    }
  }
  // Joints in a parent cycle, below one, or below an out-of-range index are never taken above.
  // Appending them keeps the order at one entry per joint.
  for (std::size_t j = 0; j < n; ++j)
    if (!visited[j]) order.push_back(static_cast<std::uint32_t>(j));
  return order;
}

Skeleton skeleton_from_matrices(const ModelJointList& list) {
  Skeleton skeleton;
  skeleton.name = list.name;
  skeleton.joints.reserve(list.joints.size());
  for (const auto& source : list.joints) {
    const Decomposed d = decompose(assets::joint_bind_matrix(source));
    SkeletonJoint joint;
    joint.name = source.name;
    joint.parent = source.parent;
    joint.rest_rotation = d.rotation;
    joint.rest_translation = d.translation;
    joint.rest_scale = d.scale;
    skeleton.joints.push_back(std::move(joint));
  }
  // Needs the finished joint list, and has to be computed again if parents change later.
  skeleton.order = evaluation_order(skeleton.joints);
  return skeleton;
}

// With duplicate names, the lowest index wins.
std::optional<std::uint32_t> joint_index_by_name(const Skeleton& skeleton, std::string_view name) {
  for (std::size_t i = 0; i < skeleton.joints.size(); ++i)
    if (skeleton.joints[i].name == name) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// When a parentless joint exists, this is also the first entry of skeleton.order, since the first
// pass there takes the same joint.
std::optional<std::uint32_t> root_joint(const Skeleton& skeleton) {
  for (std::size_t i = 0; i < skeleton.joints.size(); ++i)
    if (!skeleton.joints[i].parent) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

namespace {

// Prefix and part are joined without a separator: "l" and "knee" look up "lknee".
std::optional<std::uint32_t> find(const Skeleton& skeleton, std::string_view prefix, std::string_view part) {
  std::string name(prefix);
  name += part;
  return joint_index_by_name(skeleton, name);
}

}  // namespace

std::optional<LegJoints> find_leg_joints(const Skeleton& skeleton, std::string_view prefix) {
  const auto hip = find(skeleton, prefix, "hip");
  const auto knee = find(skeleton, prefix, "knee");
  const auto ankle = find(skeleton, prefix, "ankle");
  const auto toes = find(skeleton, prefix, "toes");
  if (!hip || !knee || !ankle || !toes) return std::nullopt;
  return LegJoints{*hip, *knee, *ankle, *toes};
}

std::optional<LimbJoints> find_limb_joints(const Skeleton& skeleton, std::string_view prefix) {
  const auto shoulder = find(skeleton, prefix, "shoulder");
  const auto elbow = find(skeleton, prefix, "elbow");
  const auto wrist = find(skeleton, prefix, "wrist");
  // A limb set needs the leg as well, so a skeleton with arms but no toes joint yields nothing.
  const auto legs = find_leg_joints(skeleton, prefix);
  if (!shoulder || !elbow || !wrist || !legs) return std::nullopt;
  return LimbJoints{*shoulder, *elbow, *wrist, legs->hip, legs->knee, legs->ankle, legs->toes};
}

}  // namespace brenvik::anim
