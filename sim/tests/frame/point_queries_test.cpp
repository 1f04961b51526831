/*
 * Checks the queries that ask a streamed world about a point or a line: floor heights and
 * attributes, sections, stairs, walks through portals, barriers, and lists of what lies near. The
 * worlds are built by hand with add_section, whose first two numbers are the group that keys
 * world.loaded and the section number. Expected answers follow from the fixtures' coordinates, and
 * where floors tie, the order of the tiles decides. NaN, infinity and 1e30 appear as inputs to
 * hold the queries to bounded results.
 */
#include "brenvik/sim/frame/point_queries.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "hand_world.hpp"

namespace brenvik::sim {
namespace {

using namespace test;

// Stacks two 10 m squares over the same ground, so a point inside has both floors to choose from.
// Group 1 holds the first and group 2 the second; the attributes tell which one answered.
StreamedWorld two_floors(float first, float second, std::uint32_t first_section = 1, std::uint32_t second_section = 2) {
  StreamedWorld world;
  std::vector<CollisionTriangle> a, b;
  floor_rect(a, 0, 0, 10, 10, first, 0xAA00);
  floor_rect(b, 0, 0, 10, 10, second, 0xBB00);
  add_section(world, {1, first_section, a});
  add_section(world, {2, second_section, b});
  return world;
}

TEST(GroundHeight, HighestFloorWithinTheRise) {
  const StreamedWorld world = two_floors(5.0f, 5.3f);
  struct Case {
    Vec3 p;
    float rise;
    std::optional<float> height;
  };
  // The limit is the point's height plus the rise: from 5.1 with rise 0 the floor at 5.3 is too
  // high and 5.0 answers, while a rise of 0.25 lifts the limit to 5.35 and 5.3 wins.
  const std::vector<Case> cases = {
      {{5, 6, 5}, 0, 5.3f},
      {{5, 5.1f, 5}, 0, 5.0f},
      {{5, 5.1f, 5}, 0.25f, 5.3f},
      {{5, 4, 5}, 0, std::nullopt},
      {{50, 6, 50}, 0, std::nullopt},  // outside every tile
      {{10, 6, 10}, 0, 5.3f},          // on the border of the bounds
      {{5, NAN, 5}, 0, std::nullopt},
      {{5, 6, 5}, INFINITY, 5.3f},
  };
  for (const Case& k : cases) EXPECT_EQ(ground_height_at(world, k.p, k.rise), k.height) << k.p.y << " " << k.rise;
}

TEST(GroundHeight, NothingOverAHoleInsideTheBounds) {
  StreamedWorld world;
  std::vector<CollisionTriangle> ring;
  // Two strips leave x from 4 to 6 open inside the tile's bounds, so being within the bounds must
  // not be taken for having a floor. The cellar fills only z from 4 to 6 of that gap.
  floor_rect(ring, 0, 0, 4, 10, 0);
  floor_rect(ring, 6, 0, 10, 10, 0);
  add_section(world, {1, 1, ring});
  std::vector<CollisionTriangle> cellar;
  floor_rect(cellar, 4.5f, 4, 5.5f, 6, -3);
  add_section(world, {2, 2, cellar});
  EXPECT_EQ(ground_height_at(world, {5, 1, 2}, 0), std::nullopt);  // over the hole
  EXPECT_EQ(ground_height_at(world, {5, 1, 5}, 0), -3.0f);         // down to the cellar
  EXPECT_EQ(ground_height_at(world, {3.9f, 1, 2}, 0), 0.0f);
}

TEST(FloorAttributes, EqualHeightsLetTheLaterTileWin) {
  // The answer is the attributes moved down by a byte, 0xBB00 giving 0xBB. Height decides first,
  // so 5.2 beats 5 although its tile comes earlier.
  EXPECT_EQ(floor_attributes_at(two_floors(5, 5), {5, 6, 5}, 0), 0xBBu);
  EXPECT_EQ(floor_attributes_at(two_floors(5.2f, 5), {5, 6, 5}, 0), 0xAAu);
  EXPECT_EQ(floor_attributes_at(two_floors(5, 5), {50, 6, 50}, 0), std::nullopt);
}

TEST(Sections, NearFloorsCountAndSpheresAreTheFallback) {
  // Floors 0.05 m apart both count; at 0.2 m apart only the higher one does. Section 3 is listed
  // before 7 although 7 is in the first group, and section_at agrees with the front of the list.
  EXPECT_EQ(sections_at(two_floors(10.0f, 9.95f, 7, 3), {5, 10, 5}), (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(sections_at(two_floors(10.0f, 9.8f, 7, 3), {5, 10, 5}), (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(section_at(two_floors(10.0f, 9.95f, 7, 3), {5, 10, 5}), 3u);
  EXPECT_EQ(section_at(two_floors(10.0f, 9.8f, 7, 3), {5, 10, 5}), 7u);
  // Floors more than 0.5 m above do not count; then the nearest sphere holding the point does.
  StreamedWorld world = two_floors(20, 20, 7, 3);
  // Both spheres hold the point, with centres 10 m and about 10.05 m away, so section 7 wins
  // narrowly.
  world.loaded[1][0].sphere = {5, 0, 5, 30};
  world.loaded[2][0].sphere = {6, 0, 5, 30};
  EXPECT_TRUE(sections_at(world, {5, 10, 5}).empty());
  EXPECT_EQ(section_at(world, {5, 10, 5}), 7u);
  EXPECT_EQ(section_at(world, {500, 10, 5}), std::nullopt);
  EXPECT_EQ(section_at(StreamedWorld{}, {0, 0, 0}), std::nullopt);
}

TEST(StairsAt, NearestStairsToThePoint) {
  StreamedWorld world = two_floors(0, 0);
  for (auto& [group, tiles] : world.loaded) {
    // Both flights rise from 0 at z = 0 to their top at z = 10 over the same ground, so only their
    // heights at z = 5 separate them.
    const float top = group == 1 ? 2.0f : 2.4f;
    tiles[0].collision.stairs = {StairsQuad{{Vec3{0, top, 10}, Vec3{10, top, 10}, Vec3{0, 0, 0}, Vec3{10, 0, 0}}, 0}};
  }
  const StairsHeight s = stairs_height_at(world, {5, 1.2f, 5});
  EXPECT_EQ(s.kind, 0);
  EXPECT_FLOAT_EQ(s.height, 1.2f);  // the second flight is 1.2 m high there, nearer than 1.0
  EXPECT_EQ(stairs_height_at(world, {50, 1, 50}).kind, 2);
}

TEST(PortalWalk, ThroughADoorAndPastNothing) {
  StreamedWorld world;
  std::vector<CollisionTriangle> room, outside;
  floor_rect(room, 0, -5, 10, 5, 0);
  floor_rect(outside, 10, -5, 30, 5, 0.001f);
  add_section(world, {1, 1, room, {portal_x(10, 2)}});
  add_section(world, {2, 2, outside, {portal_x(10, 1)}});
  // The walk takes its start by reference and moves it 1 mm past the last portal crossed. A walk
  // that crosses none leaves it untouched, so a caller that needs the original start must keep a
  // copy.
  Vec3 a{5, 1, 0};
  EXPECT_EQ(portal_walk(world, a, {20, 1, 0}), 2u);
  EXPECT_NEAR(a.x, 10.001f, 1e-5f);
  Vec3 still{2, 1, 0};
  EXPECT_EQ(portal_walk(world, still, {8, 1, 0}), 1u);
  EXPECT_EQ(still, (Vec3{2, 1, 0}));
  // An end point in the door's plane counts as its non-negative side (the room's, x <= 10).
  Vec3 from_outside{12, 1, 0};
  EXPECT_EQ(portal_walk(world, from_outside, {10, 1, 0}), 1u);
  Vec3 from_room{8, 1, 0};
  EXPECT_EQ(portal_walk(world, from_room, {10, 1, 0}), 1u);
  EXPECT_EQ(from_room, (Vec3{8, 1, 0}));
  Vec3 nowhere{500, 1, 0};
  EXPECT_EQ(portal_walk(world, nowhere, {10, 1, 0}), std::nullopt);
}

TEST(PortalWalk, StopsAfterSixtyFourCrossings) {
  // Three sections, each with a portal at every metre leading to the next: a ring of portals.
  StreamedWorld world;
  std::vector<CollisionTriangle> floor;
  floor_rect(floor, -1, -5, 200, 5, 0);
  // Section s leads to s % 3 + 1. Only section 1 gets the floor, which makes it the one section
  // under the start.
  for (std::uint32_t s = 1; s <= 3; ++s) {
    std::vector<PortalVolume> portals;
    for (int x = 1; x <= 150; ++x) portals.push_back(portal_x(static_cast<float>(x), s % 3 + 1));
    add_section(world, {s, s, s == 1 ? floor : std::vector<CollisionTriangle>{}, std::move(portals)});
  }
  Vec3 a{0.5f, 1, 0};
  // 150 portals lie on the way, but the walk gives up after the one at x = 64. That is 21 rounds
  // of the ring and one step more, from section 1 to 2.
  EXPECT_EQ(portal_walk(world, a, {150.5f, 1, 0}), 2u);  // 64 crossings from section 1
  EXPECT_NEAR(a.x, 64.001f, 1e-3f);
}

TEST(BarrierFreeLine, EitherWayAcrossABarrier) {
  StreamedWorld world;
  std::vector<CollisionTriangle> t;
  floor_rect(t, -10, -10, 10, 10, 0);
  // The barrier spans z from -5 to 5 at x = 0, so the line at z = 7 passes its end. These lines
  // run in the floor's own plane, and the floor must not block them.
  wall_x(t, 0, -5, 5, -5, 25, TriangleKind::Barrier);
  add_section(world, {1, 1, t});
  EXPECT_FALSE(barrier_free_line(world, {-2, 0, 0}, {2, 0, 0}));
  EXPECT_FALSE(barrier_free_line(world, {2, 0, 0}, {-2, 0, 0}));
  EXPECT_TRUE(barrier_free_line(world, {-2, 0, 7}, {2, 0, 7}));
  EXPECT_TRUE(barrier_free_line(world, {-2, 0, 0}, {-1, 0, 0}));
  EXPECT_TRUE(barrier_free_line(StreamedWorld{}, {-2, 0, 0}, {2, 0, 0}));
  // The square of 1e30 overflows a float, yet the barrier between the ends must still be found.
  EXPECT_FALSE(barrier_free_line(world, {-1e30f, 0, 0}, {1e30f, 0, 0}));
}

TEST(NearLists, FloorsOnlyOrWallsOnlyAndHugeRadiiStayBounded) {
  StreamedWorld world;
  std::vector<CollisionTriangle> t;
  floor_rect(t, -10, -10, 10, 10, 0);
  wall_x(t, 2, -5, 5, 0, 3);
  wall_x(t, 4, -5, 5, 0, 3, TriangleKind::Barrier);
  add_section(world, {1, 1, t});
  std::vector<CollisionTriangle> floors(1, tri({}, {}, {}, TriangleKind::Wall));  // kept: it was there before
  floor_triangles_near(world, {1, 0.5f, 0}, 1.5f, floors);
  ASSERT_EQ(floors.size(), 3u);
  EXPECT_EQ(floors[0].kind, TriangleKind::Wall);
  EXPECT_EQ(floors[1].kind, TriangleKind::Floor);
  EXPECT_EQ(floors[2].kind, TriangleKind::Floor);
  std::vector<game::WallContact> walls;
  // Results are appended: from x = 1 only the wall at x = 2 is within 1.5 m, and the next call,
  // from x = 3, adds both planes to the same list.
  wall_contacts_near(world, {1, 1, 0}, 1.5f, walls);
  ASSERT_EQ(walls.size(), 2u);
  EXPECT_EQ(walls[0].kind, 1u);
  wall_contacts_near(world, {3, 1, 0}, 1.5f, walls);
  EXPECT_EQ(walls.size(), 6u);  // two more walls, two barriers
  EXPECT_EQ(walls.back().kind, 2u);
  walls.clear();
  wall_contacts_near(world, {1, 10, 0}, 1.5f, walls);  // above the walls' top
  EXPECT_TRUE(walls.empty());
  // The world holds two floor triangles and four upright ones, so a longer list would mean
  // duplicates.
  for (float r : {1e30f, INFINITY, NAN, 0.0f, -3.0f}) {
    std::vector<CollisionTriangle> f;
    floor_triangles_near(world, {1, 0.5f, 0}, r, f);
    EXPECT_LE(f.size(), 2u) << r;
    std::vector<game::WallContact> w;
    wall_contacts_near(world, {1, 1, 0}, r, w);
    EXPECT_LE(w.size(), 4u) << r;
    std::vector<game::NearObjectBody> b;
    object_bodies_near(world, {1, 1, 0}, r, b);
    EXPECT_TRUE(b.empty());
  }
}

TEST(ObjectBodies, StatesOverridesAndTheReach) {
  StreamedWorld world;
  std::vector<CollisionTriangle> t;
  floor_rect(t, -20, -20, 20, 20, 0);
  // The reference points into the world, so later changes to states and overrides show in the next
  // query.
  LoadedTile& tile = add_section(world, {1, 6, t});
  ObjectBody plain;  // no box, 1 m model value, at x = 5
  plain.placed_position = 0;
  plain.position = {5, 0, 0};
  plain.value = 1;
  ObjectBody boxed = plain;
  boxed.placed_position = 1;
  boxed.box_present = 1;
  // The columns are the box's axes and then its centre: |X + Z| is about 2.83, and element 14 is
  // the centre's z.
  boxed.box = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 1, 8, 1};
  boxed.position = {0, 0, 8};
  // It shares the plain body's place and size, so only its state of 0 keeps it out.
  ObjectBody off = plain;
  off.placed_position = 2;
  tile.object_bodies = {plain, boxed, off};
  tile.object_states = {1, 1, 0};
  std::vector<game::NearObjectBody> out;
  // The boxed body is 8 m away, beyond its own reach of 2 + 1 + 2.83 + 2 = 7.83 m.
  object_bodies_near(world, {0, 0, 0}, 2, out);  // 5 m = r + value + 2: still returned
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].placed_position, 0u);
  EXPECT_EQ(out[0].section_number, 6u);
  EXPECT_EQ(out[0].has_box, 0u);
  out.clear();
  object_bodies_near(world, {0, 0, 0}, 1.9f, out);
  EXPECT_TRUE(out.empty());
  object_bodies_near(world, {0, 0, 3}, 0.5f, out);  // the boxed one: 5 m <= 0.5 + 1 + |X + Z| + 2
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].has_box, 1u);
  EXPECT_FLOAT_EQ(out[0].box[14], 8);
  out.clear();
  // Overrides are keyed by placed position plus one, so key 2 is the boxed body. The matrix shifts
  // its position and its box alike by -8 in z.
  tile.object_overrides[2] = ObjectOverride{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -8, 1}, 0, 0};
  object_bodies_near(world, {0, 0, 0}, 0.5f, out);  // moved onto the point by its override
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].position, (Vec3{0, 0, 0}));
  EXPECT_FLOAT_EQ(out[0].box[14], 0);
  out.clear();
  tile.object_overrides[2].disabled_when_on = 1;
  tile.object_overrides.erase(1);
  object_bodies_near(world, {0, 0, 0}, 20, out);
  ASSERT_EQ(out.size(), 1u);  // only the plain body; the boxed one is off by its override
  EXPECT_EQ(out[0].placed_position, 0u);
}

}  // namespace
}  // namespace brenvik::sim

namespace brenvik::sim {
namespace {

TEST(NearLists, HugeRadiiAreTakenAsTheLargestQueryRadius) {
  StreamedWorld world;
  std::vector<CollisionTriangle> near, within, beyond;
  floor_rect(near, -1, -1, 1, 1, 0);
  wall_x(near, 95, -1, 1, 0, 3);  // walls count in the section the point stands in
  wall_x(near, 505, -1, 1, 0, 3);
  floor_rect(within, 90, -1, 92, 1, 0);
  floor_rect(beyond, 500, -1, 502, 1, 0);
  add_section(world, {1, 1, near});
  add_section(world, {2, 2, within});
  add_section(world, {3, 3, beyond});
  // Each larger radius must give the same lists as max_query_radius itself, which reaches the wall
  // at 95 m but nothing at 500 m.
  for (const float r : {1e30f, INFINITY, max_query_radius}) {
    std::vector<CollisionTriangle> floors;
    floor_triangles_near(world, {0, 0.5f, 0}, r, floors);
    EXPECT_EQ(floors.size(), 4u) << r;  // two squares, not the one 500 m away
    std::vector<game::WallContact> walls;
    wall_contacts_near(world, {0, 1, 0}, r, walls);
    EXPECT_EQ(walls.size(), 2u) << r;
  }
  std::vector<CollisionTriangle> none;
  floor_triangles_near(world, {0, 0.5f, 0}, NAN, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace brenvik::sim
