/*
 * Builds the eight corners of a placed model's box in metres and splits each steep enough face
 * into two wall triangles that share one outward normal.
 */
#include "box_sides.hpp"

#include <cmath>

#include "geometry.hpp"

namespace brenvik::sim {

void append_box_sides(const CollisionBox& box, std::uint32_t part_id, std::vector<CollisionTriangle>& out) {
  static constexpr int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                      {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const auto& m = box.columns;
  Vec3 corners[8];
  for (int k = 0; k < 8; ++k) {
    // The bits of k pick the side along each box column: k = 5 gives +0.5, -0.5, +0.5.
    const float b0 = (k & 1) ? 0.5f : -0.5f, b1 = (k & 2) ? 0.5f : -0.5f, b2 = (k & 4) ? 0.5f : -0.5f;
    Vec3 cm{};
    cm.x = m[12] + b0 * m[0] + b1 * m[4] + b2 * m[8];
    cm.y = m[13] + b0 * m[1] + b1 * m[5] + b2 * m[9];
    cm.z = m[14] + b0 * m[2] + b1 * m[6] + b2 * m[10];
    corners[k] = cm * 0.01f;
  }
  const Vec3 centre = Vec3{m[12], m[13], m[14]} * 0.01f;
  for (const auto& face : faces) {
    const Vec3 c0 = corners[face[0]], c1 = corners[face[1]], c2 = corners[face[2]], c3 = corners[face[3]];
    auto normal = triangle_normal(c0, c1, c2);
    if (!normal || std::fabs(normal->y) > 0.7f) continue;
    Vec3 n = *normal;
    // A mirrored box reverses the winding of its faces, so the centre decides which way is out;
    // the vertex order stays as it was.
    if (dot(c0 - centre, n) < 0) n = -n;
    out.push_back({c0, c1, c2, n, 0, 0, part_id, 0, TriangleKind::Wall});
    out.push_back({c0, c2, c3, n, 0, 0, part_id, 0, TriangleKind::Wall});
  }
}

}  // namespace brenvik::sim
