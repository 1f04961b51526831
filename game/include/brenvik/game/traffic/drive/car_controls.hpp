#pragma once
// The controls the traffic hands to a physical car that it brings to a stop.

#include "brenvik/game/traffic/decide/drive_input.hpp"
#include "brenvik/game/vehicle/car/state.hpp"

namespace brenvik::game::traffic {

// Full braking while the car moves faster than 0.5 m/s along its axis (in reverse gear the
// throttle is the pedal that brakes), with the handbrake on and no steering.
DriveInput stop_input(const VehicleState& vehicle);

}  // namespace brenvik::game::traffic
