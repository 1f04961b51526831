/*
 * Copies the listed mocap clips out of the loaded groups into maps keyed by clip id, each with its
 * root track, and blends one of them into a pose on request.
 */
#include "brenvik/sim/car_clips/car_clips.hpp"

#include "brenvik/anim/lib/mirror.hpp"
#include "brenvik/anim/lib/sample.hpp"
#include "brenvik/core/log.hpp"

namespace brenvik::sim {
namespace {

const core::log::Logger& car_clips_log() {
  static const core::log::Logger logger("brenvik_sim::car_clips");
  return logger;
}

}  // namespace

CarClips build_car_clips(const assets::MocapClips& groups) {
  CarClips out;
  for (const std::uint32_t id : car_clip_ids) {
    const ClipSlot* slot = find_clip_slot(groups, id);
    if (!slot) {
      car_clips_log().warn("car clips: no mocap clip {}", id);
      continue;
    }
    // The slot may belong to another id when `id` is an alias, yet both maps file it under `id`.
    // The std::get cannot throw, since find_clip_slot returns only slots that hold a Clip.
    out.tracks.insert_or_assign(id, game::clip_root_track(id, std::get<assets::Clip>(slot->content)));
    out.clips.insert_or_assign(id, clone_clip_slot(*slot));
  }
  return out;
}

RootTrackMap clone_car_clips(const CarClips& clips) { return clips.tracks; }

bool sample_model_clip(const ClipMap& clips, const anim::Skeleton& skeleton, std::uint32_t id, float time, bool loop,
                       float weight, bool mirror, anim::Pose& pose) {
  const auto found = clips.find(id);
  // An unknown id leaves the pose untouched, unmirrored too.
  if (found == clips.end()) return false;
  // Mirroring before and after plays the clip on the other side of the body.
  if (mirror) anim::mirror_pose(skeleton, pose);
  anim::sample_clip(found->second, skeleton, time, loop, anim::RootMode::Off, weight, pose);
  if (mirror) anim::mirror_pose(skeleton, pose);
  return true;
}

}  // namespace brenvik::sim
