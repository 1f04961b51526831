#pragma once
// The clips of one pedestrian model for each kind of motion: the block database names the clip
// ids that fit the kind, the mocap library supplies them, and walking and running clips are
// measured (how far one cycle travels) and grounded (the feet meet the floor). Also the two ways
// a pedestrian is posed from such lists.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/assets/anim/blockdb.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::sim {

// The clip kind a pedestrian model needs; its debug form is the game's (`CarClip { .. }`).
using PedClipKind = game::PedAnimKind;

struct LocomotionClip {
  assets::Clip clip;  // a grounded copy for walking and running, else a plain copy
  bool moves = false;  // walking and running: one cycle travels more than 0.2 m
  float travel = 0.0f;  // metres travelled by one cycle
};
using LocomotionClips = std::vector<LocomotionClip>;

struct ClipTravel {
  bool moves = false;
  float travel = 0.0f;  // metres per cycle
  bool operator==(const ClipTravel&) const = default;
};

// One cycle of a clip travels more than this (metres, or metres per second for the planted foot)
// for it to count as moving.
inline constexpr float moving_clip_travel = 0.2f;
// The variant stagger of idle clips: each pedestrian starts its idle this many seconds per id on.
inline constexpr float idle_clip_stagger = 0.37f;

// The block database query a kind sends (none for the kinds without a query: getting up, dead,
// car clips). `gait` picks walking (0) or running (1) for the gait kinds.
std::optional<assets::BlockQuery> ped_kind_query(const PedClipKind& kind, std::uint8_t gait);

// The clips the block database names for the kind, built as `build_locomotion_clips` builds them
// (analysed for Walk and Run); an empty answer is the warning "peds: no clip for {}" (target
// brenvik_sim::peds) with the kind's debug form.
LocomotionClips ped_kind_clips(const assets::BlockDb& db, const assets::MocapClips& groups,
                               const anim::Skeleton& skeleton, const PedClipKind& kind, std::uint8_t gait);

// The clips of the ids the library resolves, in order (others skipped): measured and grounded
// with `analyse`, else plain copies.
LocomotionClips build_locomotion_clips(std::span<const std::uint32_t> ids, const assets::MocapClips& groups,
                                       const anim::Skeleton& skeleton, bool analyse);

// An in-place copy of the clip whose root heights are shifted so that the lowest ankle over all
// frames stands at the ankles' rest height.
assets::Clip build_walk_clip(const assets::Clip& clip, const anim::Skeleton& skeleton);

// How far one cycle travels: by the root's motion, else by the planted foot's ground speed, else
// by twice the ankles' forward sweep.
ClipTravel measure_clip_travel(const assets::Clip& clip, const anim::Skeleton& skeleton);

// Poses from the Idle(Stand) list: clip `id` mod its length at id × 0.37 + state_time, looping,
// without root turn or horizontal root motion. Nothing with an empty list.
void pose_idle_clip(const LocomotionClips& idle_stand, const anim::Skeleton& skeleton, std::uint32_t id,
                    float state_time, anim::Pose& pose);
// Poses from `list` (clip `id` mod its length): looping clips at state_time, others held at
// their last frame once state_time passes it. An empty list poses the idle instead.
void pose_listed_clip(const LocomotionClips& list, const LocomotionClips& idle_stand, const anim::Skeleton& skeleton,
                      std::uint32_t id, float state_time, anim::Pose& pose);

}  // namespace brenvik::sim
