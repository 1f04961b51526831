#pragma once
// Triangle normals and the side triangles of a placed model's box.

#include <optional>
#include <vector>

#include "brenvik/sim/collision/tile_collision.hpp"

namespace brenvik::sim {

// The unit normal of (a, b, c): (b - a) x (c - a) normalised, or none for a zero-area or
// non-finite triangle.
std::optional<Vec3> triangle_normal(Vec3 a, Vec3 b, Vec3 c);

// Appends the near-vertical sides of the box (|normal.y| <= 0.7), facing out, as `Wall`
// triangles of the given part.
void append_box_sides(const CollisionBox& box, std::uint32_t part_id, std::vector<CollisionTriangle>& out);

}  // namespace brenvik::sim
