#pragma once
// Where a physics car's model origin stands between its previous and its current step.

#include "brenvik/game/vehicle/car/state.hpp"
#include "brenvik/game/world/mat4d.hpp"

namespace brenvik::game {

// The car-origin transform at t (0: the previous step, 1: the current one): the rotation
// interpolated along the shorter arc, the centre of mass blended linearly, and the origin the
// centre of mass less the rotated centre-of-mass offset. Four columns, the last (translation, 1).
Mat4f interpolate_body_pose(const VehicleState& body, float t);

}  // namespace brenvik::game
