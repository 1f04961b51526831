#pragma once
// Streamed worlds assembled by hand from loaded sections of hand-placed triangles, for the
// world query tests.

#include <vector>

#include "brenvik/sim/stream/streamed_world.hpp"

namespace brenvik::sim::test {

inline CollisionTriangle tri(Vec3 a, Vec3 b, Vec3 c, TriangleKind kind = TriangleKind::Floor,
                             std::uint32_t attributes = 0, Vec3 normal = {0, 1, 0}) {
  CollisionTriangle t;
  t.v0 = a;
  t.v1 = b;
  t.v2 = c;
  t.normal = normal;
  t.kind = kind;
  t.attributes = attributes;
  return t;
}

// Two floor triangles covering [x0, x1] x [z0, z1] at height y.
inline void floor_rect(std::vector<CollisionTriangle>& out, float x0, float z0, float x1, float z1, float y,
                       std::uint32_t attributes = 0) {
  out.push_back(tri({x0, y, z0}, {x1, y, z0}, {x1, y, z1}, TriangleKind::Floor, attributes));
  out.push_back(tri({x0, y, z0}, {x1, y, z1}, {x0, y, z1}, TriangleKind::Floor, attributes));
}

// A vertical wall in the plane x = x0 over z0..z1, y0..y1, facing -x.
inline void wall_x(std::vector<CollisionTriangle>& out, float x0, float z0, float z1, float y0, float y1,
                   TriangleKind kind = TriangleKind::Wall) {
  out.push_back(tri({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, kind, 0, {-1, 0, 0}));
  out.push_back(tri({x0, y0, z0}, {x0, y1, z1}, {x0, y1, z0}, kind, 0, {-1, 0, 0}));
}

inline PortalVolume portal(std::vector<Vec3> vertices, std::uint32_t leads_to) {
  PortalVolume p;
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const Vec3& v : vertices) {
    const float c[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i) lo[i] = std::fmin(lo[i], c[i]), hi[i] = std::fmax(hi[i], c[i]);
  }
  p.vertices = std::move(vertices);
  p.lowest_y = lo[1];
  p.highest_y = hi[1];
  p.centre = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  for (const Vec3& v : p.vertices) {
    const float dx = v.x - p.centre.x, dy = v.y - p.centre.y, dz = v.z - p.centre.z;
    p.radius = std::fmax(p.radius, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  p.value = leads_to;
  return p;
}

// A vertical square portal in the plane x = x0 around (y, z) = (0, 0), 20 m on a side.
inline PortalVolume portal_x(float x0, std::uint32_t leads_to) {
  return portal({{x0, -10, -10}, {x0, -10, 10}, {x0, 10, 10}, {x0, 10, -10}}, leads_to);
}

struct SectionSpec {
  std::uint32_t group = 1;
  std::uint32_t section = 1;
  std::vector<CollisionTriangle> triangles = {};
  std::vector<PortalVolume> portals = {};  // most test sections have none
  std::uint8_t interior = 0;
  std::array<float, 4> sphere{0, 0, 0, 0};
};

// Appends a section to its group and rebuilds the index (as an insertion does).
inline LoadedTile& add_section(StreamedWorld& world, SectionSpec spec) {
  LoadedTile tile;
  tile.collision = build_triangle_grid(std::move(spec.triangles));
  tile.collision.section_number = spec.section;
  tile.collision.portals = std::move(spec.portals);
  tile.collision.interior = spec.interior;
  tile.collision.sphere = spec.sphere;
  tile.section_number = spec.section;
  tile.sphere = spec.sphere;
  auto& list = world.loaded[spec.group];
  list.push_back(std::move(tile));
  rebuild_tile_index(world);
  return list.back();
}

}  // namespace brenvik::sim::test
