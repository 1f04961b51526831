/*
 * Runs the streamed collision world on small discs and sections made for each case.
 * new_streamed_world reads groups.dat, sim_stream_update then loads the groups near a focus point
 * and records those that fail, and insert_loaded_tile enters finished sections into the world and
 * its index. Some tests call single steps directly on hand-made tiles: switching parts, shifting
 * the frame and collecting road blocks. The last test covers the index built over a small street
 * and a very large tile.
 */
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/sim/collision/tile_queries.hpp"
#include "brenvik/sim/stream/shift.hpp"
#include "brenvik/sim/stream/stream_update.hpp"
#include "world_fixture.hpp"

namespace brenvik::sim {
namespace {

using namespace test;
using namespace testkit::world;

// groups.dat with one tile record per group at the given centres (cm); groups 0..n.
testkit::Bytes groups_file(const std::vector<std::pair<std::int32_t, std::int32_t>>& centres, bool big2,
                           std::uint32_t extra_record_group = 0) {
  // An empty entry takes number 0, so the centres count from 1 and match the names 1.big, 2.big.
  // The plain form stores coordinates divided by 32, in whole numbers: 3200 becomes 100, and 1000
  // becomes 31, which stands for 992 cm.
  GroupsSpec spec;
  spec.groups.push_back({});
  for (const auto& [x, z] : centres) spec.groups.push_back({big2 ? x : x / 32, big2 ? z : z / 32, 0, 0, 0, 0});
  std::uint32_t g = 1;
  for (const auto& [x, z] : centres) spec.cells.push_back({big2 ? x : x / 32, big2 ? z : z / 32, g++, 0, 0});
  // With a number beyond the listed groups this gives a tile record whose group has no entry.
  if (extra_record_group) spec.cells.push_back({0, 0, extra_record_group, 0, 0});
  spec.first_tile = 0;
  // At least one cell is needed, since with none the size minus one would wrap around.
  spec.last_tile = static_cast<std::uint32_t>(spec.cells.size() - 1);
  return big2 ? groups_big2(spec, Payload::plain) : groups_plain(spec);
}

class CraftedWorld : public ::testing::Test {
 protected:
  // Only warnings and above reach the sink, so the record counts in these tests are counts of
  // warnings. Each test has a fresh fixture and so starts with an empty sink.
  void SetUp() override { core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn)); }
  core::log::CaptureSink sink;
};

TEST_F(CraftedWorld, AMissingTileIsWarnedAboutOnceAndNeverRetried) {
  // Group 1 has its file, group 2 has none; a plain-form groups.dat keeps absolute coordinates.
  CraftedDisc disc({{"bigfiles/groups.dat", as_text(groups_file({{0, 0}, {3200, 0}}, false))},
                    {"bigfiles/1.big", as_text(floor_tile(0, 0, 11))}});
  auto world = new_streamed_world(disc.fs, 600);
  ASSERT_TRUE(world) << world.error().full();
  // The plain form is absolute already, so the world has no origin to subtract.
  EXPECT_FALSE(world->origin);
  const FocusPoint p{10, 0, 0};
  // The result counts the groups tried, not those loaded: group 2 fails and is still one of the
  // two.
  EXPECT_EQ(sim_stream_update(*world, std::span(&p, 1)), 2u);
  EXPECT_EQ(world->loaded.size(), 1u);
  EXPECT_TRUE(world->failed_groups.contains(2));
  // Group 1 is loaded and group 2 is marked as failed, so nothing is left to try. The single
  // record below shows that the second update added no warning.
  EXPECT_EQ(sim_stream_update(*world, std::span(&p, 1)), 0u);
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "brenvik_sim::stream");
  EXPECT_EQ(records[0].text.rfind("world collision: bigfiles/2.big: ", 0), 0u) << records[0].text;
  // A copy of the template starts without failures.
  StreamedWorld copy = clone_streamed_world(*world, 0, 0);
  EXPECT_TRUE(copy.failed_groups.empty());
  // The tile grid is carried over to the copy; only what happened while loading starts anew.
  EXPECT_EQ(copy.grid.entries, world->grid.entries);
  EXPECT_TRUE(rebase_streamed_world(copy, 2048, 0));  // a plain-form world keeps its frame
  EXPECT_FALSE(copy.origin);
}

TEST_F(CraftedWorld, ABigTwoGroupThatCannotBePlacedFailsItsLoad) {
  // The tile records name group 5, but groups.dat lists only groups 0 and 1.
  CraftedDisc disc({{"bigfiles/groups.dat", as_text(groups_file({{0, 0}}, true, 5))},
                    {"bigfiles/1.big", as_text(floor_tile(0, 0, 1))},
                    {"bigfiles/5.big", as_text(floor_tile(0, 0, 5))}});
  auto world = new_streamed_world(disc.fs, 600);
  ASSERT_TRUE(world) << world.error().full();
  // In this form the world has an origin and tiles are placed relative to it, which is why a group
  // needs its entry in groups.dat.
  ASSERT_TRUE(world->origin);
  const FocusPoint p{0, 0, 0};
  // Both groups are tried. The file 5.big exists and is whole, so the failure comes from the
  // missing entry and not from the tile, and it doesn't hold up group 1.
  EXPECT_EQ(sim_stream_update(*world, std::span(&p, 1)), 2u);
  EXPECT_EQ(world->loaded.size(), 1u);
  EXPECT_TRUE(world->loaded.contains(1));
  EXPECT_TRUE(world->failed_groups.contains(5));
  ASSERT_EQ(sink.records().size(), 1u);
  EXPECT_NE(sink.records()[0].text.find("groups.dat has no .big 5"), std::string::npos);
}

TEST_F(CraftedWorld, DamagedGroupsAndTilesAreErrorsNotCrashes) {
  // The length is given because the text holds a zero byte; without it the string would end after
  // "BIG".
  CraftedDisc bad_groups(testkit::patches::ArchiveFiles{{"bigfiles/groups.dat", std::string("BIG\0garbage", 11)}});
  const auto refused = new_streamed_world(bad_groups.fs, 600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "groups.dat");
  // A disc without any groups.dat is refused as well.
  CraftedDisc none(testkit::patches::ArchiveFiles{});
  EXPECT_FALSE(new_streamed_world(none.fs, 600));

  testkit::Bytes tile = floor_tile(0, 0, 1);
  tile.resize(tile.size() - 7);  // cut inside the fileEnd chunk
  testkit::Bytes frame = zstd_frame(floor_tile(0, 0, 2));
  frame.resize(frame.size() - 3);  // a damaged zstd frame
  CraftedDisc disc({{"bigfiles/groups.dat", as_text(groups_file({{0, 0}, {1000, 0}}, false))},
                    {"bigfiles/1.big", as_text(tile)},
                    {"bigfiles/2.big", as_text(frame)}});
  auto world = new_streamed_world(disc.fs, 600);
  ASSERT_TRUE(world);
  const FocusPoint p{0, 0, 0};
  // Each damaged tile counts as tried, is marked as failed and gives one warning, while the world
  // itself stays in use.
  EXPECT_EQ(sim_stream_update(*world, std::span(&p, 1)), 2u);
  EXPECT_TRUE(world->loaded.empty());
  EXPECT_EQ(world->failed_groups.size(), 2u);
  EXPECT_EQ(sink.records().size(), 2u);
}

// A loaded section with three placed objects and their box parts, made by hand.
LoadedTile section_with_objects() {
  LoadedTile t;
  // Four parts: the three boxes come first, one per placed object, and the one stairs part follows
  // at index 3.
  t.collision.part_disabled = {0, 0, 0, 0};
  t.collision.box_part_count = 3;
  t.collision.stairs_ids = {77};
  for (std::uint32_t id : {10u, 20u, 30u}) {
    PlacedObject o;
    o.model_id = id;
    o.not_listed = id == 30 ? 0 : 1;
    t.placed_objects.push_back(o);
  }
  return t;
}

TEST_F(CraftedWorld, PartStatesSwitchBoxPartsOnAndOff) {
  StreamedWorld world;
  world.part_states[10] = false;
  world.default_part_states[10] = true;  // consulted only when the first table has no entry
  world.default_part_states[20] = false;
  LoadedTile t = section_with_objects();
  apply_part_states(world, t);
  // Object 10 is off by the first table although the default says on, and object 20 is off by the
  // default alone. Object 30 is in neither table and ends with state 0, like its not_listed flag.
  // The stairs part isn't touched by this step.
  EXPECT_EQ(t.collision.part_disabled, (std::vector<std::uint8_t>{1, 1, 1, 0}));
  EXPECT_EQ(t.object_states, (std::vector<std::uint8_t>{0, 0, 0}));
  world.part_states.clear();
  world.default_part_states.clear();
  t.object_overrides[1] = ObjectOverride{{}, 0, 1};  // forced off
  t.object_overrides[2] = ObjectOverride{{}, 1, 0};  // its own value while on
  apply_part_states(world, t);
  EXPECT_EQ(t.collision.part_disabled, (std::vector<std::uint8_t>{1, 1, 1, 0}));
  EXPECT_EQ(t.object_states, (std::vector<std::uint8_t>{1, 1, 0}));  // the not-listed flags
  world.disabled_stairs_ids = {77};
  // The result tells whether anything changed. The first call switches off part 3, the stairs
  // after the three boxes; the second finds it off already.
  EXPECT_TRUE(apply_disabled_stairs(world, t));
  EXPECT_EQ(t.collision.part_disabled[3], 1);
  EXPECT_FALSE(apply_disabled_stairs(world, t));
}

// One placed object with two alternative parts, ids 4 and 6. Each has a 1 m box with its centre at
// id times 100 cm, so the position of the triangles shows which part was used. The body's value is
// the id for the same reason.
CompoundObject two_part_compound() {
  CompoundObject compound;
  compound.placed_position = 0;
  compound.model_id = 55;
  for (std::uint32_t id : {4u, 6u}) {
    CompoundPart part;
    part.part_id = id;
    part.first_box.present = 1;
    part.first_box.columns = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, id * 100.0f, 50, 0, 1};
    ObjectBody body;
    body.placed_position = 0;
    body.value = static_cast<float>(id);
    part.object_body = body;
    compound.parts.push_back(part);
  }
  return compound;
}

TEST_F(CraftedWorld, InsertionSwitchesCompoundPartsInConsistentUnits) {
  StreamedWorld world;
  // The variant names a part by its id. selected_part is the position in the list, so id 6 is
  // expected as 1 below.
  world.switch_variants[55] = 6;
  LoadedTile t;
  t.compound_objects = {two_part_compound()};
  t.collision = build_triangle_grid({});
  t.collision.part_disabled = {0};
  // The section already has one part, number 0, so the triangles of the switched part must come in
  // as part 1.
  t.collision.box_part_count = 1;
  ObjectOverride moved;
  // This matrix is in metres while the box columns are in centimetres. The centre at 600 cm must
  // become 6 m before the 10 m are added; adding the raw numbers would be wrong by far.
  moved.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};  // 10 m along x
  t.object_overrides[1] = moved;
  // Has the same placed position as the compound's bodies, so the body of part 6 must replace it
  // and not join it.
  ObjectBody old_body;
  old_body.placed_position = 0;
  t.object_bodies = {old_body};
  // Kept to show that an insertion changes the generation, by which a holder of older data can
  // tell that the world is different.
  const std::uint64_t before = world.generation;
  std::vector<LoadedTile> sections;
  sections.push_back(std::move(t));
  insert_loaded_tile(world, 3, std::move(sections));
  const LoadedTile& in = world.loaded.at(3).at(0);
  EXPECT_EQ(in.compound_objects[0].selected_part, 1u);
  ASSERT_EQ(in.object_bodies.size(), 1u);
  EXPECT_FLOAT_EQ(in.object_bodies[0].value, 6);
  ASSERT_EQ(in.collision.triangles.size(), 8u);
  // Part 6's box centre (6 m, 0.5 m, 0) moved 10 m by the override: sides around x = 16 m.
  for (const CollisionTriangle& tri : in.collision.triangles) {
    EXPECT_EQ(tri.part_id, 1u);
    // The box reaches from 15.5 to 16.5 m, with 1 cm of slack on each side.
    for (const Vec3& v : {tri.v0, tri.v1, tri.v2}) EXPECT_TRUE(v.x >= 15.49f && v.x <= 16.51f) << v.x;
  }
  EXPECT_NE(world.generation, before);
  EXPECT_EQ(world.tile_index.refs.size(), 1u);

  // A variant that names the part already selected changes nothing.
  StreamedWorld same;
  same.switch_variants[55] = 4;
  LoadedTile u;
  u.compound_objects = {two_part_compound()};
  u.collision = build_triangle_grid({});
  u.object_bodies = {old_body};
  std::vector<LoadedTile> unchanged;
  unchanged.push_back(std::move(u));
  insert_loaded_tile(same, 1, std::move(unchanged));
  EXPECT_EQ(same.loaded.at(1)[0].compound_objects[0].selected_part, 0u);
  EXPECT_TRUE(same.loaded.at(1)[0].collision.triangles.empty());
  // The value is still that of old_body. Had the switch run, the body of part 4 would have brought
  // a 4.
  EXPECT_EQ(same.loaded.at(1)[0].object_bodies[0].value, 0);

  // The world's own variant comes before the default one; the default serves when it has none.
  for (const bool own : {true, false}) {
    StreamedWorld defaults;
    defaults.default_switch_variants[55] = 6;
    // Id 4 keeps position 0 and the default's id 6 selects position 1, so the result shows which
    // table was read.
    if (own) defaults.switch_variants[55] = 4;
    LoadedTile v;
    v.compound_objects = {two_part_compound()};
    v.collision = build_triangle_grid({});
    std::vector<LoadedTile> one;
    one.push_back(std::move(v));
    insert_loaded_tile(defaults, 1, std::move(one));
    EXPECT_EQ(defaults.loaded.at(1)[0].compound_objects[0].selected_part, own ? 0u : 1u) << own;
  }
}

TEST_F(CraftedWorld, ShiftMovesPointColumnsAndPrivatisesSharedRecordings) {
  LoadedTile t;
  PlacedObject o;
  // Four columns of four. The last one, from index 12, is the position in centimetres, and the
  // first three are directions.
  o.transform = {1, 2, 3, 0, 0, 1, 0, 0, 0, 0, 1, 0, 500, 60, 700, 1};
  o.first_box.present = 1;
  o.first_box.columns = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 400, 0, 400, 1};
  t.placed_objects = {o};
  // The test keeps its own pointer, so the recording has two holders when the tile is shifted.
  auto shared = std::make_shared<assets::DynSimRecording>();
  shared->origin = {1000, 0, 1000};
  shared->samples.resize(1);
  t.recordings.push_back({{}, shared});
  t.coded_lines = {{1, 2, 3, 4}};
  t.lights = SectionLights{};
  t.lights->grid_x = 5;
  RoadBlockGroup blocks;
  blocks.records.resize(2);
  blocks.records[1].filled = true;
  blocks.records[1].x = 100;
  blocks.centre = {1, 0, 1};
  t.road_blocks = blocks;
  // The offset is in metres and is subtracted. Values in centimetres therefore move by 204800 and
  // values in metres, such as the coded lines and the road block centre, by 2048.
  shift_loaded_tile(t, {2048, 0, 0});
  const auto& m = t.placed_objects[0].transform;
  EXPECT_EQ((std::array<float, 4>{m[0], m[1], m[2], m[3]}), (std::array<float, 4>{1, 2, 3, 0}));  // a direction
  EXPECT_FLOAT_EQ(m[12], 500 - 204800.0f);
  EXPECT_FLOAT_EQ(t.placed_objects[0].first_box.columns[12], 400 - 204800.0f);
  EXPECT_FLOAT_EQ(shared->origin[0], 1000);  // the other holder keeps its values
  EXPECT_FLOAT_EQ(t.recordings[0].recording->origin[0], 1000 - 204800.0f);
  EXPECT_FLOAT_EQ(t.coded_lines[0].ax, 1 - 2048.0f);
  EXPECT_FLOAT_EQ(t.lights->grid_x, 5);  // no grid cells: the origin stays
  EXPECT_FLOAT_EQ(t.road_blocks->centre.x, 1 - 2048.0f);
  // The first record isn't filled, so its zeros are no position and stay as they are.
  EXPECT_FLOAT_EQ(t.road_blocks->records[0].x, 0);
  EXPECT_FLOAT_EQ(t.road_blocks->records[1].x, 100 - 204800.0f);
}

TEST_F(CraftedWorld, RoadBlockCentreIgnoresEmptyRecords) {
  std::vector<assets::TileRoadBlock> records(3);
  // The centre is the mean of the filled records, turned into metres: x is (100 + 300) / 2 = 200
  // cm, so 2 m. Counting the empty first record would pull it down to about 1.33 m.
  records[1] = {true, 100, 0, 300};
  records[2] = {true, 300, 0, 100};
  const auto group = collect_tile_road_blocks(7, records);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->centre, (Vec3{2, 0, 2}));
  // The empty record stays in the group, so the others keep their positions in the list.
  EXPECT_EQ(group->records.size(), 3u);
  // With no filled record there is no centre to take, so no group is made, whether the list holds
  // empty records or nothing.
  EXPECT_FALSE(collect_tile_road_blocks(7, std::vector<assets::TileRoadBlock>(2)));
  EXPECT_FALSE(collect_tile_road_blocks(7, {}));
}

}  // namespace
}  // namespace brenvik::sim

namespace brenvik::sim {
namespace {

using namespace test;
using namespace testkit::world;

TEST(CraftedWorldIndex, AnOutlierTileBesideAStreetLeavesTheIndexAtTheStreetsSize) {
  core::log::CaptureSink sink;
  CraftedDisc disc({{"bigfiles/groups.dat", as_text(groups_file({{0, 0}, {1000, 0}}, false))},
                    {"bigfiles/1.big", as_text(floor_tile(0, 0, 1))},
                    {"bigfiles/2.big", as_text(outlier_tile(0, 0, 2))}});
  auto world = new_streamed_world(disc.fs, 600);
  ASSERT_TRUE(world) << world.error().full();
  const FocusPoint p{0, 0, 0};
  sim_stream_update(*world, std::span(&p, 1));
  ASSERT_EQ(world->loaded.size(), 2u);
  const TileIndex& index = world->tile_index;
  // The street's 10 m square makes the grid; the outlier section is wide.
  EXPECT_EQ(index.wide_refs.size(), 1u);
  // A 10 m square is smaller than a 32 m cell and can cross one cell border each way, so 2 by 2
  // cells are the upper limit. The product is taken in 64 bits so that an oversized grid fails the
  // check instead of overflowing.
  EXPECT_LE(std::int64_t{index.columns} * index.rows, 4);
  EXPECT_FLOAT_EQ(index.cell_size, 32);
  // The query must return the wide section along with the street's, or ground covered only by the
  // outlier would be missed.
  const RefList refs = tile_index_query(index, 1, 1, 0.5f);
  ASSERT_EQ(refs.size(), 2u);
  // Starts below every height, so a section without a floor under the point leaves the result
  // alone.
  float highest = -INFINITY;
  for (std::uint32_t ref : refs) {
    const TriangleHit hit = tile_floor_height(section_of_ref(*world, ref).collision, {1, 1, 1}, 0);
    if (hit.hit()) highest = std::fmax(highest, hit.value);
  }
  EXPECT_FLOAT_EQ(highest, 0);  // the street, above the outlier's floor 30 m down
}

}  // namespace
}  // namespace brenvik::sim
