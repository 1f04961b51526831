#pragma once
// The two tests that keep new traffic out of a fleeing car's way.

#include <span>

#include "brenvik/game/traffic/mod/traffic_car.hpp"

namespace brenvik::game::traffic {

// True when (x, z) lies inside a clear zone of some fleeing car's plan that is ahead of the
// car or less than half its radius behind it.
bool in_flee_clearance(std::span<const TrafficCar> cars, float x, float z);

// True when (x, z) lies in the corridor of some fleeing car's route over the next 200 m from
// where the car stands.
bool near_flee_route_ahead(std::span<const TrafficCar> cars, float x, float z);

}  // namespace brenvik::game::traffic
