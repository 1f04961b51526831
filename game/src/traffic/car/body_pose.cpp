/*
 * Blends a body's previous and current state by t into a column-major model matrix.
 */
#include "brenvik/game/traffic/car/body_pose.hpp"

#include "brenvik/game/vehicle/car/inertia.hpp"

namespace brenvik::game {

Mat4f interpolate_body_pose(const VehicleState& body, float t) {
  const Quat q = interpolate_rotation(body.prev_orientation, body.orientation, t);
  const Vec3 centre = body.prev_position * (1 - t) + body.position * t;
  const Mat3 r = rotation_matrix(q);
  // The blended position is the centre of mass, so the rotated offset is taken off to place the
  // model origin.
  const Vec3 origin = centre - r * Vec3{body.params.centre_x, body.params.cog_height, body.params.cog_z};
  return {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, origin.x, origin.y, origin.z, 1};
}

}  // namespace brenvik::game
