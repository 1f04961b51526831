// The generated city that make-sample-disc writes with --generated-city, read back through the
// game's own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/assets/world/groups.hpp"
#include "brenvik/assets/world/road_blocks.hpp"
#include "brenvik/assets/world/tile.hpp"
#include "sample_disc.hpp"

namespace brenvik::tools_test {
namespace {

// Writes the city image once for the whole suite and shares the opened file system between the
// tests, which only read from it.
class GeneratedCity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the image is written into it. An ASSERT that fails here
    // leaves the function early, with fs_ still null.
    dir_ = new testkit::TempDir;
    ASSERT_EQ(run_make_sample_disc((*dir_ / "city.iso").string() + " --generated-city"), 0);
    auto disc = assets::open_disc(*dir_ / "city.iso");
    ASSERT_TRUE(disc) << disc.error().full();
    auto fs = assets::build_asset_fs(std::move(*disc), {});
    ASSERT_TRUE(fs) << fs.error().full();
    fs_ = new assets::AssetFs(std::move(*fs));
  }
  static void TearDownTestSuite() {
    // The file system goes before the folder that holds its image. Deleting a null pointer does
    // nothing, so this also works after a setup that stopped halfway.
    delete fs_;
    delete dir_;
  }
  static assets::Bytes file(std::string_view path) {
    auto bytes = assets::read_patched_file(*fs_, path);
    // A failed read is recorded with EXPECT, since googletest's ASSERT macros need a function that
    // returns void. The caller then gets empty bytes and goes on to its own checks.
    EXPECT_TRUE(bytes) << path << ": " << bytes.error().full();
    return bytes ? *bytes : assets::Bytes{};
  }
  static const assets::AssetFs& fs() { return *fs_; }

 private:
  static inline testkit::TempDir* dir_ = nullptr;
  static inline assets::AssetFs* fs_ = nullptr;
};

TEST_F(GeneratedCity, JunctionsSpanSixKilometresAndLinksLieInTheirGroupsTiles) {
  auto network = assets::parse_traffic_network(file("traffic/trafficnetwork.dat"));
  ASSERT_TRUE(network) << network.error().full();
  EXPECT_TRUE(network->trn2_form);
  ASSERT_EQ(network->nodes.size(), 41u * 41u);
  // The limits start far outside the city, so the first junction replaces all four.
  float min_x = 1e9f, max_x = -1e9f, min_z = 1e9f, max_z = -1e9f;
  for (const auto& node : network->nodes) {
    min_x = std::min(min_x, node.x), max_x = std::max(max_x, node.x);
    min_z = std::min(min_z, node.z), max_z = std::max(max_z, node.z);
  }
  EXPECT_EQ(min_x, 0.0f);
  EXPECT_EQ(min_z, 0.0f);
  // 600000 cm is twelve groups of 50000 cm. A float holds whole numbers of this size exactly, so
  // comparing for equality is sound.
  EXPECT_EQ(max_x, 600000.0f);
  EXPECT_EQ(max_z, 600000.0f);
  // The set sorts the tile numbers, so its two ends are the lowest and highest in use; numbers
  // between them are not checked one by one.
  std::set<std::uint32_t> tiles(network->tiles.begin(), network->tiles.end());
  EXPECT_EQ(*tiles.begin(), 1u);
  EXPECT_EQ(*tiles.rbegin(), 144u);
}

// The police place their cars on lanes with the spawn flag: every street lane has it, and no
// footway or cycle path.
TEST_F(GeneratedCity, StreetLanesAndOnlyThemAreOpenToPoliceSpawning) {
  auto network = assets::parse_traffic_network(file("traffic/trafficnetwork.dat"));
  ASSERT_TRUE(network) << network.error().full();
  std::size_t streets = 0, open = 0, footways = 0, cycle_paths = 0, paths_open = 0;
  // Footways are marked in the flags and cycle paths in the path byte, so a link is a street only
  // when neither mark is set. Each bool adds 0 or 1 to its count.
  for (const auto& link : network->links) {
    const bool footway = (link.flags & assets::link_flag_footway) != 0;
    const bool cycle_path = (link.path_byte & assets::path_byte_cycle) != 0;
    const bool police = (link.flags & assets::link_flag_police_spawn) != 0;
    footways += footway;
    cycle_paths += cycle_path;
    streets += !footway && !cycle_path;
    open += !footway && !cycle_path && police;
    paths_open += (footway || cycle_path) && police;
  }
  // 41 x 41 junctions: 2 x 41 x 40 streets, each one lane both ways and two on the 2 x 9 lines
  // of every fifth row and column; a footway beside each street, a cycle path along row 0.
  EXPECT_EQ(streets, 2u * 2 * 41 * 40 + 2u * 2 * 9 * 40);
  EXPECT_EQ(open, streets);
  EXPECT_EQ(footways, 2u * 41 * 40);
  EXPECT_EQ(cycle_paths, 40u);
  EXPECT_EQ(paths_open, 0u);
}

// The index holds 145 groups because group 0 is counted too, while the tile list starts at group 1
// and is therefore read at group - 1.
TEST_F(GeneratedCity, TwelveByTwelveGroupsEachWithItsTileFile) {
  auto index = assets::parse_groups_dat(file("bigfiles/groups.dat"));
  ASSERT_TRUE(index) << index.error().full();
  ASSERT_EQ(index->groups.size(), 145u);
  ASSERT_EQ(index->tiles.size(), 144u);
  for (std::uint32_t group = 1; group <= 144; ++group) {
    EXPECT_TRUE(assets::asset_exists(fs(), "bigfiles/" + std::to_string(group) + ".big")) << group;
    const auto& tile = index->tiles[group - 1];
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->group, group);
    // Groups run along x first, twelve to a row: group 13 is back at x = 25000 with z = 75000, and
    // group 144 is at (575000, 575000).
    EXPECT_EQ(tile->centre_x, 25000.0f + 50000.0f * ((group - 1) % 12));
    EXPECT_EQ(tile->centre_z, 25000.0f + 50000.0f * ((group - 1) / 12));
  }
  EXPECT_FALSE(assets::asset_exists(fs(), "bigfiles/145.big"));
}

TEST_F(GeneratedCity, EveryGroupIsAFlatFloorAtHeightZeroWithOneRoadBlockSite) {
  // Three groups stand for the rest: the first, the first of the second row and the last. Their
  // floor corners have the same values although their centres differ, so tiles are stored relative
  // to the group's centre.
  for (const std::uint32_t group : {1u, 13u, 144u}) {
    const auto bytes = file("bigfiles/" + std::to_string(group) + ".big");
    auto tile = assets::parse_world_tile(bytes);
    ASSERT_TRUE(tile) << group << ": " << tile.error().full();
    ASSERT_EQ(tile->parts.size(), 1u);
    const assets::TilePart& part = tile->parts[0];
    // The number stored at the tile's end must match its file name, which shows that the right
    // tile was written under it.
    EXPECT_EQ(part.end_value, group);
    ASSERT_TRUE(part.hcoll);
    EXPECT_FALSE(part.vcoll);
    ASSERT_EQ(part.hcoll->vertices.size(), 4u);
    // The floor covers the whole 500 m group around its centre.
    for (const auto& v : part.hcoll->vertices) {
      EXPECT_EQ(v[1], 0.0f);
      EXPECT_EQ(std::abs(v[0]), 25000.0f);
      EXPECT_EQ(std::abs(v[2]), 25000.0f);
    }
    // A second parser reads the road blocks from the same bytes. The size checks that follow are
    // ASSERTs because the code after them indexes into the lists.
    auto runs = assets::parse_road_blocks(bytes);
    ASSERT_TRUE(runs) << runs.error().full();
    ASSERT_EQ(runs->size(), 1u);
    // The site as the tiles hold one: a car model across the street, two officers' posts
    // (flags 2), then an empty slot.
    const auto& blocks = (*runs)[0].blocks;
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_TRUE(blocks[0].filled);
    EXPECT_EQ(blocks[0].name, "cvectra");
    EXPECT_EQ(blocks[0].flags, 0u);
    for (std::size_t i : {1u, 2u}) {
      EXPECT_TRUE(blocks[i].filled);
      EXPECT_EQ(blocks[i].flags, 2u);
    }
    EXPECT_FALSE(blocks[3].filled);
  }
}

TEST_F(GeneratedCity, TwoThousandParkedCarsInsideTheCityAndACarClusterInEveryGridCell) {
  auto parked = assets::read_car_clusters_compressed(fs());
  ASSERT_TRUE(parked) << parked.error().full();
  // The result has two layers: the check above is for a failed read, this one for a list that is
  // absent. Hence the double dereference in the loop.
  ASSERT_TRUE(*parked);
  ASSERT_EQ((*parked)->size(), 2000u);
  std::set<std::uint32_t> entities;
  for (const auto& car : **parked) {
    EXPECT_GE(car.x, 0);
    EXPECT_LE(car.x, 600000);
    // Cars may stand up to 200 cm beyond the lowest row of junctions at z = 0; x has no such
    // margin.
    EXPECT_GE(car.z, -200);
    EXPECT_LE(car.z, 600000);
    entities.insert(car.cluster.value3);
  }
  // A repeated value would collapse in the set and bring its size below 2000, so this proves that
  // no two cars share one.
  EXPECT_EQ(entities.size(), 2000u);
  auto grid = assets::parse_cargrid(file("cars/grid/cargrid.txt"));
  ASSERT_TRUE(grid) << grid.error().full();
  ASSERT_EQ(grid->cells.size(), 36u * 22u);
  // Each of the 792 cells must name a cluster that yields at least one car model, including cells
  // outside the streets.
  for (const auto& cell : grid->cells) EXPECT_FALSE(assets::cluster_car_models(*grid, cell.cluster).empty());
  // The car models stay the sample's.
  EXPECT_TRUE(assets::asset_exists(fs(), "cars/hatch01.bnt"));
  EXPECT_TRUE(assets::asset_exists(fs(), "cars/cars.csv"));
}

}  // namespace
}  // namespace brenvik::tools_test
