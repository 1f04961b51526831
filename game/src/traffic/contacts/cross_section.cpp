/*
 * Reduces a triangle that is not floor-like to a horizontal line, from one end of its run along
 * the wall to the other, plus its height range.
 */
#include "brenvik/game/traffic/contacts/cross_section.hpp"

#include <cmath>

namespace brenvik::game {

std::optional<WallSection> triangle_cross_section(const WallContact& triangle) {
  const Vec3 n = triangle.normal;
  // Written as a negated test so that a NaN n.y is rejected too.
  if (!(std::fabs(n.y) <= 0.6f)) return std::nullopt;
  const float inv = 1 / std::hypot(n.x, n.z);
  if (!std::isnormal(inv)) return std::nullopt;
  const float o = n.x * inv, r = n.z * inv;
  // s runs along the wall, k across it (the wall's offset along its normal).
  float s_min = INFINITY, s_max = -INFINITY, k = 0, lowest = INFINITY, highest = -INFINITY;
  for (const Vec3& v : triangle.vertices) {
    const float s = o * v.z - r * v.x;
    s_min = std::fmin(s_min, s);
    s_max = std::fmax(s_max, s);
    k += o * v.x + r * v.z;
    lowest = std::fmin(lowest, v.y);
    highest = std::fmax(highest, v.y);
  }
  if (!(s_max - s_min >= 0.001f)) return std::nullopt;
  k /= 3;
  // Each end is k times the normal plus s times (-r, o), its perpendicular.
  return WallSection{o * k - r * s_min, r * k + o * s_min, o * k - r * s_max, r * k + o * s_max, lowest, highest};
}

}  // namespace brenvik::game
