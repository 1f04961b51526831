#pragma once
// A car standing still put straight at its rest on its springs, without the steps it would take
// to settle there.

#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// Moves a still car (its speeds are zeroed) to the height, pitch and roll at which the springs
// that the vehicle step applies carry its weight on the ground under its wheels, the tyres holding
// it along the ground in proportion to their loads; its heading and the centre of mass's place
// across the ground stay. The wheel states are left as a step would leave them there. False, and
// the state unchanged, when a wheel finds no ground, no rest is found, or the car's box there
// meets a wall or an object body (which its steps must answer). Like the vehicle step it
// touches only its own state and reads the frame, so that many cars may settle side by side.
bool settle_on_springs(VehicleState& state, const FrameCollision& frame);

}  // namespace brenvik::game
