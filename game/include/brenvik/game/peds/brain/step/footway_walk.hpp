#pragma once
// The lane-following walker: one step of a pedestrian walking its footway lane at an offset on
// the pavement, with the room measured on either side, passing or following the pedestrians and
// players ahead, choosing the way on at the lane end and now and then stopping for an idle.

#include <cstddef>
#include <optional>
#include <span>

#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {

// Orders `others` along x for the walkers of the brain pass (forget_near_players after it).
void file_near_players(PedsState& state, std::span<const FocusRecord> others);
void forget_near_players(PedsState& state);

// `threat`: the point to walk away from (the lane end's choice and the facing at the start of an
// activity avoid it, and no idle is taken). With `run` set, `speed` replaces the walk speed.
void walk_on_footway(PedsState& state, std::size_t index, float dt, const PedStepInput& input,
                     const FootwayGraph& footways, std::optional<Vec3> threat, bool run, float speed);
// A sight's answer for the players the walker meets from where the pedestrian stands; reads the
// state and the input only.
void look_at_players(const PedsState& state, std::size_t index, const PedStepInput& input, PedSight& sight);

}  // namespace brenvik::game
