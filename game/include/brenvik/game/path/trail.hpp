#pragma once
// A short trail of recent positions, newest first, extended as a body moves and sampled
// backwards from a point. It holds at most 64 points and takes only finite positions (the
// positions may come from clients).

#include <cstddef>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

inline constexpr std::size_t trail_capacity = 64;

struct Trail {
  std::vector<Vec3> points;  // newest first
};

// Puts the position in front when it is at least 0.25 m from the newest point, then keeps the
// points up to the first at which the trail's length passes keep + 0.25 m.
void trail_push(Trail& trail, const Vec3& position, float keep);
// The point at the distance along start, then the trail's points, newest first; past the end
// the walk goes on in the last direction (at first the given one).
Vec3 trail_point_at(const Trail& trail, const Vec3& start, const Vec3& direction, float distance);

}  // namespace brenvik::game
