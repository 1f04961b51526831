#pragma once
// Hand-made tile sections for the collision tests: faces, line segments and stairs in
// centimetres, as the tile reader hands them over.

#include <initializer_list>
#include <vector>

#include "brenvik/assets/world/tile.hpp"
#include "brenvik/sim/collision/tile_collision.hpp"

namespace brenvik::sim::test {

using P3 = std::array<float, 3>;

inline void add_face(std::optional<assets::CollisionFaces>& set, std::initializer_list<P3> points,
                     P3 stored_normal = {0, 1, 0}, std::uint16_t attr = 0, std::uint32_t flags = 0) {
  if (!set) set.emplace();
  assets::CollisionFace face;
  face.first = static_cast<std::uint32_t>(set->vertices.size());
  face.count = static_cast<std::uint8_t>(points.size());
  face.vector = stored_normal;
  face.attr = attr;
  face.flags = flags;
  for (const P3& p : points) set->vertices.push_back(p);
  set->faces.push_back(face);
}

inline assets::LineSeg line_point(float x, float z, float code) {
  return {x, z, std::bit_cast<std::uint32_t>(code)};
}

// An axis-aligned box of the given size (cm) around a centre (cm).
inline CollisionBox upright_box(P3 centre, P3 size) {
  CollisionBox box;
  box.present = 1;
  box.columns = {size[0], 0, 0, 0, 0, size[1], 0, 0, 0, 0, size[2], 0, centre[0], centre[1], centre[2], 1};
  return box;
}

inline CollisionTriangle triangle(Vec3 a, Vec3 b, Vec3 c, TriangleKind kind = TriangleKind::Floor,
                                  std::uint32_t part = 0) {
  CollisionTriangle t;
  t.v0 = a;
  t.v1 = b;
  t.v2 = c;
  t.normal = {0, 1, 0};
  t.kind = kind;
  t.part_id = part;
  return t;
}

}  // namespace brenvik::sim::test
