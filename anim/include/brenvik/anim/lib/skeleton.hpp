#pragma once
// The skeleton of a character model: joints with their rest transforms, an evaluation order
// with parents first, and the left/right mirror table filled once on first use.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/anim/lib/quat.hpp"
#include "brenvik/assets/bnt/actor/skeleton.hpp"

namespace brenvik::anim {

struct SkeletonJoint {
  std::string name;
  std::optional<std::uint32_t> parent;
  Quat rest_rotation = identity_quat();
  Vec3 rest_translation{0.0f};
  Vec3 rest_scale{1.0f};
};

struct MirrorTable {
  std::vector<std::uint32_t> mirror_index;  // per joint, its partner (itself without one)
  std::vector<Mat4> correction;             // maps the reflected partner's frame onto the joint's
};

// Filled once: mirroring threads that meet an empty table wait for the one that fills it.
struct LazyMirror {
  std::once_flag once;
  MirrorTable table;
};

struct Skeleton {
  std::string name;
  std::vector<SkeletonJoint> joints;
  std::vector<std::uint32_t> order;  // every joint once, parents first; cycles last
  std::unique_ptr<LazyMirror> mirror = std::make_unique<LazyMirror>();
};

// The model's joint list is the actor skeleton: per joint a name, an optional parent and the
// local bind matrix (`assets::joint_bind_matrix`).
using ModelJointList = assets::ActorSkeleton;

Skeleton skeleton_from_matrices(const ModelJointList& list);

// The evaluation order of a parent list: repeated passes in index order take a joint whose
// parent is taken (or that has none); joints on or below a parent cycle follow in index order.
std::vector<std::uint32_t> evaluation_order(const std::vector<SkeletonJoint>& joints);

std::optional<std::uint32_t> joint_index_by_name(const Skeleton& skeleton, std::string_view name);
// The first joint in index order without a parent.
std::optional<std::uint32_t> root_joint(const Skeleton& skeleton);

struct LegJoints {
  std::uint32_t hip = 0, knee = 0, ankle = 0, toes = 0;
};
struct LimbJoints {
  std::uint32_t shoulder = 0, elbow = 0, wrist = 0, hip = 0, knee = 0, ankle = 0, toes = 0;
};

// prefix + "hip", "knee", "ankle", "toes"; a value only when all are found.
std::optional<LegJoints> find_leg_joints(const Skeleton& skeleton, std::string_view prefix);
// prefix + "shoulder", "elbow", "wrist", then the leg joints.
std::optional<LimbJoints> find_limb_joints(const Skeleton& skeleton, std::string_view prefix);

}  // namespace brenvik::anim
