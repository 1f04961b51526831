/*
 * Builds the matrix for a pose at fraction `t`: a body pose is passed on, while a lane pose blends
 * heading, tilt and position here, with 0 giving `prev_position` and 1 giving `position`.
 */
#include "brenvik/game/vehicle/sim/pose.hpp"

#include "brenvik/game/traffic/car/body_pose.hpp"
#include "brenvik/game/vehicle/car/inertia.hpp"

namespace brenvik::game {

Mat4f interpolate_pose(const PoseRecord& pose, float t) {
  if (const auto* body = std::get_if<BodyPose>(&pose)) return interpolate_body_pose(*body->body, t);
  const auto& lane = std::get<LanePose>(pose);
  const Quat q = interpolate_rotation(lane.heading_from, lane.heading_to, t) *
                 interpolate_rotation(lane.tilt_from, lane.tilt_to, t);
  const Vec3 p = lane.position * t + lane.prev_position * (1 - t);
  const Mat3 r = rotation_matrix(q);
  return {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, p.x, p.y, p.z, 1};
}

}  // namespace brenvik::game
