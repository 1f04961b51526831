/*
 * Makes a pedestrian's final pose for a frame on top of what pose_ped gives. A change of kind or a
 * switch between walking and running is smoothed by inertialization, captured from the previous
 * pose; an active ragdoll replaces the pose of a lying pedestrian instead. The result is stored as
 * the previous pose before it is pressed to the ground and bent by the springs, so neither
 * correction feeds into the next capture.
 */
#include "brenvik/sim/peds/posing/pose_synthesis.hpp"

#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/hitbox/aim.hpp"
#include "brenvik/sim/peds/posing/pose_ped.hpp"
#include "brenvik/sim/ragdolls/ragdoll_pose.hpp"

namespace brenvik::sim {
namespace {

namespace kind = game::anim_kind;

bool lying(const game::PedAnimKind& k) {
  return std::holds_alternative<kind::Fall>(k) || std::holds_alternative<kind::Down>(k) ||
         std::holds_alternative<kind::GetUp>(k) || std::holds_alternative<kind::Dead>(k);
}

// The lowest joint height of the pose in model space, or NaN without joints.
float lowest_joint(const anim::Pose& pose, const anim::Skeleton& skeleton, std::vector<anim::Mat4>& matrices) {
  anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), matrices);
  float lowest = std::numeric_limits<float>::quiet_NaN();
  for (const auto& m : matrices) lowest = core::fmin(lowest, m[3][1]);
  return lowest;
}

// Lowers the first parentless joint by `by`.
void lower_root(anim::Pose& pose, const anim::Skeleton& skeleton, float by) {
  if (const auto root = anim::root_joint(skeleton); root && *root < pose.translations.size())
    pose.translations[*root].y -= by;
}

// Presses a lying pose down so that its lowest joint rests 8 cm above the feet.
void ground_fix(const PedAnimState& s, const PedRig& rig, bool ragdoll, anim::Pose& pose,
                std::vector<anim::Mat4>& matrices) {
  const bool get_up = std::holds_alternative<kind::GetUp>(s.kind);
  if (get_up && rig.get_up_clip) {
    const float lowest = lowest_joint(pose, rig.skeleton, matrices);
    // With a get-up clip the lowest joint is put at 8 whatever its height, so a pose may also
    // rise: a lowest joint at 3 lifts the root by 5.
    if (std::isfinite(lowest)) lower_root(pose, rig.skeleton, lowest - 8.0f);
    return;
  }
  // Apart from that case a ragdoll's pose keeps the height its bodies gave it.
  if (ragdoll) return;
  float w = 0;
  if (std::holds_alternative<kind::Fall>(s.kind) || std::holds_alternative<kind::Dead>(s.kind))
    w = core::fmin(s.state_time / 0.8f, 1.0f);
  else if (std::holds_alternative<kind::Down>(s.kind))
    w = 1;
  else if (get_up)
    w = 1 - core::fmin(s.state_time / 2.77f, 1.0f);
  if (!(w > 0)) return;
  const float lowest = lowest_joint(pose, rig.skeleton, matrices);
  // This way only lowers. A Fall at 0.4 s has w = 0.5, so a lowest joint at 20 brings the root
  // down by 6; one already below 8 is left alone.
  if (std::isfinite(lowest)) lower_root(pose, rig.skeleton, core::fmin(w, 1.0f) * core::fmax(lowest - 8.0f, 0.0f));
}

// Bends the pose by the springs' offsets, rotation vectors in model space.
void bend_by_springs(const FlinchSprings& springs, const anim::Skeleton& skeleton, anim::Pose& pose,
                     std::vector<anim::Mat4>& matrices) {
  // Taken once, before the first bend, so each offset is carried into its parent's frame as the
  // parent stood unbent, whatever the order of the slots.
  anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), matrices);
  for (std::size_t slot = 0; slot < game::bone_spring_count; ++slot) {
    const auto joint = springs.joints[slot];
    if (!joint || *joint >= pose.rotations.size()) continue;
    const Vec3 v = springs.springs.offsets[slot];
    const float angle = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    game::Quat q;
    if (angle > 0 && std::isfinite(angle)) {
      // The offset's length is the angle and its direction the axis: (0, 0.2, 0) gives y = sin
      // 0.1, about 0.1, and w = cos 0.1, about 0.995. A zero length would divide by zero here.
      const float s = std::sin(angle / 2) / angle;
      q = {v.x * s, v.y * s, v.z * s, std::cos(angle / 2)};
    }
    game::Flinch frame;
    if (const auto& parent = skeleton.joints[*joint].parent; parent && *parent < matrices.size()) {
      const anim::Quat r = anim::matrix_rotation(matrices[*parent]);
      frame = {true, {r.x, r.y, r.z, r.w}};
    }
    const game::Quat turned = game::flinch_rotation(frame, q);
    // anim::Quat takes w first, while game::Quat is filled with w last.
    const anim::Quat local = anim::Quat(turned.w, turned.x, turned.y, turned.z) * pose.rotations[*joint];
    pose.rotations[*joint] = anim::normalised(local);
  }
}

}  // namespace

// The kinds and speed limit match pose_ped's choice of the run clip. Change them together, or a
// switch between walk and run clips would go unsmoothed.
bool ped_running(const PedAnimState& s) {
  return (std::holds_alternative<kind::Run>(s.kind) || std::holds_alternative<kind::StepAside>(s.kind)) &&
         s.speed > 2.0f;
}

void synthesize_pose(const PedAnimState& s, PedPose& e, float dt_pose, const PedRig& rig, PedPoseCache& cache,
                     const ActiveRagdoll* ragdoll, bool springs_active) {
  pose_ped(rig, s, e.pose, cache.blend_pose, cache.matrices);
  if (!lying(s.kind)) ragdoll = nullptr;
  const std::uint8_t running = ped_running(s) ? 1 : 0;

  anim::advance_inertialization(e.inertia, rig.skeleton, dt_pose);
  if (ragdoll) e.inertia.active = false;

  if (ragdoll) {
    e.kind = s.kind;
    e.running = running;
    anim::apply_inertialization(e.inertia, e.pose);
    apply_ragdoll_pose(ragdoll->pose, rig.skeleton, s.position, s.heading, e.pose);
    // get_up_pose runs again here because the ragdoll has just replaced the pose it made inside
    // pose_ped. When it returns false the stand is posed into blend_pose, which therefore needs a
    // scratch of its own.
    if (std::holds_alternative<kind::GetUp>(s.kind) &&
        !get_up_pose(rig, s.state_time, e.pose, cache.blend_pose, cache.matrices)) {
      PedAnimState standing = s;
      standing.kind = kind::Idle{game::IdleKind::Stand};
      pose_ped(rig, standing, cache.blend_pose, cache.stand_scratch, cache.matrices);
      anim::blend_poses(e.pose, cache.blend_pose, core::fclamp(s.state_time / 2.77f, 0.0f, 1.0f));
    }
  } else {
    // Compared before e.kind and e.running are overwritten below. While e.running is running_none
    // there is no capture.
    const bool unchanged = s.kind == e.kind && running == e.running;
    if (e.running != running_none && !unchanged) anim::capture_inertialization(e.inertia, e.previous, e.pose);
    e.kind = s.kind;
    e.running = running;
    anim::apply_inertialization(e.inertia, e.pose);
  }
  anim::clone_pose(e.previous, e.pose);

  if (lying(s.kind)) ground_fix(s, rig, ragdoll != nullptr, e.pose, cache.matrices);
  if (!ragdoll && e.springs && springs_active) bend_by_springs(*e.springs, rig.skeleton, e.pose, cache.matrices);
}

}  // namespace brenvik::sim
