/*
 * Accepts a point when a ground height is found from 2 above it, else when the contact query
 * returns any triangle.
 */
#include "brenvik/game/traffic/decide/ground_check.hpp"

#include <vector>

namespace brenvik::game::traffic {

bool ground_check(const FrameCollision& world, const Vec3& point) {
  if (world.frame_ground_height({point.x, point.y + 2.0f, point.z}, 0.0f)) return true;
  std::vector<TriangleVertices> contacts;
  world.frame_cached_query(point, 2.0f, contacts);
  return !contacts.empty();
}

}  // namespace brenvik::game::traffic
