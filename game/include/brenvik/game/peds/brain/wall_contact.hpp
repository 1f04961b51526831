#pragma once
// The geometric test of a moving sphere against one collision triangle, which keeps walking
// pedestrians and the on-foot characters out of walls, with the closest-point helpers it uses.

#include <optional>

#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

struct SphereContact {
  Vec3 normal;  // unit, from the triangle toward the sphere
  float depth = 0;  // how far the sphere must move along the normal to be clear
};

// The point of segment [a, b] nearest to p; a when the segment is shorter than 1e-6.
Vec3 closest_point_on_segment(const Vec3& p, const Vec3& a, const Vec3& b);
// Whichever of a and b lies nearer to p; a on a tie.
Vec3 nearer_point(const Vec3& p, const Vec3& a, const Vec3& b);
// The point of triangle abc nearest to p (vertex, edge and face regions); a degenerate triangle
// answers the nearest of its edges' closest points.
Vec3 closest_point_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

// Where origin + t direction meets the triangle (Moller-Trumbore, t >= 0), or none.
std::optional<float> segment_triangle_hit(const Vec3& origin, const Vec3& direction, const Vec3& a, const Vec3& b,
                                          const Vec3& c);

// The contact of a sphere of `radius` that moved from `previous` to `current` with the
// triangle: pushed back to the side it came from when it passed through the plane inside the
// triangle, else by the closest point.
std::optional<SphereContact> segment_contact(const Vec3& previous, const Vec3& current, float radius,
                                             const WallContact& triangle);

}  // namespace brenvik::game
