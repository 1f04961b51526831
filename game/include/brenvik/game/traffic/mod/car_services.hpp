#pragma once
// Services over single cars and the state that the road graph's users call: moving a route onto
// another graph, the open-exit filter and releasing every rider.

#include <functional>
#include <optional>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// Maps the route onto another graph, stopping at the first segment without a counterpart.
// False (the car unchanged) for an empty route or an unmapped first segment. A shortened route
// loses its stop distance and re-plans at once; the lane candidate and the lane requirement
// (ids of the old graph) are cleared.
bool remap_car_route(TrafficCar& car, const std::function<std::optional<SegmentId>(SegmentId)>& map);

// An exit is open when the lane it reaches is not closed, and the car is exempt or the exit is
// not restricted.
bool exit_is_open(const TrafficState& state, bool exempt, SegmentId id);
struct ExitIsOpen {
  const TrafficState* state;
  bool exempt;
  bool operator()(SegmentId id) const { return exit_is_open(*state, exempt, id); }
};

// Empties the rider list, appending each id in order to `released_riders`.
void release_riders(TrafficState& state);

}  // namespace brenvik::game::traffic
