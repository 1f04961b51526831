#pragma once
// The one entry point that advances a bubble's traffic by one simulation tick: focus points, the
// switch, queued cars, hurrying the cars in front of the player's car, whole driving steps of
// 1/120 s (at most 24 a tick; time beyond is dropped) and, every 0.25 s, the spawn and despawn
// step, the car states and the rider population.

#include <cstdint>

#include "brenvik/game/traffic/drive_cars/drive_cars.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// Returns the number of cars after the tick. A non-finite dt counts as 0. The appended lists
// (contacts, hits, spawned and released riders) lose, first, the entries that were there when
// the previous call returned, so each entry is read for one tick.
// The driving steps use the caller's working lists and executor; the short form keeps its lists
// per thread and runs the vehicle steps on the frame thread pool.
std::uint64_t traffic_step(TrafficState& state, float dt, const TrafficStepInput& input, DriveScratch& scratch,
                           CarExecutor& executor);
std::uint64_t traffic_step(TrafficState& state, float dt, const TrafficStepInput& input);

// Nearly stopped cars less than 25 m ahead of the player's car, within about 32 degrees of its
// axis, wait at least 12 s (so they soon force their junction) and drive 20 % faster after.
void hurry_cars_ahead(TrafficState& state, const VehicleState& player);

}  // namespace brenvik::game::traffic
