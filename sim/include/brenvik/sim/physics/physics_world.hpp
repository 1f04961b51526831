#pragma once
// The rigid-body world in which a pedestrian simulation (at most 12 ragdolls) or a combat world
// (at most 8) keeps its ragdolls: the ragdoll world itself, the pedestrians that are ragdolls now
// and the last poses of those whose ragdoll came to rest. A further ragdoll beyond the cap is
// refused; the world never grows past it.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "brenvik/game/ragdoll/ragdoll_world.hpp"
#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::sim {

using game::PedId;
using game::Vec3;

inline constexpr std::uint64_t kPedestrianRagdolls = 12;
inline constexpr std::uint64_t kCombatRagdolls = 8;

struct RagdollPose {
  std::vector<game::Quat> rotations;  // one per joint of the pedestrian's skeleton
  std::vector<Vec3> translations;
  Vec3 position;  // of the root bone, in the world
};

// Which skeleton joint follows which of the twelve bone bodies, and the local pose of every
// joint at the knock, which the joints between bones keep relative to the bone above them.
struct RagdollBinding {
  std::vector<std::optional<std::uint8_t>> joint_bones;  // one per skeleton joint
  std::vector<game::Quat> knock_rotations;       // local, one per joint
  std::vector<Vec3> knock_translations;                   // local, centimetres
};

struct ActiveRagdoll {
  RagdollPose pose;
  std::uint32_t row = 0;  // in the ragdoll world
  RagdollBinding binding = {};
};

// Hashes pedestrian ids with a key pair drawn afresh for every map.
struct PedIdHash {
  std::uint64_t k0 = 0, k1 = 0;
  std::size_t operator()(const PedId& id) const;
};
PedIdHash fresh_ped_id_hash();

template <class T>
using PedMap = std::unordered_map<PedId, T, PedIdHash>;

struct PhysicsWorld {
  PedMap<ActiveRagdoll> active_ragdolls;
  PedMap<RagdollPose> resting_poses;
  game::RagdollWorld world;
  std::uint64_t max_ragdolls = kPedestrianRagdolls;
  std::vector<game::RagdollBonePose> bone_poses;
  std::vector<glm::mat4> bone_matrices;  // scratch model-space matrices of a ragdoll build
};

// A pedestrian simulation's world (cap 12); a combat world passes kCombatRagdolls.
PhysicsWorld new_physics_world(std::uint64_t max_ragdolls = kPedestrianRagdolls);

// The active ragdoll's pose, else the resting pose, else none; never inserts.
const RagdollPose* find_ped_entry(const PhysicsWorld& world, PedId id);

// Makes the pedestrian a ragdoll: drops its resting pose and builds the ragdoll. Refused (none)
// while the cap is reached or the pedestrian is a ragdoll already.
std::optional<std::uint32_t> start_ragdoll(PhysicsWorld& world, PedId id, const std::vector<game::RagdollBoneSpec>& bones,
                                           const game::RagdollParams& params, RagdollPose pose,
                                           RagdollBinding binding = {});
// Removes the pedestrian's ragdoll, keeping `rest` as its resting pose when given.
void end_ragdoll(PhysicsWorld& world, PedId id, std::optional<RagdollPose> rest);

void rebase_physics_world(PhysicsWorld& world, const Vec3& offset);

}  // namespace brenvik::sim
