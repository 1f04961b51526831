#pragma once
// Finding a car by id and taking cars out of the traffic. Every removal moves the last car into
// the freed slot and reports a removed event (kind 4) with the car's id.

#include <cstddef>
#include <optional>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The index of the first car, in list order, with the id.
std::optional<std::size_t> find_car(const TrafficState& state, CarId id);

// Removes the car at `index` (the last car takes its slot). Stops the process on an index out
// of range.
void remove_car_at(TrafficState& state, std::size_t index);

// Deletes every trace of the id: its reservations, its requested paint, its queued requests
// (the others keep their order) and its car, with a removed event. An unknown id does nothing.
void remove_car(TrafficState& state, CarId id);

// Hands the car back to the traffic: the reservations, the requested paint and the queued
// requests of the id go, and a spawned car loses `reserved`, `kept` and `held`, keeping its mode
// and order, so that it drives on and the despawn rules remove it out of sight later.
void release_car(TrafficState& state, CarId id);

}  // namespace brenvik::game::traffic
