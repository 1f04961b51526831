/*
 * Checks the collision queries (segment casts, floor and stairs height, barrier crossing, sphere
 * contacts, closest point) against small hand-built scenes whose answers can be worked out on
 * paper. Most tests pass a few triangles to build_triangle_grid, then set section number, disabled
 * parts or stairs directly on the returned TileCollision before querying it. Many are tables of
 * cases placed on or just beside a limit, so a changed comparison such as < for <= shows up. The
 * last test runs the same queries from two threads on one const collision and expects results
 * identical to a single-threaded run.
 */
#include "brenvik/sim/collision/tile_queries.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "section_builder.hpp"

namespace brenvik::sim {
namespace {

using namespace test;

// Two floor triangles sharing the edge (0,0,0)-(4,0,4), a wall and a barrier.
TileCollision square() {
  // The order matters: tests name triangles by index, 0 and 1 for the floor halves, 2 for the
  // wall, 3 for the barrier. On the floor, triangle 0 covers x >= z and triangle 1 covers z >= x,
  // so (1, 3) lies in 1 and (2, 2) on the shared edge. Both uprights slope: at z = 4 the wall
  // reaches y = 1.5 and the barrier y = 10, so a ray at y = 1 meets both.
  std::vector<CollisionTriangle> t = {
      triangle({0, 0, 0}, {4, 0, 0}, {4, 0, 4}),
      triangle({0, 0, 0}, {4, 0, 4}, {0, 0, 4}),
      triangle({10, 0, 0}, {10, 0, 8}, {10, 3, 8}, TriangleKind::Wall),
      triangle({20, -5, 0}, {20, -5, 8}, {20, 25, 8}, TriangleKind::Barrier),
  };
  return build_triangle_grid(std::move(t));
}

TEST(SegmentCast, CasesAtEdgesStartsAndEnds) {
  const TileCollision c = square();
  struct Case {
    const char* name;
    Vec3 origin, direction;
    float length;
    bool hit;
    float t;
    std::uint32_t triangle;  // index of the expected triangle in the list
  };
  // The wall and barrier rows start 2 m away on opposite sides, at x = 12 heading down and x = 18
  // heading up, so both expect t = 2.
  const std::vector<Case> cases = {
      {"grazes the shared edge: lower index", {2, 5, 2}, {0, -1, 0}, 10, true, 5, 0},
      {"inside the second", {1, 5, 3}, {0, -1, 0}, 10, true, 5, 1},
      {"starts on the floor", {1, 0, 3}, {0, -1, 0}, 10, true, 0, 1},
      {"ends exactly on the floor", {1, 5, 3}, {0, -1, 0}, 5, true, 5, 1},
      {"stops 1 mm short", {1, 5, 3}, {0, -1, 0}, 4.999f, false, 0, 0},
      {"misses beside", {6, 5, 2}, {0, -1, 0}, 10, false, 0, 0},
      {"wall from either side", {12, 1, 4}, {-1, 0, 0}, 5, true, 2, 2},
      {"barrier", {18, 1, 4}, {1, 0, 0}, 5, true, 2, 3},
      {"parallel to the floor", {0, 0, 2}, {1, 0, 0}, 3, false, 0, 0},
  };
  for (const Case& k : cases) {
    const TriangleHit hit = tile_segment_cast(c, k.origin, k.direction, k.length, QueryIdFilter::open(), false);
    // ASSERT ends the test on a wrong hit flag, because the value and triangle of such a result
    // would mean nothing.
    ASSERT_EQ(hit.hit(), k.hit) << k.name;
    // For expected misses the t and triangle columns are filler zeros and must not be compared.
    if (!k.hit) continue;
    EXPECT_FLOAT_EQ(hit.value, k.t) << k.name;
    EXPECT_EQ(hit.triangle, c.triangles[k.triangle]) << k.name;
  }
}

// The three uprights stand 2, 4 and 6 m from the origin, so the distance alone tells which one was
// the nearest to take part.
TEST(SegmentCast, FilterAndMarksDecideWhichTrianglesTakePart) {
  std::vector<CollisionTriangle> t = {
      triangle({10, 0, 0}, {10, 0, 8}, {10, 3, 8}, TriangleKind::Wall),
      triangle({12, -5, 0}, {12, -5, 8}, {12, 25, 8}, TriangleKind::Barrier),
      triangle({14, 0, 0}, {14, 0, 8}, {14, 3, 8}, TriangleKind::Floor),
  };
  // This bit marks the wall; it counts only when the cast's last argument is true, as the two
  // casts with the walls filter show.
  t[0].attributes = 1u << 17;
  TileCollision c = build_triangle_grid(std::move(t));
  // The filters below match on this number: 5 in first admits the barrier, 5 in second admits the
  // wall. The floor passes even with both lists empty.
  c.section_number = 5;
  const Vec3 o{8, 1, 4}, d{1, 0, 0};
  QueryIdFilter none;
  none.all = false;
  EXPECT_FLOAT_EQ(tile_segment_cast(c, o, d, 10, none, false).value, 6);  // only the floor
  QueryIdFilter barriers = none;
  barriers.first.push_back(5);
  EXPECT_FLOAT_EQ(tile_segment_cast(c, o, d, 10, barriers, false).value, 4);
  QueryIdFilter walls = none;
  walls.second.push_back(5);
  EXPECT_FLOAT_EQ(tile_segment_cast(c, o, d, 10, walls, false).value, 2);
  EXPECT_FLOAT_EQ(tile_segment_cast(c, o, d, 10, walls, true).value, 6);  // the marked wall skipped
  QueryIdFilter many = none;
  // Twenty other numbers come first, so the matching 5 is the 21st entry and is found only if the
  // whole list is searched.
  for (std::uint32_t s = 100; s < 120; ++s) many.second.push_back(s);
  many.second.push_back(5);  // beyond the inline eight
  EXPECT_FLOAT_EQ(tile_segment_cast(c, o, d, 10, many, false).value, 2);
}

TEST(FloorHeight, ClimbAndHighestFloor) {
  std::vector<CollisionTriangle> t = {
      triangle({0, 0, 0}, {4, 0, 0}, {0, 0, 4}),
      triangle({0, 1, 0}, {4, 1, 0}, {0, 1, 4}),
      triangle({0, 2, 0}, {4, 2, 0}, {0, 2, 4}, TriangleKind::Wall),
  };
  const TileCollision c = build_triangle_grid(std::move(t));
  struct Case {
    Vec3 point;
    float climb;
    bool hit;
    float height;
  };
  // A floor is in reach when its height is at most point.y + climb, and the highest such floor
  // wins. With y = 0.5 and climb 0.5 the reach is 1, so the floor at 1 counts; with y = -0.5 and
  // climb 0.2 it is -0.3, below both floors.
  const std::vector<Case> cases = {
      {{1, 0.5f, 1}, 0.5f, true, 1},      // exactly the climb above
      {{1, 0.499f, 1}, 0.5f, true, 0},    // 1 mm short: the lower floor
      {{1, -0.5f, 1}, 0.2f, false, 0},    // every floor above reach
      {{1, 5, 1}, 0, true, 1},            // the wall is no floor
      {{3.9f, 5, 3.9f}, 0, false, 0},     // outside the triangles, same cell
      {{50, 5, 50}, 0, false, 0},         // outside the grid
  };
  for (const Case& k : cases) {
    const TriangleHit hit = tile_floor_height(c, k.point, k.climb);
    ASSERT_EQ(hit.hit(), k.hit) << k.point.y;
    if (k.hit) {
      EXPECT_FLOAT_EQ(hit.value, k.height) << k.point.y;
    }
  }
}

// Here kind 0 is the answer from the first quad, 1 from the second, and 2 means no quad applied,
// as the emptied list at the end confirms.
TEST(StairsHeight, BilinearHeightDirectionAndTies) {
  TileCollision c = build_triangle_grid({});
  // Rising from z = 0 (corners 2, 3 at y 0) to z = 4 (corners 0, 1 at y 2).
  c.stairs = {StairsQuad{{Vec3{0, 2, 4}, Vec3{4, 2, 4}, Vec3{0, 0, 0}, Vec3{4, 0, 0}}, 0},
              StairsQuad{{Vec3{0, 2, 4}, Vec3{4, 2, 4}, Vec3{0, 0, 0}, Vec3{4, 0, 0}}, 2}};
  c.part_disabled = {0, 0};
  StairsHeight s = tile_stairs_height(c, {2, 1, 2});
  EXPECT_EQ(s.kind, 0);  // the first of two equally near quads
  EXPECT_FLOAT_EQ(s.height, 1);
  // The direction is horizontal with unit length: following the slope, 2 up over 4 along, would
  // give z of about 0.89. Its sign is left open.
  EXPECT_FLOAT_EQ(std::fabs(s.direction.z), 1);
  EXPECT_FLOAT_EQ(s.direction.x, 0);
  EXPECT_EQ(tile_stairs_height(c, {2, 2.1f, 2}).kind, 2);  // more than 1 m above
  EXPECT_EQ(tile_stairs_height(c, {9, 1, 2}).kind, 2);     // beside the flight
  c.part_disabled = {1, 0};
  EXPECT_EQ(tile_stairs_height(c, {2, 1, 2}).kind, 1);  // the first is switched off
  c.stairs.clear();
  EXPECT_EQ(tile_stairs_height(c, {2, 1, 2}).kind, 2);
}

TEST(CrossesBarrier, TouchingCountsParallelDoesNot) {
  const TileCollision c = build_triangle_grid(
      {triangle({0, -5, 0}, {0, -5, 8}, {0, 25, 8}, TriangleKind::Barrier),
       triangle({5, -5, 0}, {5, -5, 8}, {5, 25, 8}, TriangleKind::Wall)});
  struct Case {
    Vec3 a, b;
    bool crosses;
  };
  // The barrier's footprint is the line x = 0 from z = 0 to 8, so z = 8 still touches it and z = 9
  // does not.
  const std::vector<Case> cases = {
      {{-1, 0, 4}, {1, 0, 4}, true},
      {{-1, 0, 4}, {0, 0, 4}, true},    // ends on the footprint
      {{-1, 0, 8}, {1, 0, 8}, true},    // through its end point
      {{-1, 0, 9}, {1, 0, 9}, false},   // past its end
      {{0, 0, 1}, {0, 0, 6}, false},    // parallel and overlapping
      {{4, 0, 4}, {6, 0, 4}, false},    // walls are no barriers
  };
  for (const Case& k : cases) EXPECT_EQ(tile_crosses_barrier(c, k.a, k.b), k.crosses) << k.a.x << " " << k.b.z;
}

TEST(SphereContacts, ExactRadiusCountsAndListsAreAppended) {
  const TileCollision c = square();
  // One element is already present, so a query that cleared or overwrote the list would fail the
  // size check.
  std::vector<CollisionTriangle> out(1);
  // The first floor triangle stays out: its nearest point is (2, 0, 2), about 1.73 away.
  tile_sphere_contacts(c, {1, 1, 3}, 1, out);  // touches the second floor exactly
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], c.triangles[1]);
  out.clear();
  tile_sphere_contacts(c, {2, 0.5f, 2}, 1, out);  // both floors, ascending across cells
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], c.triangles[0]);
  out.clear();
  tile_sphere_contacts(c, {2, 1.01f, 2}, 1, out);
  EXPECT_TRUE(out.empty());
}

TEST(Queries, DisabledPartsAreInvisible) {
  std::vector<CollisionTriangle> t = {triangle({0, 0, 0}, {4, 0, 0}, {0, 0, 4}, TriangleKind::Floor, 1),
                                      triangle({0, 3, 0}, {4, 3, 0}, {0, 3, 4}, TriangleKind::Floor, 2)};
  TileCollision c = build_triangle_grid(std::move(t));
  // Part numbers start at 1 and entry part - 1 holds the flag, so this disables part 2, the floor
  // at y = 3.
  c.part_disabled = {0, 1};
  EXPECT_FLOAT_EQ(tile_floor_height(c, {1, 10, 1}, 0).value, 0);
  EXPECT_FLOAT_EQ(tile_segment_cast(c, {1, 10, 1}, {0, -1, 0}, 20, QueryIdFilter::open(), false).value, 10);
  std::vector<CollisionTriangle> out;
  // The sphere is centred on the disabled floor, and the enabled one is 3 m below, out of its 0.5
  // m radius.
  tile_sphere_contacts(c, {1, 3, 1}, 0.5f, out);
  EXPECT_TRUE(out.empty());
  c.part_disabled = {0};  // a part beyond the list is enabled
  EXPECT_FLOAT_EQ(tile_floor_height(c, {1, 10, 1}, 0).value, 3);
}

TEST(Queries, HugeAndNonFiniteBoxesFallBackToEveryTriangle) {
  const TileCollision c = square();
  EXPECT_TRUE(tile_segment_cast(c, {2, 1e9f, 2}, {0, -1, 0}, 2e9f, QueryIdFilter::open(), false).hit());
  // Wall and barrier both lie on this path, about a million metres out and only 10 m apart; the
  // nearer must still win.
  const TriangleHit diagonal = tile_segment_cast(c, {-1e6f, 1, 4}, {1, 0, 0}, 3e6f, QueryIdFilter::open(), false);
  ASSERT_TRUE(diagonal.hit());
  EXPECT_EQ(diagonal.triangle.kind, TriangleKind::Wall);
  EXPECT_FALSE(tile_segment_cast(c, {NAN, 1, 2}, {0, -1, 0}, 5, QueryIdFilter::open(), false).hit());
  std::vector<CollisionTriangle> out;
  tile_sphere_contacts(c, {2, 0, 2}, INFINITY, out);
  // An infinite radius collects all four triangles, wall and barrier included, so contacts are not
  // limited to floors.
  EXPECT_EQ(out.size(), 4u);
  out.clear();
  tile_sphere_contacts(c, {2, 0, 2}, NAN, out);
  EXPECT_TRUE(out.empty());
}

TEST(ClosestPoint, VertexEdgeAndFaceRegions) {
  const Vec3 a{0, 0, 0}, b{4, 0, 0}, c{0, 0, 4};
  EXPECT_EQ(collision_closest_point({-1, 1, -1}, a, b, c), a);
  EXPECT_EQ(collision_closest_point({6, 1, -1}, a, b, c), b);
  EXPECT_EQ(collision_closest_point({2, 1, -3}, a, b, c), (Vec3{2, 0, 0}));
  EXPECT_EQ(collision_closest_point({1, 5, 1}, a, b, c), (Vec3{1, 0, 1}));
  // This point lies in the plane but beyond the slanted edge from b to c, whose nearest point is
  // its middle.
  EXPECT_EQ(collision_closest_point({3, 0, 3}, a, b, c), (Vec3{2, 0, 2}));
  EXPECT_EQ(collision_closest_point({1, 1, 1}, a, a, a), a);  // degenerate
}

TEST(Queries, TwoThreadsQueryOneCollisionAlike) {
  std::vector<CollisionTriangle> t;
  for (int x = 0; x < 40; ++x)
    for (int z = 0; z < 40; ++z) {
      // Heights run from 0 to 4 and differ between neighbours, so an answer taken from the wrong
      // cell is likely to change the results.
      const float fx = static_cast<float>(x) * 2, fz = static_cast<float>(z) * 2, h = static_cast<float>((x * 7 + z) % 5);
      t.push_back(triangle({fx, h, fz}, {fx + 2, h, fz}, {fx, h, fz + 2}));
    }
  const TileCollision c = build_triangle_grid(std::move(t));
  // Each run appends two numbers per step in a fixed order, to a vector of its own, so only the
  // collision is shared. The moduli 79 and 71 share no factor, so no position repeats within 2000
  // steps.
  auto run = [&](std::vector<float>& out) {
    for (int i = 0; i < 2000; ++i) {
      const float x = static_cast<float>(i % 79) + 0.3f, z = static_cast<float>(i % 71) + 0.2f;
      const TriangleHit hit = tile_segment_cast(c, {x, 10, z}, {0.1f, -1, 0.05f}, 20, QueryIdFilter::open(), false);
      // A hit's value is not negative, so -1 cannot be mistaken for one.
      out.push_back(hit.hit() ? hit.value : -1);
      std::vector<CollisionTriangle> near;
      tile_sphere_contacts(c, {x, 2, z}, 3, near);
      out.push_back(static_cast<float>(near.size()));
    }
  };
  std::vector<float> alone, first, second;
  run(alone);
  std::thread a([&] { run(first); }), b([&] { run(second); });
  // Both threads must finish before their vectors are read.
  a.join();
  b.join();
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

}  // namespace
}  // namespace brenvik::sim
