/*
 * Prepares what posing needs for one pedestrian model: its skeleton, a reference pose for each
 * side, the clip lists by kind, and the hit capsules. The skeleton comes first because everything
 * after it is built on it, and the capsules come after the reference poses they are taken from.
 */
#include "brenvik/sim/peds/ped_rig.hpp"

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/game/player/anim/player_rig.hpp"
#include "brenvik/sim/peds/ped_actor.hpp"

namespace brenvik::sim {
namespace {

namespace kind = game::anim_kind;

// Keeps the joint order, so a bone index in the rig is also a joint index in the skeleton.
game::PlayerRig player_rig_of(const anim::Skeleton& skeleton) {
  game::PlayerRig rig;
  for (const anim::SkeletonJoint& j : skeleton.joints) {
    rig.names.push_back(j.name);
    rig.parents.push_back(j.parent);
    rig.bind_matrices.push_back(anim::compose(j.rest_translation, j.rest_rotation, j.rest_scale));
  }
  return rig;
}

}  // namespace

std::vector<anim::Mat4> reference_pose_matrices(const anim::Skeleton& skeleton, const CarClips* car_clips, int side) {
  anim::Pose pose = anim::rest_pose(skeleton);
  std::vector<anim::Mat4> matrices;
  // Side 1 samples the clip mirrored. Without car clips, or when sampling fails, both sides get
  // the same pose from the player set-up below.
  if (car_clips &&
      sample_model_clip(car_clips->clips, skeleton, reference_pose_clip, 0.0f, true, 1.0f, side == 1, pose)) {
    anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), matrices);
    return matrices;
  }
  const game::PlayerRig rig = player_rig_of(skeleton);
  std::vector<glm::mat4> locals;
  game::player_anim_setup(rig, locals);
  game::player_bone_matrices(rig, locals, locals.size(), matrices);
  // The set-up lowers the rig by its hips' height; the root is put back up by its rest height.
  if (const auto root = anim::root_joint(skeleton); root && *root < matrices.size())
    matrices[*root][3].y += skeleton.joints[*root].rest_translation.y;
  return matrices;
}

PedRig prepare_ped_model(const assets::MocapClips& mocap, const assets::BlockDb& db, const assets::ActorSkeleton& mesh,
                         std::shared_ptr<const CarClips> car_clips) {
  PedRig rig{.skeleton = anim::skeleton_from_matrices(mesh)};
  // Refers into rig, so rig must stay in place while s is in use.
  const anim::Skeleton& s = rig.skeleton;
  for (int side = 0; side < 2; ++side) rig.side_matrices[side] = reference_pose_matrices(s, car_clips.get(), side);

  rig.walks = ped_kind_clips(db, mocap, s, kind::Walk{}, 0);
  // Gait 1 makes the query ask for 3 where the walks ask for 1.
  LocomotionClips runs = ped_kind_clips(db, mocap, s, kind::Run{}, 1);
  // Only the first run variant is kept; with none found, run_clip stays at its default.
  if (!runs.empty()) rig.run_clip = std::move(runs.front());
  constexpr std::array idle_kinds = {game::IdleKind::Stand, game::IdleKind::Look, game::IdleKind::Yawn,
                                     game::IdleKind::Fist};
  // The index into rig.idles follows the order of idle_kinds, so readers must use the same order.
  for (std::size_t i = 0; i < idle_kinds.size(); ++i) rig.idles[i] = ped_kind_clips(db, mocap, s, kind::Idle{idle_kinds[i]}, 0);
  rig.hands_up = ped_kind_clips(db, mocap, s, kind::HandsUp{}, 0);
  // Entry 0 is the dive to the right and entry 1 the one to the left.
  rig.dives[0] = ped_kind_clips(db, mocap, s, kind::Dive{false}, 0);
  rig.dives[1] = ped_kind_clips(db, mocap, s, kind::Dive{true}, 0);
  rig.falls = ped_kind_clips(db, mocap, s, kind::Fall{}, 0);
  rig.downs = ped_kind_clips(db, mocap, s, kind::Down{}, 0);
  // Deaths and getting up are fetched by fixed ids, because their kinds have no block query.
  rig.deaths = build_locomotion_clips(death_clip_ids, mocap, s, false);
  if (const ClipSlot* slot = find_clip_slot(mocap, get_up_clip_id))
    rig.get_up_clip = LocomotionClip{clone_clip_slot(*slot), false, 0.0f};

  for (int side = 0; side < 2; ++side) rig.hit_capsules[side] = ped_hit_capsules(s, rig.side_matrices[side]);
  if (const auto root = anim::root_joint(s)) rig.root_height = s.joints[*root].rest_translation.y * 0.01f;
  // Moved last, since the reference poses above still read the clips through this pointer.
  rig.car_clips = std::move(car_clips);
  return rig;
}

}  // namespace brenvik::sim
