#pragma once
// One fixed step of a physically simulated car: gearbox, steering, suspension probes against
// the frame's world, engine, wheels and tyres, body forces, contacts with walls and object
// bodies, and the integration of its motion. Callers pass dt = 1/120 s; a step with a dt that
// is not a finite positive number changes nothing. A call touches only its own state and only
// reads the frame, so many cars may step side by side.

#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

void vehicle_step(VehicleState& state, const FrameCollision& frame, const DriveInput& input, float dt);

}  // namespace brenvik::game
