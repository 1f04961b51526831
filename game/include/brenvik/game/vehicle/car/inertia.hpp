#pragma once
// Two operations on car bodies between vehicle steps: the world-space inverse inertia for code
// that pushes a car from outside the step, and the move of a car when its frame's origin moves.

#include "brenvik/game/vehicle/car/state.hpp"

namespace brenvik::game {

// R diag(1 / inertia) R^T, R the rotation of the orientation; symmetric. A zero inertia gives
// infinite entries.
Mat3 car_inv_inertia_world(const VehicleState& state);
Mat3 inv_inertia_world(const Quat& orientation, const Vec3& inertia);

// Subtracts the shift from every world position the state holds (positions, the recorded
// impact, wall triangles, contacts, nearby object bodies and their box centres, object hits);
// directions, velocities and wheels stay.
void vehicle_body_rebase(VehicleState& state, const Vec3& shift);

// The rotation from q0 to q1 at t along the shorter arc: spherical, or a normalised linear
// blend when the two are within 0.9999999 in dot product.
Quat interpolate_rotation(Quat q0, Quat q1, float t);

}  // namespace brenvik::game
