#pragma once
// Root motion of animation clips played on a character: the cursor, the clip table it reads
// and the step that moves a position and turns a heading by what the clip's root does, easing
// the character onto a floor height once the clip's "out of the car" marker has passed.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "brenvik/game/player/car_clips/car_clip_track.hpp"
#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

// Clip records by clip id: the pedestrians' clip table and the combat state's clip map.
using ClipTable = std::unordered_map<std::uint32_t, CarClipTrack>;

// The record of `key`, or null when the table has none; the table is only read.
const CarClipTrack* lookup_by_u32(const ClipTable& table, std::uint32_t key);

// The marker action that starts easing onto the floor.
inline constexpr std::uint8_t clip_event_out_car = 3;

// The cursor is the simulation's `ClipMotion` (world/sim_types.hpp): clip id, seconds played, the
// floor height to settle on, mirror, the car it belongs to and whether easing has begun.

// An angle taken into (-pi, pi]: the remainder by 2 pi, then one 2 pi correction.
float wrap_heading(float angle);

// Advances the cursor by dt and moves `position` and `heading` (h faces (sin h, 0, cos h)) by
// the clip's root motion; true when the clip has ended (or is missing: then the position is
// put on the floor at once).
bool clip_advance(ClipMotion& motion, const ClipTable& clips, float dt, Vec3& position, float& heading);

}  // namespace brenvik::game
