#pragma once
// The simulation's access to the motion-capture library: a clip found by id through the
// library's aliases, an independent copy of it, and the fixed set of clips for getting into and
// out of cars with their root tracks, built once per set-up and only read afterwards.

#include <array>
#include <cstdint>
#include <unordered_map>

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/game/player/car_clips/car_clip_track.hpp"

namespace brenvik::sim {

// An entry of a clip group: a clip, an alias naming another id, or a face clip.
using ClipSlot = assets::MocapEntry;
using ClipMap = std::unordered_map<std::uint32_t, assets::Clip>;
// The same type as the pedestrians' and the combat state's clip table (`game::ClipTable`).
using RootTrackMap = std::unordered_map<std::uint32_t, game::CarClipTrack>;

struct CarClips {
  ClipMap clips;        // independent copies of the library's clips
  RootTrackMap tracks;  // their root tracks; both hold exactly the ids the library resolved
};

// The car clip ids, in the order they are built.
inline constexpr std::array<std::uint32_t, 22> car_clip_ids = {1977, 1970, 1986, 1985, 1990, 1987, 1998, 3080,
                                                               2005, 2002, 2003, 2004, 2006, 1992, 714,  752,
                                                               753,  751,  2060, 2062, 2075, 2076};
// The clip the pedestrian rigs take their reference pose from.
inline constexpr std::uint32_t reference_pose_clip = 2005;
// An id is looked up once and then through at most 7 aliases.
inline constexpr int clip_lookup_passes = 8;

// The first slot whose body is a clip for `id`, following aliases: a pass over every slot in
// order, where a clip of the wanted id ends the lookup and an alias of it names the next id (the
// last alias met decides); face slots are skipped. Null when nothing resolves within 8 passes.
const ClipSlot* find_clip_slot(const assets::MocapClips& groups, std::uint32_t id);

// A deep copy of the slot's clip (the slot must hold one; an empty clip otherwise).
assets::Clip clone_clip_slot(const ClipSlot& slot);

// Every car clip the library resolves, with its root track; each missing id is a warning
// "car clips: no mocap clip {}" (target brenvik_sim::car_clips). Never fails.
CarClips build_car_clips(const assets::MocapClips& groups);

// An independent copy of the tracks, what the shared world and the pedestrian rules keep.
RootTrackMap clone_car_clips(const CarClips& clips);

// Samples the clip of `id` into the pose without root translation or turn, mirrored left for
// right when `mirror` is set. False, with the pose untouched, when the map has no such clip.
bool sample_model_clip(const ClipMap& clips, const anim::Skeleton& skeleton, std::uint32_t id, float time, bool loop,
                       float weight, bool mirror, anim::Pose& pose);

}  // namespace brenvik::sim
