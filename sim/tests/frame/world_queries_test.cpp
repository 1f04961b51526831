#include "brenvik/sim/frame/world_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "hand_world.hpp"

namespace brenvik::sim {
namespace {

using namespace test;

TEST(RaySamples, SpacingAndCount) {
  struct Case {
    float length, step;
    std::uint32_t count;
  };
  const std::vector<Case> cases = {{100, 2.5f, 40}, {640, 10, 64}, {1, 2.5f, 1}, {1e30f, 1e30f / 64, 64},
                                   {0, 0, 0},       {-5, 0, 0},    {INFINITY, 0, 0}, {NAN, 0, 0}};
  for (const Case& k : cases) {
    const RaySamples s = ray_samples(k.length);
    EXPECT_FLOAT_EQ(s.step, k.step) << k.length;
    EXPECT_EQ(s.count, k.count) << k.length;
  }
}

TEST(ActiveSections, InteriorFirstCloseFloorsBothAndSpheresWithoutFloors) {
  struct Case {
    const char* name;
    float second_height;
    std::uint8_t second_interior;
    std::vector<std::uint32_t> active;
  };
  const std::vector<Case> cases = {
      {"interior 0.2 above the exterior", 0.2f, 1, {2}},
      {"two outdoor floors 0.2 apart", 0.2f, 0, {1, 2}},
      {"two outdoor floors 0.4 apart", 0.4f, 0, {2}},
      {"exterior 0.2 above an interior", -0.2f, 1, {2}},
  };
  for (const Case& k : cases) {
    StreamedWorld world;
    std::vector<CollisionTriangle> outside, inside;
    floor_rect(outside, 0, 0, 20, 20, 0);
    floor_rect(inside, 5, 5, 15, 15, k.second_height);
    add_section(world, {1, 1, outside});
    add_section(world, {2, 2, inside, {}, k.second_interior});
    const Vec3 p{10, 1, 10};
    const SectionList active = active_sections(tiles_near(world, p.x, p.z, 0), p);
    EXPECT_EQ(std::vector<std::uint32_t>(active.begin(), active.end()), k.active) << k.name;
  }
  StreamedWorld world;
  std::vector<CollisionTriangle> wall;
  wall_x(wall, 5, 0, 10, 0, 3);
  add_section(world, {1, 4, wall, {}, 0, {5, 0, 5, 10}});
  add_section(world, {2, 5, wall, {}, 0, {100, 0, 100, 10}});
  const SectionList by_sphere = active_sections(tiles_near(world, 5, 5, 0), {5, 1, 5});
  EXPECT_EQ(std::vector<std::uint32_t>(by_sphere.begin(), by_sphere.end()), std::vector<std::uint32_t>{4});
}

TEST(SectionFilter, PortalsNearThePointAdmitTheirSections) {
  struct Case {
    float portal_x;
    float point_y;
    bool second, first;
  };
  const std::vector<Case> cases = {
      {10.1f, 1, true, true},     // exactly r + 0.1 away: near
      {10.15f, 1, false, false},  // 0.05 m further: not
      {5, 11.3f, true, false},    // highest y (10) 1.3 m below the point: walls only
  };
  for (const Case& k : cases) {
    StreamedWorld world;
    std::vector<CollisionTriangle> floor;
    floor_rect(floor, -20, -20, 20, 20, 0);
    add_section(world, {1, 1, floor, {portal_x(k.portal_x, 9)}});
    const Vec3 p{0, k.point_y, 0};
    const QueryIdFilter f = build_query_filter(world, p, 10);
    EXPECT_FALSE(f.all);
    EXPECT_TRUE(f.first.contains(1));
    EXPECT_EQ(f.second.contains(9), k.second) << k.portal_x;
    EXPECT_EQ(f.first.contains(9), k.first) << k.portal_x;
  }
}

TEST(SectionFilter, OnAFlightOnlyTheSectionsWithStairsThereKeepBarriers) {
  // Sections 1 and 2 both under the point (floors 0.2 m apart), a portal into 9 beside it; the
  // flight lies in section 1, under the point or away from it.
  struct Case {
    const char* name;
    float stairs_x;
    std::vector<std::uint32_t> first;
  };
  const std::vector<Case> cases = {{"on the flight", 0, {1}}, {"off it", 30, {1, 2, 9}}};
  for (const Case& k : cases) {
    StreamedWorld world;
    std::vector<CollisionTriangle> lower, upper;
    floor_rect(lower, -20, -20, 40, 20, 0);
    floor_rect(upper, -20, -20, 40, 20, 0.2f);
    LoadedTile& first = add_section(world, {1, 1, lower, {portal_x(3, 9)}});
    const float x = k.stairs_x;
    const std::array<Vec3, 4> corners{Vec3{x - 5, 2, 5}, Vec3{x + 5, 2, 5}, Vec3{x - 5, 0, -5}, Vec3{x + 5, 0, -5}};
    first.collision.stairs = {StairsQuad{corners, 0}};
    add_section(world, {2, 2, upper});
    const QueryIdFilter f = build_query_filter(world, {0, 1, 0}, 10);
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < f.first.size(); ++i) kept.push_back(f.first.at(i));
    std::ranges::sort(kept);
    EXPECT_EQ(kept, k.first) << k.name;
    for (std::uint32_t s : {1u, 2u, 9u}) EXPECT_TRUE(f.second.contains(s)) << k.name << " " << s;
  }
}

// An open square (section 1) with a building (section 2) whose walls stand at x = 21 and x = 29.
StreamedWorld street_and_building() {
  StreamedWorld world;
  std::vector<CollisionTriangle> street, building;
  floor_rect(street, -10, -10, 50, 10, 0);
  floor_rect(building, 21, -10, 29, 10, 0);
  wall_x(building, 21, -10, 10, 0, 10);
  wall_x(building, 29, -10, 10, 0, 10);
  add_section(world, {1, 1, street});
  add_section(world, {2, 2, building});
  return world;
}

TEST(WorldCasts, TheLongRaySeesWallsOfSectionsItPassesThrough) {
  const StreamedWorld world = street_and_building();
  const Vec3 o{0, 1, 0}, d{1, 0, 0};
  // The start filter admits only the street: the segment cast passes the building's walls.
  EXPECT_FALSE(world_segment_cast(world, o, o, d, 40).hit());
  // Filtered from inside the building, its walls are solid.
  const TriangleHit inside = world_segment_cast(world, {25, 1, 0}, o, d, 40);
  ASSERT_TRUE(inside.hit());
  EXPECT_FLOAT_EQ(inside.value, 21);
  // The ray's samples inside the building make its walls solid there.
  const TriangleHit ray = world_raycast(world, o, d, 40);
  ASSERT_TRUE(ray.hit());
  EXPECT_FLOAT_EQ(ray.value, 21);
  EXPECT_EQ(ray.triangle.kind, TriangleKind::Wall);
  // Floors are always solid.
  const TriangleHit down = world_raycast(world, {25, 5, 0}, {0, -1, 0}, 10);
  ASSERT_TRUE(down.hit());
  EXPECT_FLOAT_EQ(down.value, 5);
}

// The segment cast with the filter made before any tile is visited.
TriangleHit cast_with_filter_first(const StreamedWorld& world, const Vec3& o, const Vec3& d,
                                   float length, const QueryIdFilter& filter) {
  TriangleHit best;
  for (const LoadedTile* tile : tiles_along(world, o, d, length)) {
    const TriangleHit hit = tile_segment_cast(tile->collision, o, d, length, filter, false);
    if (hit.hit() && (!best.hit() || hit.value < best.value)) best = hit;
  }
  return best;
}

TEST(WorldCasts, TheSegmentCastAnswersAsWithItsFilterMadeFirst) {
  // The street (1) with a barrier, a portal at x = 20 into the building (2), whose walls and
  // barrier count only for casts filtered near it; the rays start on open ground, by the
  // portal, inside, and above it.
  StreamedWorld world;
  {
    std::vector<CollisionTriangle> street, building;
    wall_x(street, 8, -3, 3, 0, 2, TriangleKind::Barrier);
    floor_rect(street, -10, -10, 50, 10, 0);
    floor_rect(building, 21, -10, 29, 10, 0);
    wall_x(building, 21, -10, 10, 0, 10);
    wall_x(building, 29, -10, 10, 0, 10);
    wall_x(building, 25, -2, 2, 0, 2, TriangleKind::Barrier);
    // The portal's top is 3 m up: from 4.2 m above it admits the building's walls, not its barrier.
    add_section(world, {1, 1, street, {portal({{20, -10, -10}, {20, -10, 10}, {20, 3, 10}, {20, 3, -10}}, 2)}});
    add_section(world, {2, 2, building});
  }
  std::size_t cases = 0, filtered = 0, walls = 0, barriers = 0;
  for (float x = -6; x <= 46; x += 2.6f)
    for (float y : {0.5f, 1.5f, 6.0f})
      for (const Vec3 d : {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, -1, 0}, Vec3{0.6f, -0.8f, 0}, Vec3{0.8f, 0, 0.6f}})
        for (const float length : {3.0f, 12.0f, 40.0f}) {
          const Vec3 o{x, y, 0.5f};
          const QueryIdFilter filter = build_query_filter(world, o, std::fmin(length, 10.0f));
          const TriangleHit lazy = world_segment_cast(world, o, o, d, length);
          const TriangleHit first = cast_with_filter_first(world, o, d, length, filter);
          ASSERT_EQ(lazy.hit(), first.hit()) << x << " " << y << " " << length;
          if (lazy.hit()) {
            EXPECT_EQ(lazy.value, first.value);
            EXPECT_EQ(lazy.triangle.kind, first.triangle.kind);
            EXPECT_EQ(lazy.triangle.v0, first.triangle.v0);
            walls += lazy.triangle.kind == TriangleKind::Wall;
            barriers += lazy.triangle.kind == TriangleKind::Barrier;
          }
          const TriangleHit open = cast_with_filter_first(world, o, d, length, QueryIdFilter::open());
          filtered += open.hit() != lazy.hit() || (open.hit() && open.value != lazy.value);
          ++cases;
        }
  // The fixture's casts meet walls and barriers, and its filters change some answers.
  EXPECT_GT(walls, 0u);
  EXPECT_GT(barriers, 0u);
  EXPECT_GT(filtered, 10u);
  EXPECT_GT(cases, filtered);
}

TEST(WorldCasts, TheSegmentCastAnswersAsWithItsFilterMadeFirstOverAWideFloor) {
  // One section of more than 64 triangles over a floor too wide for its cells: the cast marks
  // the barrier (0-1), the wall (66-67, in a later word of the bit set) and the floor (68-69);
  // the filter, made on meeting the barrier, finds its floor by visiting the same cells.
  StreamedWorld world;
  {
    std::vector<CollisionTriangle> a;
    wall_x(a, 8, -3, 3, 0, 2, TriangleKind::Barrier);
    for (int i = 0; i < 32; ++i) floor_rect(a, -4, -4, -3.5f, -3.5f, -5);
    wall_x(a, 5, -3, 3, 0, 2, TriangleKind::Wall);
    floor_rect(a, -5000, -5000, 5000, 5000, 0);
    ASSERT_FALSE(add_section(world, {1, 1, a}).collision.wide_items.empty());
  }
  const Vec3 o{0, 1, 0}, d{1, 0, 0};
  const TriangleHit first = cast_with_filter_first(world, o, d, 12, build_query_filter(world, o, 10));
  ASSERT_TRUE(first.hit());
  EXPECT_EQ(first.value, 5);
  EXPECT_EQ(first.triangle.kind, TriangleKind::Wall);
  const TriangleHit lazy = world_segment_cast(world, o, o, d, 12);
  ASSERT_TRUE(lazy.hit());
  EXPECT_EQ(lazy.value, first.value);
  EXPECT_EQ(lazy.triangle.kind, first.triangle.kind);
}

TEST(WorldCasts, EqualHitsKeepTheTileThatComesFirst) {
  StreamedWorld world;
  std::vector<CollisionTriangle> a, b;
  floor_rect(a, 0, 0, 10, 10, 0, 0x100);
  floor_rect(b, 0, 0, 10, 10, 0, 0x200);
  add_section(world, {1, 1, a});
  add_section(world, {2, 2, b});
  EXPECT_EQ(world_segment_cast(world, {5, 5, 5}, {5, 5, 5}, {0, -1, 0}, 10).triangle.attributes, 0x100u);
  EXPECT_EQ(world_raycast(world, {5, 5, 5}, {0, -1, 0}, 10).triangle.attributes, 0x100u);
}

TEST(WorldCasts, HugeZeroAndNonFiniteRaysStayBounded) {
  const StreamedWorld world = street_and_building();
  struct Case {
    Vec3 origin, direction;
    float length;
    std::optional<float> hit;  // the distance of the hit, the same for both casts
  };
  const std::vector<Case> cases = {
      {{25, 5, 0}, {0, -1, 0}, 1e30f, 5.0f},  // 64 samples far beyond the world
      {{25, 5, 0}, {0, -1, 0}, INFINITY, std::nullopt},
      {{25, 5, 0}, {0, -1, 0}, NAN, std::nullopt},
      {{25, 0, 0}, {0, -1, 0}, 0, 0.0f},  // starts on the floor
      {{25, 5, 0}, {0, -1, 0}, -5, std::nullopt},
      {{NAN, 5, 0}, {0, -1, 0}, 10, std::nullopt},
      {{25, 5, 0}, {NAN, NAN, NAN}, 10, std::nullopt},
      {{25, 5, 0}, {0, 0, 0}, 10, std::nullopt},
      {{25, 5, 0}, {0, -1e30f, 0}, 10, 5e-30f},
      {{24, 1, 0}, {1, 0, 0}, 1e30f, 5.0f},  // from inside the building, out through its walls
      {{24, 1, 0}, {-1, 0, 0}, 1e30f, 3.0f},
  };
  for (const Case& k : cases) {
    const TriangleHit ray = world_raycast(world, k.origin, k.direction, k.length);
    const TriangleHit segment = world_segment_cast(world, k.origin, k.origin, k.direction, k.length);
    ASSERT_EQ(ray.hit(), k.hit.has_value()) << k.length;
    ASSERT_EQ(segment.hit(), k.hit.has_value()) << k.length;
    if (k.hit) {
      EXPECT_FLOAT_EQ(ray.value, *k.hit) << k.length;
      EXPECT_FLOAT_EQ(segment.value, *k.hit) << k.length;
    }
    EXPECT_FALSE(compound_raycast(world, k.origin, k.direction, k.length)) << k.length;
  }
}

TEST(WorldCasts, AHugeRayVisitsOnlyTheTilesItPasses) {
  StreamedWorld world;
  for (std::uint32_t i = 0; i < 40; ++i) {
    std::vector<CollisionTriangle> floor;
    const float x = 100.0f * static_cast<float>(i % 8), z = 100.0f * static_cast<float>(i / 8);
    floor_rect(floor, x, z, x + 90, z + 90, 0);
    add_section(world, {i + 1, i + 1, floor});
  }
  // Along z = 45 from x = -50 the ray passes over the first row only, however long it is.
  for (const float length : {1000.0f, 1e30f}) {
    const TileList tiles = tiles_along(world, {-50, 1, 45}, {1, 0, 0}, length);
    ASSERT_EQ(tiles.size(), 8u) << length;
    for (const LoadedTile* tile : tiles) EXPECT_LE(tile->collision.section_number, 8u);
  }
  EXPECT_EQ(tiles_along(world, {-50, 1, 45}, {1, 0, 0}, 140).size(), 1u);
  EXPECT_TRUE(tiles_along(world, {-50, 1, 45}, {-1, 0, 0}, 1e30f).empty());
}

LoadedTile& compound_section(StreamedWorld& world, std::uint32_t group, float box_x) {
  std::vector<CollisionTriangle> floor;
  floor_rect(floor, -10, -10, 10, 10, 0);
  LoadedTile& tile = add_section(world, {group, group, floor, {}, 0, {0, 0, 0, 20}});
  CompoundObject object;
  object.placed_position = 0;
  CompoundPart part;
  part.second_present = 1;
  part.second_box = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, box_x, 1, 0, 1};  // a 2 m cube
  object.parts = {part};
  tile.compound_objects = {object};
  tile.object_states = {1};
  return tile;
}

TEST(CompoundRaycast, SwitchedOnBoxesAndTheLaterOfEqualHits) {
  StreamedWorld world;
  compound_section(world, 1, 5);
  auto hit = compound_raycast(world, {0, 1, 0}, {1, 0, 0}, 20);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->t, 4);
  EXPECT_EQ(hit->section_number, 1u);
  compound_section(world, 2, 5);  // the same box again: the later one wins the tie
  hit = compound_raycast(world, {0, 1, 0}, {1, 0, 0}, 20);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->section_number, 2u);
  EXPECT_FALSE(compound_raycast(world, {0, 1, 0}, {1, 0, 0}, 3.9f));

  world.loaded[2][0].object_states = {0};
  world.loaded[1][0].object_overrides[1] = ObjectOverride{{}, 1, 0};
  EXPECT_FALSE(compound_raycast(world, {0, 1, 0}, {1, 0, 0}, 20));
  world.loaded[1][0].object_overrides[1] =
      ObjectOverride{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1}, 0, 0};  // moved 3 m further
  hit = compound_raycast(world, {0, 1, 0}, {1, 0, 0}, 20);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->t, 7);
}

}  // namespace
}  // namespace brenvik::sim
