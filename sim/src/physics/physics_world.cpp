/*
 * Owns the bookkeeping that ties pedestrians to ragdolls in the engine. A ragdoll is active from
 * start_ragdoll to end_ragdoll, which may leave a resting pose behind; a new start erases that
 * pose, so these two functions keep an id in one map at most.
 */
#include "brenvik/sim/physics/physics_world.hpp"

#include <random>

namespace brenvik::sim {
namespace {

Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Each step can be undone, so different inputs give different 64-bit results while nearby ids
// spread widely.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

}  // namespace

std::size_t PedIdHash::operator()(const PedId& id) const { return mix((id.value ^ k0) + k1); }

// Each map draws its own pair of keys, so iteration order differs between maps and runs. Code that
// needs a fixed order must sort the ids.
PedIdHash fresh_ped_id_hash() {
  static thread_local std::mt19937_64 keys{std::random_device{}()};
  return {keys(), keys()};
}

PhysicsWorld new_physics_world(std::uint64_t max_ragdolls) {
  PhysicsWorld w{PedMap<ActiveRagdoll>(0, fresh_ped_id_hash()), PedMap<RagdollPose>(0, fresh_ped_id_hash()),
                 game::new_ragdoll_world(), max_ragdolls, {}, {}};
  return w;
}

const RagdollPose* find_ped_entry(const PhysicsWorld& world, PedId id) {
  if (auto it = world.active_ragdolls.find(id); it != world.active_ragdolls.end()) return &it->second.pose;
  if (auto it = world.resting_poses.find(id); it != world.resting_poses.end()) return &it->second;
  return nullptr;
}

std::optional<std::uint32_t> start_ragdoll(PhysicsWorld& world, PedId id, const std::vector<game::RagdollBoneSpec>& bones,
                                           const game::RagdollParams& params, RagdollPose pose,
                                           RagdollBinding binding) {
  // Both refusals come before the engine row is built; otherwise a failed emplace would leave a
  // row that no entry owns.
  if (world.active_ragdolls.size() >= world.max_ragdolls || world.active_ragdolls.contains(id)) return std::nullopt;
  world.resting_poses.erase(id);
  const std::uint32_t row = game::build_ragdoll(world.world, bones, params);
  world.active_ragdolls.emplace(id, ActiveRagdoll{std::move(pose), row, std::move(binding)});
  return row;
}

void end_ragdoll(PhysicsWorld& world, PedId id, std::optional<RagdollPose> rest) {
  auto it = world.active_ragdolls.find(id);
  if (it == world.active_ragdolls.end()) return;
  // The row number lives in the entry, so the engine row goes first.
  game::remove_ragdoll(world.world, it->second.row);
  world.active_ragdolls.erase(it);
  if (rest) world.resting_poses.insert_or_assign(id, std::move(*rest));
}

// Subtracts the offset from stored positions: with an offset of 1000 along x, 1005 becomes 5.
// Rotations are unaffected by such a shift.
void rebase_physics_world(PhysicsWorld& world, const Vec3& offset) {
  game::rebase_ragdoll_world(world.world, offset);
  for (auto& [id, active] : world.active_ragdolls) active.pose.position = minus(active.pose.position, offset);
  for (auto& [id, pose] : world.resting_poses) pose.position = minus(pose.position, offset);
  for (auto& bone : world.bone_poses) bone.translation = minus(bone.translation, offset);
}

}  // namespace brenvik::sim
