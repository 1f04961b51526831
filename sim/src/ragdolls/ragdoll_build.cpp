/*
 * Builds a ragdoll from a pedestrian's pose at the moment of a knock. Conditions are checked and
 * all bone bodies described before the physics world gains a row, so a refusal leaves no half-made
 * ragdoll. The binding then records which joint each bone drives, together with the pose at the
 * knock, and the first ragdoll pose is derived from it. Once the row exists, a hit pushes one bone
 * and the pedestrian is claimed.
 */
#include "brenvik/sim/ragdolls/ragdoll_build.hpp"

#include <cmath>

#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/sim/ragdolls/ragdoll_pose.hpp"
#include "ragdolls/quat_math.hpp"

namespace brenvik::sim {
namespace {

// The first pedestrian of the id may become a ragdoll: unclaimed, Knocked or Dead.
bool may_go_limp(const game::PedsState& peds, PedId id) {
  for (const game::Ped& p : peds.peds) {
    if (p.id != id) continue;
    // A claimed pedestrian is refused, so nobody is taken over twice before being released.
    return !p.claimed && (std::holds_alternative<game::activity::Knocked>(p.state) ||
                          std::holds_alternative<game::activity::Dead>(p.state));
  }
  return false;
}

// The root joint for bone 0, then the joint of each bone's name; none when a name is missing.
std::optional<std::array<std::uint32_t, ragdoll_bone_count>> bone_joints(const anim::Skeleton& skeleton,
                                                                         std::uint32_t root) {
  std::array<std::uint32_t, ragdoll_bone_count> joints{};
  joints[0] = root;
  for (std::size_t b = 1; b < ragdoll_bone_count; ++b) {
    const auto j = anim::joint_index_by_name(skeleton, ragdoll_bones[b].name);
    if (!j) return std::nullopt;
    joints[b] = *j;
  }
  return joints;
}

}  // namespace

bool build_ragdoll_skeleton(PhysicsWorld& world, game::PedsState& peds, PedId id, const anim::Skeleton& skeleton,
                            const anim::Pose& pose, const Vec3& position, float heading, const RagdollKnock& knock) {
  // This limit and the contains check below repeat those of start_ragdoll, which is what lets the
  // later call succeed.
  if (world.active_ragdolls.size() >= world.max_ragdolls) return false;
  if (!may_go_limp(peds, id)) return false;
  if (world.active_ragdolls.contains(id)) return false;
  const std::size_t n = skeleton.joints.size();
  // Rotations and translations are matched to joints by index, so both counts must equal the
  // skeleton's.
  if (n == 0 || pose.rotations.size() != n || pose.translations.size() != n) return false;
  if (!game::finite(position) || !std::isfinite(heading)) return false;
  const auto root = anim::root_joint(skeleton);
  if (!root) return false;
  const auto joints = bone_joints(skeleton, *root);
  if (!joints) return false;

  // The identity matrix keeps the results relative to the pedestrian; position and heading travel
  // separately in the frame.
  anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), world.bone_matrices);
  const KnockFrame frame{&skeleton, *root, &world.bone_matrices, position, heading};
  const auto axes = torso_axes(frame);
  if (!axes) return false;
  std::vector<game::RagdollBoneSpec> bodies;
  bodies.reserve(ragdoll_bone_count);
  for (std::size_t b = 0; b < ragdoll_bone_count; ++b) {
    const auto own = joint_world_transform(frame, ragdoll_bones[b].name);
    auto shape = own ? describe_bone(frame, *axes, b) : std::nullopt;
    // One bone without a transform or shape abandons the whole ragdoll; only local data and the
    // matrix buffer have been touched so far.
    if (!shape) return false;
    game::RagdollBoneSpec body;
    body.parent = ragdoll_bones[b].parent;
    body.rotation = own->rotation;
    body.capsules = std::move(shape->capsules);
    body.joint = shape->joint;
    body.position = own->position;
    body.velocity = bone_start_velocity(knock, b);
    // Torso bones are marked and do without strength; the other bones are the reverse.
    body.mark = shape->torso;
    body.use_strength = !shape->torso;
    bodies.push_back(std::move(body));
  }

  // Nothing can fail from here on.
  std::vector<game::RagdollBonePose> created;
  created.reserve(bodies.size());
  // These are the bodies' starting places, so the first pose can be worked out before the engine
  // row exists.
  for (const auto& body : bodies) created.push_back({body.position, body.rotation});
  RagdollBinding binding;
  // Joints that no bone drives stay empty.
  binding.joint_bones.assign(n, std::nullopt);
  for (std::size_t b = 0; b < ragdoll_bone_count; ++b) binding.joint_bones[(*joints)[b]] = static_cast<std::uint8_t>(b);
  binding.knock_rotations.reserve(n);
  for (const auto& q : pose.rotations) binding.knock_rotations.push_back(from_glm(q));
  binding.knock_translations.reserve(n);
  for (const auto& t : pose.translations) binding.knock_translations.push_back(from_glm(t));
  RagdollPose first = ragdoll_pose_from_bodies(binding, skeleton, created);

  const auto row = start_ragdoll(world, id, bodies, ragdoll_params(knock), std::move(first), std::move(binding));
  if (!row) return false;  // the checks above rule this out
  // A hit without a known body part (code 255) lands on no bone: it pushes nothing.
  if (const auto* hit = std::get_if<knock::Hit>(&knock); hit && hit->part <= 6) {
    const std::size_t bone = game::ragdoll_hit_bone(hit->part, hit->point, created);
    // Strength 1 gives an impulse of 25 and strength 2 gives 50. A direction without usable length
    // falls back to zero, and so does the impulse.
    const Vec3 impulse = game::scale(direction(hit->direction, Vec3{}), 25.0f * hit->strength);
    game::push_ragdoll_bone(world.world, *row, bone, impulse, hit->point, 2.5f);
  }
  // Claimed last, when the ragdoll is in place; the result is that of the claim.
  return game::ped_claim(peds, id);
}

}  // namespace brenvik::sim
