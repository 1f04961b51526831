/*
 * Screens a player's reported motion before use and re-expresses it in a bubble's frame. Anything
 * non-finite or beyond the coordinate limit is refused.
 */
#include "brenvik/multisim/player_motion.hpp"

#include <cmath>

#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::multisim {
namespace {

// The limit itself passes on both signs; a NaN coordinate fails its comparison and so is refused.
bool within_limit(const Vec3& p) {
  return std::fabs(p.x) <= motion_coordinate_limit && std::fabs(p.y) <= motion_coordinate_limit &&
         std::fabs(p.z) <= motion_coordinate_limit;
}

}  // namespace

bool motion_acceptable(const PlayerMotion& m) {
  for (const Vec3* v : {&m.position, &m.velocity, &m.facing, &m.camera_position, &m.camera_direction, &m.look})
    if (!game::finite(*v)) return false;
  if (!std::isfinite(m.half_length) || !std::isfinite(m.half_width)) return false;
  return within_limit(m.position) && within_limit(m.camera_position);
}

PlayerView view_in_frame(const PlayerMotion& motion, FrameOrigin player_origin, FrameOrigin bubble_origin) {
  PlayerView view = motion;
  // Only points depend on the frame origin; velocity, facing and the other directions are copied
  // unchanged.
  view.position = player_to_bubble_frame(motion.position, player_origin, bubble_origin);
  if (motion.has_camera) view.camera_position = player_to_bubble_frame(motion.camera_position, player_origin, bubble_origin);
  return view;
}

}  // namespace brenvik::multisim
