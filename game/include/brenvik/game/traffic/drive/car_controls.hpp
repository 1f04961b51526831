#pragma once
// The controls the traffic hands to a physical car that it brings to a stop.

#include "brenvik/game/traffic/decide/drive_input.hpp"
#include "brenvik/game/vehicle/car/state.hpp"

namespace brenvik::game::traffic {

// Full braking while the car moves faster than 0.5 m/s along its axis (in reverse gear the
// throttle is the pedal that brakes), with the handbrake on and no steering.
DriveInput stop_input(const VehicleState& vehicle);

// Steering towards `target` (world) and pedals towards `target_speed`: the wanted wheel angle of
// the arc through the target, kept within what the tyres hold at this speed (the grip limit
// plus the tyres' peak slip angle) and scaled by the largest wheel angle; throttle scaled by
// `acceleration` / 3 (at least half), braking above 0.3 m/s too fast, held at rest when it should
// stand.
DriveInput steer_to_point(const VehicleState& vehicle, const Vec3& target, float target_speed, float acceleration);

}  // namespace brenvik::game::traffic
