#pragma once
// One driving step of a kinematic car: its acceleration command smoothed (with a reaction time
// before a standing car pulls away), its speed and distance along the route, the junction nudge,
// its sideways motion (a swerve, a lateral goal or the drift within the lane) and its placement.

#include <cstddef>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// The seconds of one driving step.
inline constexpr float drive_step_seconds = 1.0f / 120.0f;

// The sideways motion of a car in the swerving list for one step: it drifts on while the
// record's delay exceeds its age, then steers towards the target while the hold lasts and back
// to the lane line afterwards. True when it has settled on the line (the record is done; the
// car's wander then starts afresh from where it is).
bool swerve_sideways(TrafficCar& car, const SwerveRecord& record);

// The step of car `index` with its final acceleration command `accel`: does nothing to a
// reserved, held or physical car, plays the track of a car that has one, and otherwise moves the
// car along its lane. A settled swerve record of the car is removed from `state.swerving`. Draws
// from the state's generator. Stops the process on an index out of range, an empty route or a
// model that is not registered.
void kinematic_update(TrafficState& state, std::size_t index, float accel, bool axle_motion);

}  // namespace brenvik::game::traffic
