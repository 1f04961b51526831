/*
 * Turns a pedestrian's animation state into a joint pose. pose_ped resets the pose to rest, then
 * branches on the state's kind, and each branch samples a clip into it, often one picked by the
 * pedestrian's id. Slow gaits, getting up and limp car clips also blend with a second pose built
 * in the caller's scratch, so `out` and `scratch` must be different poses. The matrices are
 * working space for get_up_pose, which starts from a lying pose already in `out`.
 */
#include "brenvik/sim/peds/posing/pose_ped.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include "brenvik/anim/lib/sample.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/locomotion_clips/locomotion_clips.hpp"

namespace brenvik::sim {
namespace {

namespace kind = game::anim_kind;
using anim::RootMode;

float smoothstep(float s) { return s * s * (3 - 2 * s); }
float unit_clamp(float v) { return core::fclamp(v, 0.0f, 1.0f); }

// (frames - 1, never below 0) / max(fps, 1).
float last_frame_time(const assets::Clip& clip) {
  const float frames = clip.frames > 0 ? static_cast<float>(clip.frames - 1) : 0.0f;
  return frames / static_cast<float>(std::max<std::uint32_t>(clip.fps, 1));
}

// The same id keeps the same clip while the list keeps its size: id 7 of 3 clips takes index 1.
// The empty test also guards the modulo.
const LocomotionClip* pick(const LocomotionClips& list, std::uint32_t id) {
  return list.empty() ? nullptr : &list[id % list.size()];
}

void sample(const assets::Clip& clip, const anim::Skeleton& skeleton, float time, bool loop, anim::Pose& pose) {
  anim::sample_clip(clip, skeleton, time, loop, RootMode::HeightOnly, 1.0f, pose);
}

// The clip of the list held at its last frame, not looping; nothing when the list is empty.
void hold_last(const LocomotionClips& list, const PedRig& rig, std::uint32_t id, float time, anim::Pose& pose) {
  if (const LocomotionClip* c = pick(list, id)) sample(c->clip, rig.skeleton, core::fmin(time, last_frame_time(c->clip)), false, pose);
}

// Reset to rest, then the Stand idle: the standing pose that blends take.
void standing(const PedRig& rig, const PedAnimState& s, anim::Pose& pose) {
  anim::reset_to_rest_pose(rig.skeleton, pose);
  pose_idle_clip(rig.idles[0], rig.skeleton, s.id, s.state_time, pose);
}

// A gait clip timed by the distance walked, blended into the idle below 0.25 m/s.
void locomotion(const PedRig& rig, const PedAnimState& s, const LocomotionClip* clip, anim::Pose& out,
                anim::Pose& scratch) {
  if (!clip) {
    pose_idle_clip(rig.idles[0], rig.skeleton, s.id, s.state_time, out);
    return;
  }
  // The length of one clip cycle; a clip without travel counts as 1.4. A gait_time of 3.5 is then
  // 2.5 cycles, which leaves a phase of 0.5.
  const float cycle = clip->moves ? clip->travel : 1.4f;
  const float cycles = s.gait_time / cycle;
  const float phase = cycles - std::trunc(cycles);
  const auto& c = clip->clip;
  // A looping clip also has a span from its last frame back to its first, so 30 frames make 30
  // spans, not 29. At phase 0.5 and 30 fps that samples 0.5 s.
  const bool loops = assets::clip_loops(c);
  const float frames = static_cast<float>(loops ? c.frames : (c.frames > 0 ? c.frames - 1 : 0));
  sample(c, rig.skeleton, phase * frames / static_cast<float>(std::max<std::uint32_t>(c.fps, 1)), true, out);
  if (s.speed < 0.25f) {
    standing(rig, s, scratch);
    // The idle's weight is 1 at rest, 0.6 at 0.1 m/s and 0 at 0.25 m/s, so the gait takes over
    // without a jump.
    anim::blend_poses(out, scratch, unit_clamp(1 - 4 * s.speed));
  }
}

// The lying pose that getting up starts from: the Down clip at its start, else the Fall clip's end.
void lying_pose(const PedRig& rig, const PedAnimState& s, anim::Pose& out) {
  if (const LocomotionClip* down = pick(rig.downs, s.id)) sample(down->clip, rig.skeleton, 0, true, out);
  else hold_last(rig.falls, rig, s.id, std::numeric_limits<float>::infinity(), out);
}

bool seat_joint(std::string_view name) {
  for (const std::string_view part : {"clavicule", "shoulder", "elbow", "wrist", "neck"})
    if (name.find(part) != std::string_view::npos) return true;
  return false;
}

// The spherical interpolation along the shorter arc, a normalised linear one when the two nearly
// agree.
anim::Quat slerp_short(anim::Quat a, anim::Quat b, float t) {
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A quaternion and its negative are the same rotation; a negative dot product means the long way
  // round, so b is flipped.
  if (d < 0) {
    b = -b;
    d = -d;
  }
  // Past this the sine below nears 0 and would be divided by, and a dot product rounded above 1
  // would make acos give NaN.
  if (d > 0.9999999f) return anim::nlerp(a, b, t);
  const float theta = std::acos(d);
  const float s = std::sin(theta);
  const float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
  return anim::normalised(anim::Quat(a.w * wa + b.w * wb, a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb));
}

}  // namespace

// Eases `out` towards clip 752 over 0.4 s: the joints that seat_joint matches take its rotations
// at once, the others turn there by slerp_short, halfway at 0.2 s. Translations stay as the car
// clip left them, and without clip 752 `out` is untouched.
void seat_blend(const PedRig& rig, float state_time, bool mirror, anim::Pose& out, anim::Pose& scratch) {
  if (rig.skeleton.joints.empty()) return;
  anim::reset_to_rest_pose(rig.skeleton, scratch);
  if (!sample_model_clip(rig.car_clips->clips, rig.skeleton, 752, 30.0f, false, 1.0f, mirror, scratch)) return;
  const float c = smoothstep(unit_clamp(state_time / 0.4f));
  const std::size_t n = std::min(out.rotations.size(), scratch.rotations.size());
  for (std::size_t j = 0; j < n && j < rig.skeleton.joints.size(); ++j)
    out.rotations[j] = seat_joint(rig.skeleton.joints[j].name) ? scratch.rotations[j]
                                                               : slerp_short(out.rotations[j], scratch.rotations[j], c);
}

// Up to 1 s the lying pose in `out` eases to the clip's first frame; then the clip plays from its
// start, so t = 1.5 samples it at 0.5 s, and its last frame holds. The turn is worked out from t,
// not added up, so each call in the first second needs a fresh lying pose. Without a clip it
// returns false with `out` untouched, and the caller must blend to standing itself.
bool get_up_pose(const PedRig& rig, float t, anim::Pose& out, anim::Pose& scratch, std::vector<anim::Mat4>& matrices) {
  if (!rig.get_up_clip) return false;
  const auto& clip = rig.get_up_clip->clip;
  if (t >= 1.0f) {
    sample(clip, rig.skeleton, core::fmin(t - 1, last_frame_time(clip)), false, out);
    return true;
  }
  float b = 0;
  const auto root = anim::root_joint(rig.skeleton);
  const auto neck = anim::joint_index_by_name(rig.skeleton, "neck");
  const auto lhip = anim::joint_index_by_name(rig.skeleton, "lhip");
  const auto rhip = anim::joint_index_by_name(rig.skeleton, "rhip");
  if (root && neck && lhip && rhip && anim::pose_fits(out, rig.skeleton)) {
    anim::model_space_matrices(out, rig.skeleton, anim::Mat4(1.0f), matrices);
    auto at = [&](std::uint32_t j) { return anim::Vec3(matrices[j][3]); };
    const anim::Vec3 up = at(*neck) - at(*root);
    const float len = std::sqrt(up.x * up.x + up.z * up.z);
    // The body's direction from root to neck, laid flat; zero when the neck is straight above or
    // below the root, and then no turn is made.
    const anim::Vec3 d = len > 0 ? anim::Vec3(up.x / len, 0, up.z / len) : anim::Vec3(0.0f);
    const anim::Vec3 h = at(*lhip) - at(*rhip);
    // The sign of the vertical part of hips cross body tells which way over it lies: with d along
    // +x, a left hip farther along +z than the right one brings the turn.
    if (h.z * d.x > h.x * d.z && len > 0) {
      // The body lies the wrong way over: half a turn about its length in the first half second.
      const float angle = std::numbers::pi_v<float> * smoothstep(unit_clamp(2 * t));
      const anim::Quat turn = glm::angleAxis(angle, d);
      out.rotations[*root] = anim::normalised(turn * out.rotations[*root]);
      // The blend waits until the turn is done: at t = 0.75 its weight is 0.5, where without a
      // turn it would be about 0.84.
      b = 0.5f;
    }
  }
  anim::reset_to_rest_pose(rig.skeleton, scratch);
  sample(clip, rig.skeleton, 0, false, scratch);
  anim::blend_poses(out, scratch, smoothstep(unit_clamp((t - b) / (1 - b))));
  return true;
}

void pose_ped(const PedRig& rig, const PedAnimState& s, anim::Pose& out, anim::Pose& scratch,
              std::vector<anim::Mat4>& matrices) {
  anim::reset_to_rest_pose(rig.skeleton, out);
  const anim::Skeleton& skeleton = rig.skeleton;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kind::Idle>) {
          if (k.kind == game::IdleKind::Stand) pose_idle_clip(rig.idles[0], skeleton, s.id, s.state_time, out);
          else pose_listed_clip(rig.idles[static_cast<std::size_t>(k.kind)], rig.idles[0], skeleton, s.id, s.state_time, out);
        } else if constexpr (std::is_same_v<K, kind::Walk>) {
          locomotion(rig, s, pick(rig.walks, s.id), out, scratch);
        } else if constexpr (std::is_same_v<K, kind::Run> || std::is_same_v<K, kind::StepAside>) {
          const bool run = s.speed > 2.0f && rig.run_clip;
          locomotion(rig, s, run ? &*rig.run_clip : pick(rig.walks, s.id), out, scratch);
        } else if constexpr (std::is_same_v<K, kind::Cower> || std::is_same_v<K, kind::HandsUp>) {
          pose_listed_clip(rig.hands_up, rig.idles[0], skeleton, s.id, s.state_time, out);
        } else if constexpr (std::is_same_v<K, kind::Dive>) {
          pose_listed_clip(rig.dives[k.left ? 1 : 0], rig.idles[0], skeleton, s.id, s.state_time, out);
        } else if constexpr (std::is_same_v<K, kind::Flatten>) {
          pose_idle_clip(rig.idles[0], skeleton, s.id, s.state_time, out);
        } else if constexpr (std::is_same_v<K, kind::Fall>) {
          hold_last(rig.falls, rig, s.id, s.state_time, out);
        } else if constexpr (std::is_same_v<K, kind::Down>) {
          if (const LocomotionClip* down = pick(rig.downs, s.id)) sample(down->clip, skeleton, s.state_time, true, out);
          else hold_last(rig.falls, rig, s.id, std::numeric_limits<float>::infinity(), out);
        } else if constexpr (std::is_same_v<K, kind::GetUp>) {
          lying_pose(rig, s, out);
          if (!get_up_pose(rig, s.state_time, out, scratch, matrices)) {
            // Without a get-up clip the lying pose fades evenly into the idle over 2.77 s, the
            // same span over which ground_fix lets go of the ground.
            standing(rig, s, scratch);
            anim::blend_poses(out, scratch, unit_clamp(s.state_time / 2.77f));
          }
        } else if constexpr (std::is_same_v<K, kind::Dead>) {
          hold_last(rig.deaths, rig, s.id, s.state_time, out);
        } else {  // a car clip
          if (sample_model_clip(rig.car_clips->clips, skeleton, k.clip, s.state_time, false, 1.0f, k.mirror, out)) {
            if (k.limp) seat_blend(rig, s.state_time, k.mirror, out, scratch);
          } else {
            pose_idle_clip(rig.idles[0], skeleton, s.id, s.state_time, out);
          }
        }
      },
      s.kind);
}

}  // namespace brenvik::sim
