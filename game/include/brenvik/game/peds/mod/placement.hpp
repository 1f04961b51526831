#pragma once
// Putting a pedestrian on a footway lane and moving it: placing, advancing along the lane,
// turning, steering with an acceleration limit, snapping back onto the nearest lane, choosing
// the way on at a lane end, applying a command, and carrying it into a new frame or region.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {

void place_on_lane(Ped& ped, const FootwayGraph& graph, std::uint32_t lane, float s, float sign, float lateral);
// True when the walk reached the end it walks to; false without a lane.
bool advance_on_lane(Ped& ped, const FootwayGraph& graph, const Vec3& displacement);
void turn_toward_heading(Ped& ped, float target, float dt);
// Moves the pedestrian toward the wanted velocity (at most 8 m/s^2) and returns the displacement.
Vec3 steer_ped(Ped& ped, const Vec3& wanted, float dt, const FootwayGraph& graph);
// Puts the pedestrian on the nearest lane within r without moving it; false (and no lane) when
// there is none.
bool snap_to_footway(Ped& ped, const FootwayGraph& graph, float r);
void apply_ped_command(Ped& ped, const PedCommand& command, const FootwayGraph& graph);
void ped_rebase(Ped& ped, const Vec3& offset);
// The positions an activity holds, moved by the offset.
void activity_rebase(PedActivity& state, const Vec3& offset);

// The old lane -> new lane map of a region change; an index past the table gives none.
using LaneRemap = std::function<std::optional<std::uint32_t>(std::uint32_t)>;
// False when the pedestrian's lane or its activity's lane has no new lane.
bool ped_remap_ids(Ped& ped, const LaneRemap& remap);

// The exclusion test of choose_turn: true drops the candidate.
using TurnExclusion = std::function<bool(const Turn&)>;
// The way on at the lane end the pedestrian walks to; draws twice from `rng` when it has to.
std::optional<Turn> choose_turn(const Ped& ped, const FootwayGraph& graph, core::XorShift64Star& rng,
                                std::optional<Vec3> away_from, const TurnExclusion& excluded);
// A closed lane, or a crossing whose line from `position` is cut by the world.
bool turn_blocked(const std::unordered_set<std::uint32_t>& closed_lanes, const FootwayGraph& graph,
                  const FrameCollision& collision, const Vec3& position, const Turn& turn);

}  // namespace brenvik::game
