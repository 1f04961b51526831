#pragma once
// The lane-hop walker: a pedestrian hops along its lane line in 0.75 m steps, keeps a side of the
// line when it meets another walker, stops in crowds, and stands and complains before a player
// in its way. And the way back to the pavement: a point on an open lane to walk to (ToPavement).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {

void walk_original(PedsState& state, std::size_t index, float dt, const PedStepInput& input,
                   const FootwayGraph& footways);

// Sends the pedestrian toward a mark of an open populated lane (ToPavement); with none to be had
// it walks on with its direction reversed. With `random_turn` the search looks a random quarter
// turn aside; otherwise the activity decides where it looks.
void return_to_footway(PedsState& state, std::size_t index, bool random_turn, const PedStepInput& input);

// The points of the lanes' marks (lane_point_at's), in lane order and then mark order, from the
// state's copy: made again only for another graph or other lanes, and then copied over for each
// lane the copy held.
const std::vector<Vec3>& lane_mark_points(PedsState& state, std::vector<std::uint32_t> lanes);

}  // namespace brenvik::game
