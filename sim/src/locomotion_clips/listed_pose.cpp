/*
 * Poses a pedestrian from a clip list, where the id picks the variant and the state time the
 * moment in it. An empty list falls back to the idle clips, and with those empty too the pose
 * stays untouched.
 */
#include "brenvik/anim/lib/sample.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/sim/locomotion_clips/locomotion_clips.hpp"

namespace brenvik::sim {
namespace {

// The list must not be empty, or the modulo divides by zero; id 7 in a list of 3 takes entry 1.
const LocomotionClip& variant(const LocomotionClips& list, std::uint32_t id) { return list[id % list.size()]; }

}  // namespace

void pose_idle_clip(const LocomotionClips& idle_stand, const anim::Skeleton& skeleton, std::uint32_t id,
                    float state_time, anim::Pose& pose) {
  if (idle_stand.empty()) return;
  const float time = static_cast<float>(id) * idle_clip_stagger + state_time;
  anim::sample_clip(variant(idle_stand, id).clip, skeleton, time, true, anim::RootMode::HeightOnly, 1.0f, pose);
}

void pose_listed_clip(const LocomotionClips& list, const LocomotionClips& idle_stand, const anim::Skeleton& skeleton,
                      std::uint32_t id, float state_time, anim::Pose& pose) {
  if (list.empty()) {
    pose_idle_clip(idle_stand, skeleton, id, state_time, pose);
    return;
  }
  const assets::Clip& clip = variant(list, id).clip;
  if (assets::clip_loops(clip)) {
    anim::sample_clip(clip, skeleton, state_time, true, anim::RootMode::HeightOnly, 1.0f, pose);
    return;
  }
  // A clip that plays once holds its last frame; fmin passes over a NaN time to that end.
  const float last = clip.frames == 0 ? 0.0f : static_cast<float>(clip.frames - 1);
  // With 31 frames at 30 a second the end lies at 30 / 30 = 1 second.
  const float end = last / core::fmax(static_cast<float>(clip.fps), 1.0f);
  anim::sample_clip(clip, skeleton, core::fmin(state_time, end), false, anim::RootMode::HeightOnly, 1.0f, pose);
}

}  // namespace brenvik::sim
