/*
 * Works out how far, and in which direction, a sphere must move to clear one triangle, given its
 * previous and current centre. A centre that went through the face is sent back to the side it
 * came from; otherwise the closest point on the triangle decides whether the sphere overlaps it.
 * Triangles with no area or no usable normal are handled by falling back to their edges or to the
 * distance alone.
 */
#include "brenvik/game/peds/brain/wall_contact.hpp"

#include <cmath>

#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

float length_squared(Vec3 a) { return dot(a, a); }

}  // namespace

Vec3 closest_point_on_segment(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = sub(b, a);
  const float l2 = length_squared(ab);
  // Below a length of about 1e-6 the segment counts as the point a, which keeps the division from
  // blowing up.
  if (l2 < 1e-12f) return a;
  float t = dot(sub(p, a), ab) / l2;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return add(a, scale(ab, t));
}

Vec3 nearer_point(const Vec3& p, const Vec3& a, const Vec3& b) {
  return length_squared(sub(b, p)) < length_squared(sub(a, p)) ? b : a;
}

// The tests run in a fixed order: corners and edges first, the face last. va, vb and vc are the
// unscaled weights of a, b and c, and a weight of zero or less means p lies beyond the edge
// opposite that corner.
Vec3 closest_point_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Vec3 bp = sub(p, b);
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return add(a, scale(ab, d1 / (d1 - d3)));
  const Vec3 cp = sub(p, c);
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return add(a, scale(ac, d2 / (d2 - d6)));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const float denominator = va + vb + vc;
  // The sum of the weights is the squared length of ab × ac, so it nears zero for a sliver; the
  // nearest of the three edges then gives the answer.
  if (std::abs(denominator) < 1e-12f) {
    const Vec3 on_ab = closest_point_on_segment(p, a, b);
    const Vec3 on_ac = closest_point_on_segment(p, a, c);
    const Vec3 on_bc = closest_point_on_segment(p, b, c);
    return nearer_point(p, nearer_point(p, on_ab, on_ac), on_bc);
  }
  const float v = vb / denominator, w = vc / denominator;
  return add(a, add(scale(ab, v), scale(ac, w)));
}

// The result is in units of direction: with current - previous passed in, 1 is the current centre.
// Both faces count, and the small slack on u and v stops a path along a shared edge from slipping
// between two triangles.
std::optional<float> segment_triangle_hit(const Vec3& origin, const Vec3& direction, const Vec3& a, const Vec3& b,
                                          const Vec3& c) {
  const Vec3 e1 = sub(b, a), e2 = sub(c, a);
  const Vec3 w = cross(direction, e2);
  const float det = dot(e1, w);
  if (std::abs(det) < 1e-9f) return std::nullopt;
  const Vec3 s = sub(origin, a);
  const float u = dot(s, w) / det;
  if (!(u >= -0.00001f && u <= 1.00001f)) return std::nullopt;
  const Vec3 q = cross(s, e1);
  const float v = dot(direction, q) / det;
  if (v < -0.00001f || u + v > 1.00001f) return std::nullopt;
  const float t = dot(e2, q) / det;
  if (t >= 0) return t;
  return std::nullopt;
}

std::optional<SphereContact> segment_contact(const Vec3& previous, const Vec3& current, float radius,
                                             const WallContact& triangle) {
  const auto& [a, b, c] = triangle.vertices;
  const Vec3 q = closest_point_on_triangle(current, a, b, c);
  Vec3 n{};
  const float inverse = 1 / std::sqrt(length_squared(triangle.normal));
  const bool has_normal = inverse > 0 && std::isfinite(inverse);
  if (has_normal) n = scale(triangle.normal, inverse);
  const float dp = dot(n, sub(previous, a)), dc = dot(n, sub(current, a));
  // A sign of a value that is not a number never matches.
  const bool opposite = (dp > 0 && dc < 0) || (dp < 0 && dc > 0);
  // From 0.2 in front to 0.1 behind with radius 0.3, the depth is 0.4, which puts the centre 0.3
  // in front again. The overlap test alone would push it out at the back.
  if (has_normal && std::abs(dp) > 0.0001f && opposite) {
    const auto t = segment_triangle_hit(previous, sub(current, previous), a, b, c);
    if (t && *t <= 1) return SphereContact{scale(n, dp > 0 ? 1.0f : -1.0f), radius + std::abs(dc)};
  }
  const Vec3 away = sub(current, q);
  const float d2 = length_squared(away);
  if (!(d2 < radius * radius)) return std::nullopt;
  const float dist = std::sqrt(d2);
  Vec3 normal;
  if (dist > 0.000001f) {
    normal = scale(away, 1 / dist);
  } else if (!has_normal) {
    return std::nullopt;
  } else {
    // The centre lies on the triangle, so there is no direction away from it; the face normal on
    // the previous centre's side is used.
    normal = dp < 0 ? scale(n, -1) : n;
  }
  return SphereContact{normal, radius - dist};
}

}  // namespace brenvik::game
