#include "brenvik/sim/collision/tile_collision.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/sim/collision/tile_queries.hpp"
#include "collision/box_sides.hpp"
#include "brenvik/testkit/world/tile.hpp"
#include "section_builder.hpp"

namespace brenvik::sim {
namespace {

using namespace test;

std::size_t count_kind(const TileCollision& c, TriangleKind kind) {
  return static_cast<std::size_t>(
      std::count_if(c.triangles.begin(), c.triangles.end(), [&](const auto& t) { return t.kind == kind; }));
}

TEST(TileCollision, FourVertexFacesFanFromTheFirstVertexAndFloorsFaceUp) {
  assets::TilePart section;
  add_face(section.hcoll, {{0, 0, 0}, {400, 0, 0}, {400, 0, 400}, {0, 0, 400}});   // one winding
  add_face(section.hcoll, {{0, 100, 0}, {0, 100, 400}, {400, 100, 400}});         // the other
  add_face(section.vcoll, {{0, 0, 0}, {400, 0, 0}, {400, 300, 0}}, {0, 0, -1});  // wall facing -z
  add_face(section.vcoll, {{0, 0, 0}, {400, 300, 0}, {400, 0, 0}}, {0, 0, -1});  // reversed winding
  const TileCollision c = build_tile_collision(section, {});
  ASSERT_EQ(c.triangles.size(), 5u);
  EXPECT_EQ(c.triangles[0].v0, c.triangles[1].v0);
  EXPECT_EQ(c.triangles[0].source_index, 0u);
  EXPECT_EQ(c.triangles[1].source_index, 0u);
  EXPECT_EQ(c.triangles[2].source_index, 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.triangles[i].kind, TriangleKind::Floor);
    EXPECT_FLOAT_EQ(c.triangles[i].normal.y, 1.0f);
  }
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(c.triangles[i].kind, TriangleKind::Wall);
    EXPECT_FLOAT_EQ(c.triangles[i].normal.z, -1.0f);
  }
  EXPECT_FLOAT_EQ(c.triangles[0].v1.x, 4.0f);  // centimetres become metres
}

TEST(TileCollision, BadFacesAreSkippedAndInconsistentSetsIgnoredWhole) {
  assets::TilePart section;
  add_face(section.hcoll, {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}});  // zero area
  add_face(section.hcoll, {{0, 0, 0}, {100, 0, 0}});               // two vertices
  add_face(section.hcoll, {{0, 0, 0}, {100, 0, 0}, {0, 0, 100}});
  section.hcoll->faces.push_back({40, 3, {}, 0, 0});  // past the vertex list
  add_face(section.vcoll, {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}});
  section.vcoll->polygon = false;
  const TileCollision c = build_tile_collision(section, {});
  ASSERT_EQ(c.triangles.size(), 1u);
  EXPECT_EQ(c.triangles[0].source_index, 2u);
}

TEST(TileCollision, BarriersTakeTheirHeightFromFloorsOrTheSphere) {
  assets::TilePart section;
  section.bounds = {0, 1000, 0, 500};  // centre y 10 m, radius 5 m
  section.line_segs = {line_point(0, 0, 0), line_point(1000, 0, 4)};
  TileCollision c = build_tile_collision(section, {});
  ASSERT_EQ(count_kind(c, TriangleKind::Barrier), 2u);
  EXPECT_FLOAT_EQ(c.triangles[0].v0.y, 5.0f - 5.0f);
  EXPECT_FLOAT_EQ(c.triangles[0].v2.y, 15.0f + 25.0f);
  EXPECT_EQ(c.triangles[0].attributes, 4u);
  EXPECT_FLOAT_EQ(c.triangles[0].normal.z, -1.0f);

  add_face(section.hcoll, {{0, 200, 0}, {100, 200, 0}, {0, 300, 100}});
  c = build_tile_collision(section, {});
  EXPECT_FLOAT_EQ(c.triangles[1].v0.y, 2.0f - 5.0f);
  EXPECT_FLOAT_EQ(c.triangles[1].v2.y, 3.0f + 25.0f);
}

TEST(TileCollision, LineCodesCutAndRemoveSegments) {
  struct Case {
    std::vector<float> codes;
    std::vector<std::uint32_t> barrier_sources;  // segments that become barriers
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, {0, 1}},
      {{3, 0, 0}, {1}},          // an odd start code cuts the segment that starts there
      {{0, 9728, 0}, {1}},       // 0x26xx at the end removes the segment that ends there
      {{0, 9983, 0}, {}},        // removed, and odd: the next one is cut too
      {{0, 9729, 0}, {}},
      {{-3, 0, 0}, {0, 1}},      // negative codes count as 0
      {{0.5f, 2.5f, 0}, {0, 1}}, // not whole: no cut, barrier code 0
  };
  for (const Case& k : cases) {
    assets::TilePart section;
    for (std::size_t i = 0; i < k.codes.size(); ++i)
      section.line_segs.push_back(line_point(1000.0f * static_cast<float>(i), 0, k.codes[i]));
    const TileCollision c = build_tile_collision(section, {});
    std::vector<std::uint32_t> sources;
    for (std::size_t i = 0; i < c.triangles.size(); i += 2) sources.push_back(c.triangles[i].source_index);
    EXPECT_EQ(sources, k.barrier_sources) << "codes " << k.codes[0] << ", " << k.codes[1];
  }
}

TEST(TileCollision, BoxesGiveOutwardSidesAndSteepSidesAreDropped) {
  assets::TilePart section;
  const CollisionBox upright = upright_box({1000, 100, 1000}, {200, 200, 200});
  CollisionBox tilted = upright_box({5000, 100, 5000}, {200, 200, 200});
  const float a = 50.0f * 3.14159265f / 180.0f;  // beyond 44.4 degrees the x sides turn steep
  tilted.columns[0] = 200 * std::cos(a);
  tilted.columns[1] = 200 * std::sin(a);
  tilted.columns[4] = -200 * std::sin(a);
  tilted.columns[5] = 200 * std::cos(a);
  CollisionBox absent = upright;
  absent.present = 0;
  const std::vector<CollisionBox> boxes{upright, absent, tilted};
  const TileCollision c = build_tile_collision(section, boxes);
  EXPECT_EQ(c.box_part_count, 3u);
  EXPECT_EQ(c.part_disabled.size(), 3u);
  std::size_t first = 0, third = 0;
  for (const CollisionTriangle& t : c.triangles) {
    EXPECT_EQ(t.kind, TriangleKind::Wall);
    EXPECT_LE(std::fabs(t.normal.y), 0.7f);
    const Vec3 centre = t.part_id == 1 ? Vec3{10, 1, 10} : Vec3{50, 1, 50};
    const Vec3 d{t.v0.x - centre.x, t.v0.y - centre.y, t.v0.z - centre.z};
    EXPECT_GE(d.x * t.normal.x + d.y * t.normal.y + d.z * t.normal.z, 0.0f);  // faces out
    (t.part_id == 1 ? first : third)++;
    EXPECT_NE(t.part_id, 2u);
  }
  EXPECT_EQ(first, 8u);  // four sides, no top or bottom
  EXPECT_EQ(third, 8u);  // the x sides turn too steep, top and bottom turn into sides
}

// The plain normal: (b - a) x (c - a) times the reciprocal of its length, none unless that
// reciprocal is positive and finite.
std::optional<Vec3> plain_normal(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = game::cross(b - a, c - a);
  const float inv = 1.0f / game::length(n);
  if (!(inv > 0) || !std::isfinite(inv)) return std::nullopt;
  return n * inv;
}

void expect_same_normal(Vec3 a, Vec3 b, Vec3 c) {
  const auto fast = triangle_normal(a, b, c), plain = plain_normal(a, b, c);
  ASSERT_EQ(fast.has_value(), plain.has_value()) << debug_text(a) << " " << debug_text(b) << " " << debug_text(c);
  if (!fast) return;
  for (const auto& [f, p] : {std::pair{fast->x, plain->x}, {fast->y, plain->y}, {fast->z, plain->z}})
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(p))
        << debug_text(a) << " " << debug_text(b) << " " << debug_text(c);
}

TEST(TileCollision, TriangleNormalsAreThePlainCrossProductNormalised) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Vec3 table[][3] = {
      {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}},          {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}},
      {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}},          {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
      {{-94, 0.15f, -94}, {-6, 0.15f, -94}, {-6, 12, -94}}, {{1e-20f, 0, 0}, {0, 1e-20f, 0}, {0, 0, 1e-20f}},
      {{3e19f, 0, 0}, {0, 3e19f, 0}, {0, 0, 3e19f}}, {{1e30f, 0, 0}, {-1e30f, 1, 0}, {0, 0, 1e30f}},
      {{nan, 0, 0}, {1, 0, 0}, {0, 0, 1}},        {{0, 0, 0}, {inf, 0, 0}, {0, 0, 1}},
      {{-0.0f, -0.0f, -0.0f}, {0, 0, 1}, {1, 0, 0}}, {{2.1e9f, 0.5f, -2.1e9f}, {2.1e9f, 3, -2.1e9f + 256}, {2.1e9f + 128, 0, -2.1e9f}}};
  for (const auto& t : table) expect_same_normal(t[0], t[1], t[2]);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-1, 1);
  for (int i = 0; i < 20000 && !HasFailure(); ++i) {
    const float scale = std::ldexp(1.0f, static_cast<int>(unit(random) * 60));
    auto point = [&] { return Vec3{unit(random) * scale, unit(random) * scale, unit(random) * scale}; };
    const Vec3 a = point(), b = point();
    expect_same_normal(a, b, i % 5 == 0 ? Vec3{a.x, a.y + unit(random), a.z} : point());
  }
}

// The triangle list is reserved for what the faces, line points and boxes can give: faces that
// cannot fan (past the vertex list, fewer than three vertices) reserve nothing, whatever counts
// they claim, and quads, barriers between line points and upright boxes fill it exactly.
TEST(TileCollision, TheTriangleListIsReservedInProportionToWhatTheSectionGives) {
  assets::TilePart section;
  for (int i = 0; i < 5; ++i) {
    const float x = 1000.0f * static_cast<float>(i);
    add_face(section.hcoll, {{x, 0, 0}, {x + 400, 0, 0}, {x + 400, 0, 400}, {x, 0, 400}});
  }
  for (std::uint32_t i = 0; i < 2000; ++i) section.hcoll->faces.push_back({i, 255, {}, 0, 0});
  for (int i = 0; i < 2000; ++i) add_face(section.vcoll, {{0, 0, 0}, {100, 0, 0}});
  for (int i = 0; i < 4; ++i) section.line_segs.push_back(line_point(1000.0f * static_cast<float>(i), 0, 0));
  const std::vector<CollisionBox> boxes{upright_box({1000, 100, 1000}, {200, 200, 200})};
  const TileCollision c = build_tile_collision(section, boxes);
  EXPECT_EQ(c.triangles.size(), 24u);
  EXPECT_EQ(c.triangles.capacity(), 24u);
}

TEST(TileCollision, StairsTagTheFloorsLyingOnThem) {
  assets::TilePart section;
  add_face(section.hcoll, {{0, 50, 0}, {400, 50, 0}, {0, 50, 400}});         // on the flight
  add_face(section.hcoll, {{0, 0, 0}, {400, 0, 0}, {0, 0, 400}});            // at its foot: too low
  add_face(section.hcoll, {{2000, 50, 0}, {2400, 50, 0}, {2000, 50, 400}});  // elsewhere
  assets::TileStair stair;
  stair.points = {P3{0, 0, 0}, P3{400, 0, 0}, P3{0, 100, 400}, P3{400, 100, 400}};
  stair.value = 7;
  section.stairs = {stair};
  const TileCollision c = build_tile_collision(section, std::vector<CollisionBox>(2));
  ASSERT_EQ(c.triangles.size(), 3u);
  EXPECT_EQ(c.triangles[0].part_id, 3u);  // box count 2 + 1 + stairs index 0
  EXPECT_EQ(c.triangles[1].part_id, 0u);
  EXPECT_EQ(c.triangles[2].part_id, 0u);
  EXPECT_EQ(c.stairs_ids, std::vector<std::uint32_t>{7});
  EXPECT_EQ(c.part_disabled.size(), 3u);
}

TEST(TileCollision, HugeStairsQuadsVisitEveryFloorOnce) {
  assets::TilePart section;
  add_face(section.hcoll, {{0, 50, 0}, {400, 50, 0}, {0, 50, 400}});
  assets::TileStair huge;
  huge.points = {P3{-1e8f, 0, -1e8f}, P3{1e8f, 0, -1e8f}, P3{-1e8f, 100, 1e8f}, P3{1e8f, 100, 1e8f}};  // 2000 km
  assets::TileStair nan_quad;
  nan_quad.points = {P3{NAN, 0, 0}, P3{0, NAN, 0}, P3{0, 0, NAN}, P3{1, 1, 1}};
  section.stairs = {nan_quad, huge};
  const TileCollision c = build_tile_collision(section, {});
  ASSERT_EQ(c.triangles.size(), 1u);
  EXPECT_EQ(c.triangles[0].part_id, 2u);  // on the second quad
}

TEST(TileCollision, StairsIdsSaturate) {
  assets::TilePart section;
  for (float v : {-5.0f, NAN, 4294967296.0f, 12.9f}) section.stairs.push_back({{}, v, 0});
  const TileCollision c = build_tile_collision(section, {});
  EXPECT_EQ(c.stairs_ids, (std::vector<std::uint32_t>{0, 0, 4294967295u, 12}));
}

TEST(TileCollision, PortalsAndSectionFields) {
  assets::TilePart section;
  section.portals.push_back({{P3{0, 0, 0}, P3{100, 0, 0}}, 1, 0});  // two vertices: passed over
  section.portals.push_back({{P3{0, 0, 0}, P3{200, 0, 0}, P3{200, 400, 0}}, 9, 0});
  section.end_value = 42;
  section.end_word = 3;
  section.names = {"ArtInte1"};
  section.bounds = {100, 200, 300, 400};
  section.connects = {{5, 6}};
  const TileCollision c = build_tile_collision(section, {});
  ASSERT_EQ(c.portals.size(), 1u);
  EXPECT_EQ(c.portals[0].value, 9u);
  EXPECT_FLOAT_EQ(c.portals[0].lowest_y, 0);
  EXPECT_FLOAT_EQ(c.portals[0].highest_y, 4);
  EXPECT_EQ(c.portals[0].centre, (Vec3{1, 2, 0}));
  EXPECT_FLOAT_EQ(c.portals[0].radius, std::sqrt(5.0f));
  EXPECT_EQ(c.section_number, 42u);
  EXPECT_EQ(c.section_flag, 1);
  EXPECT_EQ(c.interior, 1);
  EXPECT_EQ(c.no_portals, 0);
  EXPECT_EQ(c.connect_values, std::vector<std::uint32_t>{5});
  EXPECT_EQ(c.sphere, (std::array<float, 4>{1, 2, 3, 4}));
}

TEST(TriangleGrid, EmptyListHasNoCells) {
  const TileCollision c = build_triangle_grid({});
  EXPECT_EQ(c.columns, 0);
  EXPECT_EQ(c.rows, 0);
  EXPECT_TRUE(c.cell_starts.empty());
  EXPECT_EQ(c.bounds[0], INFINITY);
  EXPECT_EQ(c.bounds[2], -INFINITY);
  EXPECT_EQ(c.sphere[3], INFINITY);
}

std::size_t cells_listing(const TileCollision& c, std::uint32_t triangle) {
  std::size_t n = 0;
  for (std::size_t k = 0; k + 1 < c.cell_starts.size(); ++k)
    for (std::uint32_t i = c.cell_starts[k]; i < c.cell_starts[k + 1]; ++i) n += c.cell_items[i] == triangle;
  return n;
}

TEST(TriangleGrid, SmallFloorsFillTheirBoxAndLargeOnesOnlyTheCellsTheyCover) {
  // 16 m x 16 m floor: its box covers 5 x 5 cells, all listed.
  const TileCollision small = build_triangle_grid({triangle({0.5f, 0, 0.5f}, {16.5f, 0, 0.5f}, {0.5f, 0, 16.5f})});
  EXPECT_EQ(cells_listing(small, 0), 25u);
  // 100 m right triangle: its box covers 26 x 26 cells, roughly half are near it.
  const TileCollision large = build_triangle_grid({triangle({0, 0, 0}, {100, 0, 0}, {0, 0, 100})});
  const std::size_t listed = cells_listing(large, 0);
  EXPECT_LT(listed, 26u * 26u * 3 / 4);
  EXPECT_GT(listed, 25u * 25u / 2);
  EXPECT_TRUE(large.wide_items.empty());
  // A 100 m wall is listed along its base line only.
  const TileCollision wall = build_triangle_grid(
      {triangle({0, 0, 0}, {100, 0, 100}, {100, 10, 100}, TriangleKind::Wall)});
  EXPECT_LT(cells_listing(wall, 0), 26u * 26u / 4);
}

TEST(TriangleGrid, HugeAndFarTrianglesStayBounded) {
  const std::vector<CollisionTriangle> triangles = {
      triangle({0, 0, 0}, {2, 0, 0}, {0, 0, 2}),
      triangle({-5e6f, 0, -5e6f}, {5e6f, 0, -5e6f}, {0, 0, 5e6f}),                    // floor over 10,000 km
      triangle({-5e6f, 0, 0}, {5e6f, 0, 0}, {5e6f, 10, 0}, TriangleKind::Wall),      // wall 10,000 km long
      triangle({1e30f, 0, 1e30f}, {1e30f + 1e24f, 0, 1e30f}, {1e30f, 0, 1e30f + 1e24f}),  // out at 1e30 m
  };
  const TileCollision c = build_triangle_grid(triangles);
  EXPECT_EQ(c.wide_items, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(c.columns, 1);
  EXPECT_EQ(c.rows, 1);
  EXPECT_EQ(c.cell_items, std::vector<std::uint32_t>{0});
  // The queries still see the wide triangles.
  const TriangleHit floor = tile_floor_height(c, {1e5f, 10, 1e5f}, 0);
  ASSERT_TRUE(floor.hit());
  EXPECT_EQ(floor.triangle, triangles[1]);
  const TriangleHit cast = tile_segment_cast(c, {1, 5, -1}, {0, 0, 1}, 2, QueryIdFilter::open(), false);
  ASSERT_TRUE(cast.hit());
  EXPECT_EQ(cast.triangle.kind, TriangleKind::Wall);
}

TEST(TriangleGrid, TrianglesScatteredFarApartMakeNoHugeTable) {
  std::vector<CollisionTriangle> triangles;
  for (int i = 0; i < 4; ++i) {
    const float x = static_cast<float>(i) * 1e8f;
    // 1 km triangles: at 3e8 m a float steps by 32 m, so smaller ones would collapse.
    triangles.push_back(triangle({x, 0, x}, {x + 1000, 0, x}, {x, 0, x + 1000}));
  }
  const TileCollision c = build_triangle_grid(triangles);
  EXPECT_EQ(c.columns, 0);
  EXPECT_TRUE(c.cell_starts.empty());
  EXPECT_EQ(c.wide_items.size(), 4u);
  const TriangleHit far = tile_floor_height(c, {3e8f + 100, 1, 3e8f + 100}, 0);
  ASSERT_TRUE(far.hit());
  EXPECT_EQ(far.triangle, triangles[3]);
  EXPECT_FALSE(tile_floor_height(c, {2e8f - 100, 1, 2e8f - 100}, 0).hit());
}

TEST(TriangleGrid, CraftedTileWithAHugeFloorParsesIntoABoundedGrid) {
  using namespace testkit::world;
  TileWriter w;
  CollisionSpec floor;
  floor.vertices = {{-1e9f, 0, -1e9f}, {1e9f, 0, -1e9f}, {0, 0, 1e9f}, {0, 0, 0}, {100, 0, 0}, {0, 0, 100}};
  floor.faces = {{{0, 1, 0}, 0, 0x0002}, {{0, 1, 0}, 0, 0x0002}};
  w.chunk("hcoll02", collision_chunk(floor));
  w.chunk("fileEnd", file_end_chunk({{0, 0, 0, 100}, 0, "Grid1", 1}));
  const auto bytes = w.take();
  auto tile = assets::parse_world_tile(bytes);
  ASSERT_TRUE(tile) << tile.error().full();
  ASSERT_EQ(tile->parts.size(), 1u);
  const TileCollision c = build_tile_collision(tile->parts[0], {});
  ASSERT_EQ(c.triangles.size(), 2u);
  EXPECT_EQ(c.wide_items, std::vector<std::uint32_t>{0});
  EXPECT_LE(c.cell_starts.size(), 2u);
  EXPECT_TRUE(tile_floor_height(c, {3e6f, 1, 0}, 0).hit());
}

TEST(TriangleGrid, CraftedTileOfManyLongBarriersTakesCellsByTriangleCount) {
  // 400 barrier segments of 2 km each, 12 bytes a point: without a budget every segment would
  // take thousands of cells.
  using namespace testkit::world;
  std::vector<LineSegSpec> points;
  for (int i = 0; i <= 400; ++i) points.push_back({i % 2 ? 200000.0f : 0.0f, 100.0f * static_cast<float>(i), 0});
  TileWriter w;
  w.chunk("lineseg", line_segs_chunk(points));
  w.chunk("fileEnd", file_end_chunk({{0, 0, 0, 100}, 0, "Grid1", 1}));
  const auto bytes = w.take();
  auto tile = assets::parse_world_tile(bytes);
  ASSERT_TRUE(tile) << tile.error().full();
  ASSERT_EQ(tile->parts.size(), 1u);
  const TileCollision c = build_tile_collision(tile->parts[0], {});
  ASSERT_EQ(c.triangles.size(), 800u);
  EXPECT_LE(c.cell_items.size(), cell_items_per_triangle * c.triangles.size() + min_cell_item_budget);
  EXPECT_FALSE(c.wide_items.empty());
  // Gridded or wide, every barrier still answers: a line across all of them meets the last one.
  EXPECT_TRUE(tile_crosses_barrier(c, {1000, 0, 398.5f}, {1000, 0, 399.9f}));
  EXPECT_FALSE(tile_crosses_barrier(c, {1000, 0, 401}, {1000, 0, 402}));
  const TriangleHit hit = tile_segment_cast(c, {1000, 1, 420}, {0, 0, -1}, 30, QueryIdFilter::open(), false);
  ASSERT_TRUE(hit.hit());
  EXPECT_EQ(hit.triangle.source_index, 399u);
}

TEST(ReplaceBoxParts, ReplacesOnlyTheNamedPartAndAddsUnknownOnes) {
  assets::TilePart section;
  add_face(section.hcoll, {{0, 0, 0}, {400, 0, 0}, {0, 0, 400}});
  const std::vector<CollisionBox> boxes{upright_box({0, 0, 0}, {100, 100, 100}), upright_box({500, 0, 0}, {100, 100, 100})};
  TileCollision c = build_tile_collision(section, boxes);
  ASSERT_EQ(c.triangles.size(), 17u);
  const BoxPartUpdate moved{2, upright_box({900, 0, 0}, {100, 100, 100})};
  replace_box_parts(c, std::span(&moved, 1));
  ASSERT_EQ(c.triangles.size(), 17u);
  for (const CollisionTriangle& t : c.triangles) {
    if (t.part_id != 2) continue;
    for (const Vec3& v : {t.v0, t.v1, t.v2}) EXPECT_TRUE(v.x >= 8.5f && v.x <= 9.5f) << v.x;
  }
  EXPECT_EQ(c.triangles.back().part_id, 2u);
  EXPECT_FLOAT_EQ(c.bounds[2], 9.5f);
  const BoxPartUpdate extra{9, upright_box({0, 0, 900}, {100, 100, 100})};
  replace_box_parts(c, std::span(&extra, 1));
  EXPECT_EQ(c.triangles.size(), 25u);
  EXPECT_EQ(c.part_disabled.size(), 2u);  // the part list itself stays
}

TEST(ShiftTileCollision, MovesVerticesBoundsAndCells) {
  assets::TilePart section;
  add_face(section.hcoll, {{0, 0, 0}, {400, 0, 0}, {0, 0, 400}});
  TileCollision c = build_tile_collision(section, {});
  const TileCollision before = c;
  shift_tile_collision(c, {2048, 0, -2048});
  EXPECT_EQ(c.triangles[0].v1, (Vec3{4 - 2048.0f, 0, 2048}));
  EXPECT_EQ(c.origin_cell_x, before.origin_cell_x - 512);
  EXPECT_EQ(c.origin_cell_z, before.origin_cell_z + 512);
  EXPECT_FLOAT_EQ(c.bounds[0], -2048);
  EXPECT_TRUE(tile_floor_height(c, {-2047, 1, 2049}, 0).hit());
}

}  // namespace
}  // namespace brenvik::sim

namespace brenvik::sim {
namespace {

TileCollision outlier_collision(const testkit::world::OutlierBarriers& barriers = {}) {
  auto tile = assets::parse_world_tile(testkit::world::outlier_tile(0, 0, 9, barriers));
  EXPECT_TRUE(tile) << tile.error().full();
  return tile && !tile->parts.empty() ? build_tile_collision(tile->parts[0], {}) : TileCollision{};
}

std::size_t visited(const TileCollision& c, float min_x, float min_z, float max_x, float max_z) {
  std::size_t n = 0;
  tile_visit_cells(c, min_x, min_z, max_x, max_z, [&](std::uint32_t) { return ++n, true; });
  return n;
}

TEST(TriangleGrid, AnOutlierTileIsQueriedThroughItsCoarseCells) {
  EXPECT_LT(testkit::world::outlier_tile(0, 0, 9).size(), 25000u);
  const TileCollision c = outlier_collision();
  ASSERT_EQ(c.triangles.size(), 4002u);
  EXPECT_EQ(c.wide_items.size(), 4002u);
  EXPECT_TRUE(c.unplaced_items.empty());
  EXPECT_LE(c.coarse_items.size(), std::size_t(max_coarse_cells) * c.wide_items.size());
  // Beside the section's centre only the floor spreads under the query; in the barrier band only
  // the few barriers that pass that spot.
  EXPECT_EQ(visited(c, -5, -5, 5, 5), 1u);
  EXPECT_LE(visited(c, -5, -2505, 5, -2495), 1u + 2 * 12);
  EXPECT_EQ(visited(c, 1e6f, 2995, 1e6f + 10, 3005), 2u);  // the floor and the wall
  // And the answers are the triangles'.
  const TriangleHit floor = tile_floor_height(c, {10, 0, 10}, 0);
  ASSERT_TRUE(floor.hit());
  EXPECT_FLOAT_EQ(floor.value, -30);
  const TriangleHit wall = tile_segment_cast(c, {50, 10, 2990}, {0, 0, 1}, 20, QueryIdFilter::open(), false);
  ASSERT_TRUE(wall.hit());
  EXPECT_EQ(wall.triangle.kind, TriangleKind::Wall);
  EXPECT_NEAR(wall.value, 10, 1e-3f);
  EXPECT_TRUE(tile_crosses_barrier(c, {0, 0, -2500.2f}, {0, 0, -2502.4f}));
  EXPECT_FALSE(tile_crosses_barrier(c, {0, 0, -1990}, {0, 0, -1995}));
  // A 1e30 m ray meets the wall where the 20 m one does.
  const TriangleHit far = tile_segment_cast(c, {50, 10, 2990}, {0, 0, 1}, 1e30f, QueryIdFilter::open(), false);
  ASSERT_TRUE(far.hit());
  EXPECT_EQ(far.value, wall.value);
}

TEST(TriangleGrid, AShiftedOutlierSectionAnswersAtItsNewPlace) {
  TileCollision c = outlier_collision();
  shift_tile_collision(c, {4096, 0, -2048});
  EXPECT_EQ(visited(c, -4101, 2043, -4091, 2053), 1u);
  EXPECT_TRUE(tile_crosses_barrier(c, {-4096, 0, -452.2f}, {-4096, 0, -454.4f}));
  const TriangleHit wall = tile_segment_cast(c, {-4046, 10, 5038}, {0, 0, 1}, 20, QueryIdFilter::open(), false);
  ASSERT_TRUE(wall.hit());
  EXPECT_NEAR(wall.value, 10, 1e-3f);
}

TEST(TriangleGrid, CoarseCellsStayInProportionToTheFile) {
  // Barriers 4,095.8 m long could take 64 cells of 64 m each; diagonal ones have boxes as wide as
  // they are long. Each wide triangle takes at most four 12-byte items; a barrier (two triangles)
  // costs 12 bytes of the file.
  const struct {
    testkit::world::OutlierBarriers barriers;
    std::size_t triangles;
  } cases[] = {
      {{}, 4002},
      {{4095.8f, 2000, false}, 4002},
      {{4095.8f, 40000, false}, 80002},
      {{4095.8f, 2000, 45}, 4002},
      {{4e6f, 2000, 45}, 4002},
      {{4e6f, 2000, 22.5f}, 4002},
  };
  for (const auto& k : cases) {
    const std::size_t file = testkit::world::outlier_tile(0, 0, 9, k.barriers).size();
    const TileCollision c = outlier_collision(k.barriers);
    ASSERT_EQ(c.triangles.size(), k.triangles);
    EXPECT_EQ(c.wide_items.size(), k.triangles);
    EXPECT_TRUE(c.unplaced_items.empty());
    EXPECT_LE(c.coarse_items.size(), std::size_t(max_coarse_cells) * c.wide_items.size());
    const std::size_t bytes = c.coarse_items.size() * sizeof(CoarseItem) + c.coarse_cells.size() * sizeof(CoarseCell);
    EXPECT_LE(bytes, 9 * file) << k.barriers.length << " m, " << k.barriers.count << " barriers";
  }
}

TEST(TriangleGrid, ATurnedOutlierTileIsQueriedThroughItsCoarseCells) {
  for (const float turn : {45.0f, 22.5f, 100.0f}) {
    SCOPED_TRACE(turn);
    const TileCollision c = outlier_collision({4e6f, 2000, turn});
    ASSERT_EQ(c.triangles.size(), 4002u);
    // (0, z) of the straight band, turned about the centre.
    const double a = turn * 3.141592653589793 / 180;
    const auto at = [&](float z) { return std::pair{float(-z * std::sin(a)), float(z * std::cos(a))}; };
    const auto box = [&](float z, float half) {
      const auto [x, zz] = at(z);
      return std::array{x - half, zz - half, x + half, zz + half};
    };
    const auto visits = [&](std::array<float, 4> b) { return visited(c, b[0], b[1], b[2], b[3]); };
    const auto candidates = [&](std::array<float, 4> b) { return tile_coarse_candidates(c, b[0], b[1], b[2], b[3]); };
    EXPECT_EQ(visits(box(0, 5)), 1u);
    EXPECT_EQ(visits(box(-1400, 5)), 1u);  // short of the band
    // The lines are found by their edge across them, not tested one by one: beside the centre
    // only the floor's items in the (up to four) cells the box meets.
    EXPECT_LE(candidates(box(0, 5)), 4u);
    EXPECT_LE(candidates(box(-1400, 5)), 4u);
    // A 10 m box on the band meets the barriers within 7 m of its centre across the lines.
    EXPECT_LE(candidates(box(-2500, 5)), 4u + 2 * 16);
    EXPECT_LE(visits(box(-2500, 5)), 1u + 2 * 16);
    EXPECT_GE(visits(box(-2500, 5)), 1u + 2 * 8);
    const auto [x0, z0] = at(-2500.2f);
    const auto [x1, z1] = at(-2502.4f);
    EXPECT_TRUE(tile_crosses_barrier(c, {x0, 0, z0}, {x1, 0, z1}));
    const auto [x2, z2] = at(-1990);
    const auto [x3, z3] = at(-1995);
    EXPECT_FALSE(tile_crosses_barrier(c, {x2, 0, z2}, {x3, 0, z3}));
    const TriangleHit floor = tile_floor_height(c, {10, 0, 10}, 0);
    ASSERT_TRUE(floor.hit());
    EXPECT_FLOAT_EQ(floor.value, -30);
    EXPECT_EQ(visited(c, 9e6f, 9e6f, 9e6f + 10, 9e6f + 10), 0u);  // in the floor's box, off the floor
  }
}

// A flat wall along z far from the origin, where a float steps by more than the thinnest
// thickness class: every box that meets it must still reach it.
TEST(TriangleGrid, AFlatWallFarFromTheOriginIsFoundByEveryBoxThatMeetsIt) {
  for (const float x : {1000.0f, 1.1e6f, 2097152.0f, 5e6f, -5e6f, 3e7f, 2e9f}) {
    SCOPED_TRACE(x);
    const std::vector<CollisionTriangle> triangles = {
        triangle({0, 0, 0}, {2, 0, 0}, {0, 0, 2}),
        triangle({x, 0, -1e5f}, {x, 0, 1e5f}, {x, 10, 1e5f}, TriangleKind::Wall),
    };
    const TileCollision c = build_triangle_grid(triangles);
    ASSERT_EQ(c.wide_items, (std::vector<std::uint32_t>{1}));
    for (const float d : {0.0f, 0.01f, 0.1f, 1.0f, 3.0f}) {
      bool found = false;
      tile_visit_cells(c, x - d, 40, x + 2 + d, 60, [&](std::uint32_t i) { return found = found || i == 1, true; });
      EXPECT_TRUE(found) << "box from " << d << " m below the wall";
    }
  }
}

}  // namespace
}  // namespace brenvik::sim
