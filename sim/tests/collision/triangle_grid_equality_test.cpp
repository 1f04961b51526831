// The fast cell grid build against the plain one kept in plain_triangle_grid.hpp: the same
// cells, the same triangles in each cell in the same order, the same wide and coarse lists and
// bounds, on tables of sections, a seeded run and the outlier tile.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "brenvik/assets/world/tile.hpp"
#include "brenvik/testkit/world/tile.hpp"
#include "plain_triangle_grid.hpp"
#include "section_builder.hpp"

namespace brenvik::sim {
namespace {

using namespace test;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

void expect_same_build(const std::vector<CollisionTriangle>& triangles, const std::string& name) {
  SCOPED_TRACE(name);
  expect_same_grid(build_triangle_grid(triangles), plain_triangle_grid(triangles));
}

CollisionTriangle floor_at(Vec3 a, Vec3 b, Vec3 c) { return triangle(a, b, c, TriangleKind::Floor); }
CollisionTriangle wall_at(Vec3 a, Vec3 b, Vec3 c) { return triangle(a, b, c, TriangleKind::Wall); }

CollisionTriangle small_floor_near(float x, float z) { return floor_at({x, 0, z}, {x + 1000, 0, z}, {x, 0, z + 1000}); }

// A wall standing on the segment (ax, az)-(bx, bz).
CollisionTriangle upright(float ax, float az, float bx, float bz, TriangleKind kind = TriangleKind::Wall) {
  return triangle({ax, 0, az}, {bx, 0, bz}, {bx, 3, bz}, kind);
}

struct Case {
  std::string name;
  std::vector<CollisionTriangle> triangles;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"empty", {}});
  out.push_back({"one small floor", {floor_at({0.5f, 0, 0.5f}, {3, 0, 0.5f}, {0.5f, 0, 3})}});
  out.push_back({"on cell edges", {floor_at({0, 0, 0}, {4, 0, 0}, {0, 0, 4}), floor_at({-4, 0, -4}, {4, 0, -4}, {4, 0, 4}),
                                   wall_at({8, 0, 8}, {8, 0, 40}, {8, 3, 40}), floor_at({-0.0f, 0, -0.0f}, {-8, 0, 0}, {0, 0, -8})}});
  out.push_back({"a point and a line", {floor_at({1, 0, 1}, {1, 0, 1}, {1, 0, 1}), floor_at({0, 0, 0}, {60, 0, 0}, {120, 0, 0}),
                                        floor_at({0, 0, 0}, {0, 0, 0}, {0, 0, 90})}});
  // Large floors: right, obtuse, slivers, every orientation, corners exactly half a diagonal
  // from cell centres, in both windings.
  std::vector<CollisionTriangle> floors = {
      floor_at({0, 0, 0}, {100, 0, 0}, {0, 0, 100}),       floor_at({100, 0, 0}, {0, 0, 0}, {0, 0, 100}),
      floor_at({-100, 0, -100}, {0, 0, 0}, {-100, 0, 0}),  floor_at({0, 0, 0}, {-100, 0, -100}, {0, 0, -100}),
      floor_at({-50, 0, 3}, {70, 0, 5}, {10, 0, 4}),       floor_at({0.3f, 0, 0.1f}, {200, 0, 3.7f}, {1, 0, 2.5f}),
      floor_at({-37.3f, 0, 12.9f}, {48.1f, 0, -60.2f}, {5.5f, 0, 77.7f}), floor_at({2, 0, 2}, {98, 0, 98}, {98, 0, 2}),
      floor_at({-2, 0, -2}, {2, 0, 250}, {6, 0, -2}),       floor_at({0, 0, 0}, {255, 0, 1}, {255, 0, 0})};
  out.push_back({"large floors", floors});
  for (const float far : {1e5f, 1e6f, 4.2e6f, 5e6f, 3e7f, 1e9f, -2.1e9f}) {
    std::vector<CollisionTriangle> moved;
    for (CollisionTriangle t : floors) {
      for (Vec3* v : {&t.v0, &t.v1, &t.v2}) v->x += far, v->z -= far / 3;
      moved.push_back(t);
    }
    out.push_back({"large floors at " + std::to_string(far), moved});
  }
  // Thin floors along x, along z and slanted (their rows taken one or two at a time), tall ones
  // whose columns span more than one word of 64 rows, tiny ones, and floors whose edges run
  // along cell lines or through cell corners, so that centres lie on an edge, exactly 2 m from
  // it or exactly half a diagonal from it; each in both windings.
  std::vector<CollisionTriangle> shapes = {
      floor_at({0, 0, 0}, {300, 0, 0.5f}, {300, 0, 0}),        floor_at({1, 0, 1}, {1.25f, 0, 1}, {1, 0, 280}),
      floor_at({-3, 0, 7}, {220, 0, 230.3f}, {-2.9f, 0, 7.4f}), floor_at({5, 0, -5}, {-150, 0, 160}, {5.2f, 0, -4.6f}),
      floor_at({0, 0, 0}, {30, 0, 0}, {0, 0, 600}),             floor_at({-1, 0, -1}, {40, 0, 500}, {41, 0, -3}),
      floor_at({0, 0, 0}, {256, 0, 0}, {256, 0, 48}),           floor_at({-100, 0, -100}, {0, 0, -100}, {0, 0, 0}),
      floor_at({-94, 0, -94}, {-6, 0, -94}, {-6, 0, -80}),      floor_at({8, 0, 8}, {72, 0, 72}, {8, 0, 72}),
      floor_at({2, 0, 2}, {2, 0, 98}, {98, 0, 2}),              floor_at({0.001f, 0, 0.001f}, {0.002f, 0, 0.001f}, {0.001f, 0, 0.003f}),
      floor_at({3.999f, 0, 3.999f}, {4.001f, 0, 3.999f}, {4, 0, 4.001f}), floor_at({-4, 0, -4}, {-4, 0, -4}, {-3.5f, 0, -4}),
      floor_at({12.1f, 0, 0}, {31.3f, 0, 40.7f}, {12.1f, 0, 81.4f}),     floor_at({0, 0, 2.828427f}, {90, 0, 92.828427f}, {90, 0, 2.828427f})};
  std::vector<CollisionTriangle> both_windings;
  for (const CollisionTriangle& t : shapes) {
    both_windings.push_back(t);
    both_windings.push_back(floor_at(t.v0, t.v2, t.v1));
  }
  out.push_back({"thin, tall, tiny and on-cell-line floors", both_windings});
  // Small triangles whose boxes start or end on a cell line or just off one, at -0, at tiny and
  // subnormal negatives, and where floats are whole numbers or far apart, up to the grid's
  // limit; each place a section of its own, so that none is scattered.
  for (const float at : {0.0f, -0.0f, 4.0f, -4.0f, -8.0f, std::nextafter(-8.0f, 0.0f), std::nextafter(4.0f, 8.0f),
                         -1e-30f, -1e-40f, 1e-40f, 1.6777217e7f, 6.7108864e7f, -6.7108868e7f, 3e8f, -2147483520.0f,
                         2147483520.0f}) {
    std::vector<CollisionTriangle> small;
    for (const float step : {0.0f, 1.0f, 4.0f, 7.99f, -4.0f}) {
      const float x = at + step, z = -at - step;
      small.push_back(floor_at({x, 0, z}, {std::nextafter(x, inf), 0, z}, {x, 0, std::nextafter(z, -inf)}));
      small.push_back(wall_at({x, 0, z}, {x + 3, 0, z + 3}, {x, 2, z}));
      small.push_back(floor_at({x - 9, 0, z}, {x, 0, z + 9}, {x, 0, z}));
    }
    out.push_back({"small triangles at " + std::to_string(at), small});
  }
  // Walls and barriers along their longest edge: diagonal, steep, shallow, reversed, long.
  std::vector<CollisionTriangle> walls = {upright(0, 0, 100, 37), upright(100, 37, 0, 0), upright(-3, 5, -3, 400),
                                          upright(0, 0, 1000, 1), upright(7.9f, 0.1f, -300, -299, TriangleKind::Barrier),
                                          upright(0, 0, 2047, 2047), upright(-50, 60, 50, -60, TriangleKind::Barrier),
                                          triangle({0, 0, 0}, {60, 0, 0}, {30, 0, 0.5f}, TriangleKind::Wall)};
  out.push_back({"walls", walls});
  for (const float far : {1e6f, 2e7f, 1.5e9f}) {
    std::vector<CollisionTriangle> moved;
    for (CollisionTriangle t : walls) {
      for (Vec3* v : {&t.v0, &t.v1, &t.v2}) v->x -= far, v->z += far;
      moved.push_back(t);
    }
    out.push_back({"walls at " + std::to_string(far), moved});
  }
  // Wide: too long for the line steps or the floor cells, beyond the grid's coordinates.
  out.push_back({"wide", {upright(0, 0, 9000, 0), floor_at({0, 0, 0}, {1000, 0, 0}, {0, 0, 1000}),
                          floor_at({0, 0, 0}, {3e9f, 0, 0}, {0, 0, 5}), small_floor_near(0, 0), upright(0, 0, 10, 1e12f)}});
  // Non-finite vertices: NaN and -NaN are passed over by the bounds, infinities make a triangle wide.
  std::vector<CollisionTriangle> odd;
  for (const float bad : {nan, -nan, inf, -inf}) {
    odd.push_back(floor_at({bad, 0, 0}, {100, 0, 0}, {0, 0, 100}));
    odd.push_back(floor_at({0, 0, 0}, {100, 0, bad}, {0, 0, 100}));
    odd.push_back(floor_at({1, 0, 1}, {3, 0, 1}, {bad, 0, bad}));
    odd.push_back(upright(0, 0, 200, 20));
    odd.back().v2.x = bad;
    odd.push_back(wall_at({0, 0, 0}, {bad, 0, 300}, {150, 3, 150}));
    odd.push_back(floor_at({0, bad, 0}, {80, 0, 10}, {10, 0, 80}));
  }
  out.push_back({"non-finite vertices", odd});
  // Budgets: many large floors and walls, the later ones wide once the cells run out.
  std::vector<CollisionTriangle> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(floor_at({0, 0, float(i)}, {250, 0, float(i)}, {0, 0, 250.0f + float(i)}));
    many.push_back(upright(0, float(i) * 3, 1500, 1500 - float(i) * 3));
  }
  out.push_back({"cell budget", many});
  out.push_back({"scattered far apart", {small_floor_near(0, 0), small_floor_near(3e5f, 0), small_floor_near(0, 2e5f)}});
  return out;
}

TEST(TriangleGridEquality, TablesOfSectionsBuildThePlainGrid) {
  for (const Case& c : cases()) expect_same_build(c.triangles, c.name);
}

TEST(TriangleGridEquality, SeededSectionsBuildThePlainGrid) {
  std::mt19937 random(56);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int section = 0; section < 300; ++section) {
    const float spread = section % 3 == 0 ? 30 : (section % 3 == 1 ? 300 : 3000);
    const float origin_x = section % 7 == 0 ? 4096 * 1000 : unit(random) * 2000 - 1000;
    std::vector<CollisionTriangle> triangles;
    const int count = 1 + static_cast<int>(unit(random) * 40);
    for (int i = 0; i < count; ++i) {
      auto point = [&] { return Vec3{origin_x + unit(random) * spread, unit(random) * 5, unit(random) * spread}; };
      const auto kind = static_cast<TriangleKind>(static_cast<int>(unit(random) * 3));
      CollisionTriangle t = triangle(point(), point(), point(), kind);
      // Some on whole metres, so that centres and edges meet exactly.
      if (i % 4 == 0)
        for (Vec3* v : {&t.v0, &t.v1, &t.v2}) v->x = std::round(v->x / 2) * 2, v->z = std::round(v->z / 2) * 2;
      triangles.push_back(t);
    }
    expect_same_build(triangles, "seeded section " + std::to_string(section));
    if (HasFailure()) return;
  }
}

// City ground: rectangles of pavement and road split into two floors along a diagonal, on whole
// or half metres and at odd places, walls between them, as tiles hold them.
TEST(TriangleGridEquality, SeededSplitRectanglesBuildThePlainGrid) {
  std::mt19937 random(1104);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int section = 0; section < 200; ++section) {
    std::vector<CollisionTriangle> triangles;
    const int count = 1 + static_cast<int>(unit(random) * 12);
    for (int i = 0; i < count; ++i) {
      float x0 = unit(random) * 400 - 200, z0 = unit(random) * 400 - 200;
      float x1 = x0 + 0.5f + unit(random) * (i % 3 == 0 ? 6 : 180), z1 = z0 + 0.5f + unit(random) * (i % 2 ? 14 : 160);
      if (section % 2 == 0)
        for (float* v : {&x0, &z0, &x1, &z1}) *v = std::round(*v * 2) / 2;
      if (i % 2 == 0) {
        triangles.push_back(floor_at({x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}));
        triangles.push_back(floor_at({x0, 0, z0}, {x1, 0, z1}, {x0, 0, z1}));
      } else {
        triangles.push_back(floor_at({x0, 0, z1}, {x1, 0, z0}, {x0, 0, z0}));
        triangles.push_back(floor_at({x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}));
      }
      triangles.push_back(upright(x0, z0, x1, z0));
    }
    expect_same_build(triangles, "seeded split rectangles " + std::to_string(section));
    if (HasFailure()) return;
  }
}

TEST(TriangleGridEquality, TheOutlierTileBuildsThePlainGrid) {
  auto tile = assets::parse_world_tile(testkit::world::outlier_tile(0, 0, 9));
  ASSERT_TRUE(tile) << tile.error().full();
  ASSERT_FALSE(tile->parts.empty());
  const TileCollision collision = build_tile_collision(tile->parts[0], {});
  expect_same_build(collision.triangles, "outlier tile");
}

}  // namespace
}  // namespace brenvik::sim
