#pragma once
// Growing a car's route ahead of it, far enough for its speed: at each lane end an open exit is
// drawn, uniformly, or (with the lane logic, for cars without an order) weighted by the roads it
// leads to, with a lane requirement when the chosen road is reached better from another lane.

#include <cstddef>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// A route never grows past this many entries.
inline constexpr std::size_t max_route_entries = 65;

// Whether the car may use restricted lanes: its id is in `restricted_ok`.
bool may_use_restricted(const TrafficState& state, const TrafficCar& car);

// Extends `car`'s route (the car need not be in `state.cars`); draws from the state's generator.
// Stops the process on an empty route.
void extend_route(TrafficState& state, TrafficCar& car);

}  // namespace brenvik::game::traffic
