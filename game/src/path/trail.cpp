/*
 * Keeps a breadcrumb trail, newest point first, and finds the place a given distance back along
 * it. trail_push adds and trims points; trail_point_at walks them in that order.
 */
#include "brenvik/game/path/trail.hpp"
#include "brenvik/game/world/vec_math.hpp"

#include <cmath>

namespace brenvik::game {
namespace {

}  // namespace

void trail_push(Trail& trail, const Vec3& position, float keep) {
  if (!finite(position)) return;
  auto& p = trail.points;
  if (p.empty() || distance(p.front(), position) >= 0.25f) p.insert(p.begin(), position);
  float sum = 0.0f;
  for (std::size_t i = 1; i < p.size(); ++i) {
    sum += distance(p[i - 1], p[i]);
    // The point that crosses the limit is kept, so the trail still covers the full keep distance.
    if (sum > keep + 0.25f) {
      p.resize(i + 1);
      break;
    }
  }
  if (p.size() > trail_capacity) p.resize(trail_capacity);
}

Vec3 trail_point_at(const Trail& trail, const Vec3& start, const Vec3& direction, float distance) {
  Vec3 current = start, heading = direction;
  float remaining = distance;
  for (const auto& point : trail.points) {
    const Vec3 step = sub(point, current);
    const float len = length(step);
    if (len < 1e-4f) continue;
    const Vec3 unit = scale(step, 1.0f / len);
    if (remaining <= len) return add(current, scale(unit, remaining));
    remaining -= len;
    heading = unit;
    current = point;
  }
  // When the trail is too short, the remainder continues straight along the last heading, or the
  // given direction if no point was used.
  return add(current, scale(heading, remaining));
}

}  // namespace brenvik::game
