/*
 * Streams the generated sample city around focus points and checks what is loaded, kept and
 * dropped, and that queries give the same answers after a frame shift, from two threads and
 * against a plain grid build. A query goes from the tile index to refs, from each ref to its
 * section's collision, and then keeps the best hit. The streaming tests get a world of their own
 * from sample_world, over the asset system that sample_city shares. A new world holds no sections,
 * so sim_stream_update must run before a query can hit anything.
 */
#include <gtest/gtest.h>

#include <thread>

#include "brenvik/core/log.hpp"
#include "brenvik/sim/collision/tile_queries.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "brenvik/sim/stream/stream_update.hpp"
#include "collision/plain_triangle_grid.hpp"
#include "world_fixture.hpp"

namespace brenvik::sim {
namespace {

using namespace test;

// The nearest hit over every loaded section near the cast, through the tile index.
TriangleHit world_cast(const StreamedWorld& world, Vec3 origin, Vec3 direction, float length) {
  // The index is asked for a radius as long as the cast, so a section the cast could reach in
  // whichever direction is tried.
  TriangleHit best;
  for (std::uint32_t ref : tile_index_query(world.tile_index, origin.x, origin.z, length)) {
    const TriangleHit hit =
        tile_segment_cast(section_of_ref(world, ref).collision, origin, direction, length, QueryIdFilter::open(), false);
    if (hit.hit() && (!best.hit() || hit.value < best.value)) best = hit;
  }
  return best;
}

// The highest floor over the sections near the point. Here the larger value wins, the reverse of
// world_cast, because values are heights and not distances.
TriangleHit world_floor(const StreamedWorld& world, Vec3 point) {
  TriangleHit best;
  for (std::uint32_t ref : tile_index_query(world.tile_index, point.x, point.z, 0.1f)) {
    const TriangleHit hit = tile_floor_height(section_of_ref(world, ref).collision, point, 0.5f);
    if (hit.hit() && (!best.hit() || hit.value > best.value)) best = hit;
  }
  return best;
}

// Tests compare this with ascending lists, so it relies on world.loaded iterating in key order.
std::vector<std::uint32_t> loaded_groups(const StreamedWorld& world) {
  std::vector<std::uint32_t> out;
  for (const auto& [group, sections] : world.loaded) out.push_back(group);
  return out;
}

StreamedWorld sample_world(float radius) {
  auto world = new_streamed_world(sample_city(), radius);
  EXPECT_TRUE(world) << world.error().full();
  return std::move(*world);
}

TEST(SampleCity, TheTemplateHasTheGroupGridAndNothingLoaded) {
  const StreamedWorld world = sample_world(600);
  ASSERT_TRUE(world.origin);  // groups.dat comes in its BIG2 form
  EXPECT_EQ(*world.origin, (FrameOrigin{0, 0}));
  ASSERT_EQ(world.grid.entries.size(), 4u);
  EXPECT_EQ(world.grid.entries[0].group, 1u);
  // Group centres stay in centimetres: this is (-50, -50) m, while focus points and loaded
  // geometry are in metres.
  EXPECT_EQ(world.grid.entries[0].centre, (std::array<float, 3>{-5000, 0, -5000}));
  EXPECT_EQ(world.grid.entries[0].tile_centres.size(), 4u);
  EXPECT_TRUE(world.loaded.empty());
  EXPECT_EQ(world.tile_index.columns, 0);
  // The keep radius is the load radius plus 150 m, here 600 + 150. The gap stops a group from
  // being loaded and dropped over and over when a point moves about the edge.
  EXPECT_FLOAT_EQ(world.keep_radius, 750);
  EXPECT_GT(world.generation, 0u);
}

TEST(SampleCity, StreamingAroundAMovingPointLoadsThenDrops) {
  StreamedWorld world = sample_world(10);  // load within 10 m, keep within 160 m
  const std::uint64_t created = world.generation;
  const FocusPoint first{-25, 0, -25};  // on a tile centre of block 1, 50 m from block 2's
  EXPECT_EQ(sim_stream_update(world, std::span(&first, 1)), 1u);
  EXPECT_EQ(loaded_groups(world), std::vector<std::uint32_t>{1});
  const std::uint64_t after_first = world.generation;
  EXPECT_GT(after_first, created);
  EXPECT_EQ(sim_stream_update(world, std::span(&first, 1)), 0u);  // nothing missing
  EXPECT_EQ(world.loads_started, 1u);
  // An update that changes nothing must leave the generation alone, so that an unchanged number
  // means unchanged sections.
  EXPECT_EQ(world.generation, after_first);

  const FocusPoint second{25, 0, -25};
  // Block 1's nearest tile centre is now 50 m away: too far to load it, yet within the 160 m that
  // keep it.
  EXPECT_EQ(sim_stream_update(world, std::span(&second, 1)), 1u);
  EXPECT_EQ(loaded_groups(world), (std::vector<std::uint32_t>{1, 2}));  // block 1 is still kept
  EXPECT_GT(world.generation, after_first);
  EXPECT_TRUE(world_floor(world, {25, 1, -25}).hit());

  const FocusPoint far{2000, 0, 0};
  const std::uint64_t before_drop = world.generation;
  // The result counts the groups a call loads, not those it drops; drops show in the generation
  // and in the emptied index.
  EXPECT_EQ(sim_stream_update(world, std::span(&far, 1)), 0u);
  EXPECT_TRUE(world.loaded.empty());
  EXPECT_EQ(world.tile_index.columns, 0);
  EXPECT_GT(world.generation, before_drop);
  EXPECT_FALSE(world_floor(world, {25, 1, -25}).hit());

  // Two points: each group gets the nearer one; no points drops everything.
  const std::vector<FocusPoint> two{{-75, 0, -75}, {75, 0, 75}};
  EXPECT_EQ(sim_stream_update(world, two), 2u);
  EXPECT_EQ(loaded_groups(world), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(sim_stream_update(world, {}), 0u);
  EXPECT_TRUE(world.loaded.empty());
  EXPECT_EQ(world.loads_started, 4u);
}

TEST(SampleCity, ASectionsCollisionHasItsTriangleKindsInTheFrame) {
  StreamedWorld world = sample_world(600);
  const FocusPoint centre{0, 0, 0};
  ASSERT_EQ(sim_stream_update(world, std::span(&centre, 1)), 4u);
  const LoadedTile& block1 = world.loaded.at(1).at(0);
  const TileCollision& c = block1.collision;
  std::array<std::size_t, 3> kinds{};
  for (const CollisionTriangle& t : c.triangles) ++kinds[static_cast<std::size_t>(t.kind)];
  EXPECT_EQ(kinds[0], 10u);  // the street and four pavement quads
  EXPECT_EQ(kinds[2], 2u);   // one barrier wall along the line segment
  std::size_t fixed_walls = 0;
  // Part id 0 marks geometry fixed to the tile; placed objects carry numbers from 1 and are left
  // out here.
  for (const CollisionTriangle& t : c.triangles) fixed_walls += t.kind == TriangleKind::Wall && t.part_id == 0;
  EXPECT_EQ(fixed_walls, 16u);  // four kerbs and four building walls
  // Block 1 lies around (-50, -50) m: its tile-local geometry was moved into the frame.
  EXPECT_FLOAT_EQ(c.bounds[0], -100);
  // Bounds are min x, min z, max x, max z: a 100 m block centred on -50 spans -100 to 0.
  EXPECT_FLOAT_EQ(c.bounds[3], 0);
  EXPECT_EQ(c.section_number, 1u);
  EXPECT_EQ(block1.section_number, 1u);
  ASSERT_TRUE(block1.lights);
  EXPECT_EQ(block1.lights->lights.size(), 4u);
  ASSERT_TRUE(block1.road_blocks);
  EXPECT_EQ(block1.road_blocks->records.size(), 5u);  // car, two officers' posts, barrier, empty slot
  EXPECT_EQ(block1.placed_objects.size(), block1.object_states.size());
  // The street is 15 cm below the pavement; the building's wall stops a cast toward it.
  EXPECT_FLOAT_EQ(world_floor(world, {-50, 1, -97}).value, 0);
  EXPECT_FLOAT_EQ(world_floor(world, {-50, 1, -93}).value, 0.15f);
  // Starts 1 m before the barrier. The next cast starts at z = -90, past it, because the barrier
  // would otherwise hide the wall.
  const TriangleHit barrier = world_cast(world, {-50, 5, -95}, {0, 0, 1}, 50);
  ASSERT_TRUE(barrier.hit());
  EXPECT_EQ(barrier.triangle.kind, TriangleKind::Barrier);  // along the kerb line at z = -94 m
  EXPECT_FLOAT_EQ(barrier.value, 1);
  const TriangleHit wall = world_cast(world, {-50, 5, -90}, {0, 0, 1}, 50);
  ASSERT_TRUE(wall.hit());
  EXPECT_EQ(wall.triangle.kind, TriangleKind::Wall);
  EXPECT_FLOAT_EQ(wall.value, 10);  // the building's face at z = -80 m
}

TEST(SampleCity, RoadBlocksOfEveryTile) {
  core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn));
  core::log::CaptureSink sink;
  // The mean of each site's filled slots (tile-local metres), on the inner street each block
  // shares with the next one round the centre.
  const float centres[4][2] = {{50, 0.625f}, {0.625f, 50}, {0.625f, -50}, {-50, 0.625f}};
  for (std::int32_t tile = 1; tile <= 4; ++tile) {
    const auto groups = read_tile_road_blocks(sample_city(), tile);
    ASSERT_EQ(groups.size(), 1u) << tile;
    EXPECT_EQ(groups[0].id, static_cast<std::uint32_t>(tile));
    EXPECT_EQ(groups[0].records.size(), 5u);  // the empty slot is kept
    EXPECT_FLOAT_EQ(groups[0].centre.x, centres[tile - 1][0]) << tile;
    EXPECT_FLOAT_EQ(groups[0].centre.z, centres[tile - 1][1]) << tile;
  }
  EXPECT_TRUE(sink.records().empty());
  // A tile that cannot be read gives an empty list and one warning, for a missing number and a
  // negative one alike.
  EXPECT_TRUE(read_tile_road_blocks(sample_city(), 9).empty());
  EXPECT_TRUE(read_tile_road_blocks(sample_city(), -1).empty());
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, core::log::Level::warn);
  EXPECT_EQ(records[0].target, "brenvik_sim::stream");
  EXPECT_NE(records[0].text.find("bigfiles/9.big"), std::string::npos) << records[0].text;
}

TEST(SampleCity, AFrameShiftKeepsEveryAnswer) {
  StreamedWorld world = sample_world(600);
  const FocusPoint centre{0, 0, 0};
  ASSERT_EQ(sim_stream_update(world, std::span(&centre, 1)), 4u);
  struct Probe {
    Vec3 origin, direction;
  };
  std::vector<Probe> probes;
  // 12 x 11 = 132 probes. Each starts at a height of 6 m and sinks about 6 m over its 60 m, so a
  // cast that meets no wall ends near street level.
  for (float x = -95; x <= 95; x += 17)
    for (float z = -95; z <= 95; z += 19) probes.push_back({{x, 6, z}, {0.6f, -0.1f, 0.8f}});
  // Moves the same probes into a world's frame and the results back out, so answers from different
  // frames can be compared.
  auto answers = [&](const StreamedWorld& w, Vec3 shift) {
    std::vector<std::array<float, 4>> out;
    for (const Probe& p : probes) {
      const Vec3 o{p.origin.x - shift.x, p.origin.y, p.origin.z - shift.z};
      const TriangleHit cast = world_cast(w, o, p.direction, 60);
      const TriangleHit floor = world_floor(w, o);
      // The x of v0 is moved back by the shift; it shows that the same triangle was hit, not
      // merely one at the same distance.
      out.push_back({cast.hit() ? cast.value : -1, cast.hit() ? float(cast.triangle.kind) : -1,
                     floor.hit() ? floor.value : -1, cast.hit() ? cast.triangle.v0.x + shift.x : 0});
    }
    return out;
  };
  const auto before = answers(world, {});
  const std::uint64_t generation = world.generation;
  // Moves the loaded sections in place. 2048 is 512 cells of 4 m, so the shift is allowed.
  ASSERT_TRUE(rebase_streamed_world(world, 2048, -2048));
  EXPECT_GT(world.generation, generation);
  EXPECT_EQ(*world.origin, (FrameOrigin{2048, -2048}));
  const auto after = answers(world, {2048, 0, -2048});
  // The clone starts with no sections, so the update loads all four straight into the new frame;
  // that must agree with moving them.
  StreamedWorld fresh = clone_streamed_world(world, 2048, -2048);
  // The old centre (0, 0) in the new frame: 0 - 2048 and 0 + 2048.
  const FocusPoint fresh_centre{-2048, 0, 2048};
  ASSERT_EQ(sim_stream_update(fresh, std::span(&fresh_centre, 1)), 4u);
  const auto reloaded = answers(fresh, {2048, 0, -2048});
  ASSERT_EQ(after.size(), before.size());
  std::size_t hits = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      // Floats near 2048 are about 0.0002 apart, so moved coordinates cannot be expected to match
      // to the last bit.
      EXPECT_NEAR(after[i][k], before[i][k], 1e-3) << i << " " << k;
      EXPECT_NEAR(reloaded[i][k], before[i][k], 1e-3) << i << " " << k;
      // Counts each probe once, at k = 0; without enough hits, the comparison could pass on misses
      // alone.
      hits += k == 0 && before[i][0] >= 0;
    }
  EXPECT_GT(hits, probes.size() / 2);
  // A shift that is not a whole number of 4 m cells is refused and changes nothing.
  const auto refused = rebase_streamed_world(world, 2049, -2048);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("4 m"), std::string::npos);
  EXPECT_EQ(*world.origin, (FrameOrigin{2048, -2048}));
  // Exact equality, unlike above: a refused shift must not touch a single coordinate.
  EXPECT_EQ(answers(world, {2048, 0, -2048}), after);
}

TEST(SampleCity, TwoThreadsQueryOneWorldWhileNothingLoads) {
  StreamedWorld world = sample_world(600);
  const FocusPoint centre{0, 0, 0};
  ASSERT_EQ(sim_stream_update(world, std::span(&centre, 1)), 4u);
  const StreamedWorld& shared = world;
  auto run = [&](std::vector<float>& out) {
    for (int i = 0; i < 3000; ++i) {
      // The pattern repeats after 190 steps, so 3000 rounds ask the same points almost 16 times,
      // which gives the threads longer to overlap.
      const float x = static_cast<float>(i % 190) - 95, z = static_cast<float>((i * 7) % 190) - 95;
      const TriangleHit cast = world_cast(shared, {x, 6, z}, {0.6f, -0.1f, 0.8f}, 60);
      const TriangleHit floor = world_floor(shared, {x, 1, z});
      out.push_back(cast.hit() ? cast.value : -1);
      out.push_back(floor.hit() ? floor.value : -1);
    }
  };
  std::vector<float> alone, a, b;
  run(alone);
  std::thread ta([&] { run(a); }), tb([&] { run(b); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

// Every section of the city: the grid that loading built is the plain build's, and so are the
// triangles each query box visits, in order.
TEST(SampleCity, EverySectionsGridIsThePlainBuilds) {
  StreamedWorld world = sample_world(5000);
  const FocusPoint centre{0, 0, 0};
  sim_stream_update(world, std::span(&centre, 1));
  ASSERT_EQ(world.loaded.size(), 4u);
  std::size_t sections = 0;
  for (const auto& [group, list] : world.loaded)
    for (const LoadedTile& section : list) {
      ++sections;
      const TileCollision& loaded = section.collision;
      const TileCollision plain = plain_triangle_grid(loaded.triangles);
      expect_same_grid(build_triangle_grid(loaded.triangles), plain);
      EXPECT_EQ(loaded.cell_starts, plain.cell_starts);
      EXPECT_EQ(loaded.cell_items, plain.cell_items);
      EXPECT_EQ(loaded.wide_items, plain.wide_items);
      EXPECT_EQ((std::array{loaded.origin_cell_x, loaded.origin_cell_z, loaded.columns, loaded.rows}),
                (std::array{plain.origin_cell_x, plain.origin_cell_z, plain.columns, plain.rows}));
      // More items than triangles means that some triangles lie in several cells, so the
      // comparison covers those as well.
      EXPECT_GT(plain.cell_items.size(), loaded.triangles.size());
      auto visits = [](const TileCollision& c, float x, float z, float size) {
        std::vector<std::uint32_t> out;
        // The comma expression stores the index, then returns true each time, so the list keeps
        // the visiting order.
        tile_visit_cells(c, x, z, x + size, z + size, [&](std::uint32_t k) { return out.push_back(k), true; });
        return out;
      };
      const auto& b = plain.bounds;
      // Starts 3 m outside the bounds, and the steps are not multiples of 4 m, so boxes meet cell
      // edges at varying offsets.
      for (float x = b[0] - 3; x < b[2] + 3; x += 7.3f)
        for (float z = b[1] - 3; z < b[3] + 3; z += 6.1f) EXPECT_EQ(visits(loaded, x, z, 2.5f), visits(plain, x, z, 2.5f));
    }
  EXPECT_EQ(sections, 4u);
}

}  // namespace
}  // namespace brenvik::sim
