// The sample disc's world data reads back through the game's own readers.
#include <string>

#include "brenvik/assets/big2/decode.hpp"
#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/assets/traffic/trn2.hpp"
#include "brenvik/assets/world/groups.hpp"
#include "brenvik/assets/world/placement.hpp"
#include "brenvik/assets/world/road_blocks.hpp"
#include "brenvik/assets/world/tile.hpp"
#include "sample_disc.hpp"

namespace {

namespace assets = brenvik::assets;

// The suite gets its own freshly written disc through the base class, made without extra arguments
// and so with the small city of four blocks.
class SampleWorld : public brenvik::tools_test::SampleDisc {};

TEST_F(SampleWorld, StreetGridIsASignalledNetworkAtFullPrecision) {
  const auto bytes = file("traffic/trafficnetwork.dat");
  auto network = assets::parse_traffic_network(bytes);
  ASSERT_TRUE(network) << network.error().full();
  EXPECT_TRUE(network->trn2_form);
  EXPECT_EQ(network->nodes.size(), 9u);
  std::size_t footways = 0, cycle_paths = 0, signalled = 0;
  // Each comparison adds 0 or 1 to its counter. The street count further down subtracts footways
  // and cycle paths from the total, which works only while no link is both. Ten two-way streets
  // give 20 links and two one-way streets give 2, hence 22.
  for (const auto& link : network->links) {
    footways += (link.flags & assets::link_flag_footway) != 0;
    cycle_paths += (link.path_byte & assets::path_byte_cycle) != 0;
    signalled += link.lights != 0;
  }
  EXPECT_EQ(footways, 12u);
  EXPECT_EQ(cycle_paths, 2u);
  EXPECT_GT(signalled, 0u);
  // Twelve streets, each both ways except the two one-way ones.
  EXPECT_EQ(network->links.size() - footways - cycle_paths, 22u);

  // The same bytes go through a second parser, whose result can be cut into windows around a
  // point.
  auto source = assets::parse_trn2_traffic(bytes);
  ASSERT_TRUE(source) << source.error().full();
  const auto window = assets::traffic_source_window(*source, 0, 0, 50);
  EXPECT_EQ(window.node_origin.size(), 5u);  // the centre junction and its four neighbours
  // The cut-out piece must be valid as a network by itself, not merely have the right number of
  // junctions.
  EXPECT_TRUE(assets::validate_traffic_network(window.network));
}

// The police place their cars on lanes with the spawn flag: every street lane has it, and no
// footway or cycle path.
TEST_F(SampleWorld, StreetLanesAndOnlyThemAreOpenToPoliceSpawning) {
  auto network = assets::parse_traffic_network(file("traffic/trafficnetwork.dat"));
  ASSERT_TRUE(network) << network.error().full();
  std::size_t streets = 0, open = 0, paths_open = 0;
  // Sorts links into streets and paths, then counts the flagged ones on each side. One unflagged
  // street would give 21 open against 22 streets, and one flagged path would make `paths_open` 1.
  for (const auto& link : network->links) {
    const bool path = (link.flags & assets::link_flag_footway) != 0 || (link.path_byte & assets::path_byte_cycle) != 0;
    const bool police = (link.flags & assets::link_flag_police_spawn) != 0;
    streets += !path;
    open += !path && police;
    paths_open += path && police;
  }
  // Fixes the number of streets first, since the next comparison would also hold with no streets
  // at all.
  EXPECT_EQ(streets, 22u);
  EXPECT_EQ(open, streets);
  EXPECT_EQ(paths_open, 0u);
}

TEST_F(SampleWorld, GroupsIndexPlacesTheFourBlocks) {
  auto index = assets::parse_groups_dat(file("bigfiles/groups.dat"));
  ASSERT_TRUE(index) << index.error().full();
  // Four blocks and group 0 make five groups.
  ASSERT_EQ(index->groups.size(), 5u);
  ASSERT_EQ(index->tiles.size(), 16u);
  // Every cell must be filled and name one of the four blocks; neither an empty cell nor group 0
  // is accepted.
  for (const auto& tile : index->tiles) {
    ASSERT_TRUE(tile);
    EXPECT_GE(tile->group, 1u);
    EXPECT_LE(tile->group, 4u);
  }
  auto origin = assets::tile_origin_cm(*index, 4, 0, 0);
  ASSERT_TRUE(origin);
  // The origin is in centimetres, so the fourth block's centre lies 50 m along both x and z.
  EXPECT_EQ(*origin, (std::array<float, 3>{5000.0f, 0.0f, 5000.0f}));
}

TEST_F(SampleWorld, CarTablesNameTheSameModels) {
  auto table = assets::parse_cars_csv(file("cars/cars.csv"));
  ASSERT_TRUE(table) << table.error().full();
  ASSERT_EQ(table->size(), 8u);  // the six street models and the two police cars
  auto grid = assets::parse_cargrid(file("cars/grid/cargrid.txt"));
  ASSERT_TRUE(grid) << grid.error().full();
  // Two positions are looked up to show that the cluster depends on place: the origin is in one
  // and x = 2000 in the other.
  EXPECT_EQ(assets::grid_cluster_at(*grid, 0, 0, 0), "centre");
  EXPECT_EQ(assets::grid_cluster_at(*grid, 2000, 0, 0), "city");
  const auto models = assets::cluster_car_models(*grid, 2);
  EXPECT_EQ(models, (std::vector<std::string>{"taxi01", "hatch01", "saloon01", "van01", "bus01"}));
  auto parked = assets::parse_car_clusters(file("traffic/carclusters.bin"));
  ASSERT_TRUE(parked) << parked.error().full();
  EXPECT_EQ(parked->size(), 4u);
  // Matches the whole file name from the car table, the same column that the model paths are built
  // from.
  const auto known = [&](const std::string& name) {
    for (const auto& row : *table)
      if (row.file == name) return true;
    return false;
  };
  // Both sources of names are checked against the table, as a name without a row there would have
  // no car data. The two police cars are asked for by name because the cluster's list does not
  // include them.
  for (const auto& model : models) EXPECT_TRUE(known(model)) << model;
  for (const auto& car : *parked) EXPECT_TRUE(known(car.name)) << car.name;
  EXPECT_TRUE(known("cfiesta"));
  EXPECT_TRUE(known("cvectra"));
}

TEST_F(SampleWorld, EveryBlockHasATileThatPlacesInTheCity) {
  auto index = assets::parse_groups_dat(file("bigfiles/groups.dat"));
  ASSERT_TRUE(index) << index.error().full();
  for (std::uint32_t block = 1; block <= 4; ++block) {
    const auto bytes = file("bigfiles/" + std::to_string(block) + ".big");
    auto decoded = assets::decode_if_zstd(bytes);
    ASSERT_TRUE(decoded) << decoded.error().full();
    // The first three blocks come back as data that `decoded` does not own, so keep `bytes` in
    // scope for as long as `decoded` is used.
    EXPECT_EQ(decoded->is_owned(), block == 4);  // the last block is stored compressed
    auto tile = assets::parse_world_tile(decoded->span());
    ASSERT_TRUE(tile) << block << ": " << tile.error().full();
    ASSERT_EQ(tile->parts.size(), 1u);
    auto origin = assets::tile_origin_cm(*index, block, 0, 0);
    ASSERT_TRUE(origin);
    // Moves the tile in place from positions around its group to positions in the city. The checks
    // on bounds and lamps below expect city positions, so this has to come first, and once only.
    assets::rebase_tiles(*tile, (*origin)[0], (*origin)[1], (*origin)[2]);
    const assets::TilePart& part = tile->parts[0];
    // The tile carries its own block number, which catches a tile stored under another block's
    // file name.
    EXPECT_EQ(part.end_value, block);
    EXPECT_FALSE(assets::is_interior_tile(part));
    // Equality with the origin means that the stored bound was 0 before the move; for block 4 it
    // becomes 5000.
    EXPECT_EQ(part.bounds[0], (*origin)[0]);
    ASSERT_TRUE(part.hcoll && part.vcoll);
    EXPECT_TRUE(part.hcoll->polygon);
    EXPECT_TRUE(part.vcoll->polygon);
    ASSERT_TRUE(part.lights);
    EXPECT_EQ(part.lights->records.size(), 4u);
    // The building and the barrier; the barrier's instance is switched off by the road block site.
    const auto models = assets::place_instance_collision(*tile, part);
    EXPECT_EQ(models.size(), 4u);  // two sub-models each
    const auto lamps = assets::place_tile_geometry(part);
    EXPECT_EQ(lamps.size(), 8u);  // four lamps of two sub-models
    // Lamps may stand up to 50 m from the block's origin along x and z; height is not checked. For
    // block 4 that allows 0 to 10000 on either axis.
    for (const auto& lamp : lamps) {
      EXPECT_LE(std::abs(lamp.position[0] - (*origin)[0]), 5000.0f);
      EXPECT_LE(std::abs(lamp.position[2] - (*origin)[2]), 5000.0f);
    }
    const auto placed = assets::place_instance_models(*tile, part);
    ASSERT_EQ(placed.size(), 4u);  // the proxies: the instances' models carry no attachment
    for (const auto& lamp : placed) EXPECT_TRUE(lamp.pivot_a);
    // The first id depends on the block, so block 3 has 203; the second value is the same in all
    // four.
    EXPECT_EQ(part.road_block_instance_ids, std::vector<std::uint32_t>({200 + block, 0xCCCCCCCC}));
    // Road blocks are parsed again from the decoded bytes and not taken from the moved tile, so
    // `decoded` must still be alive here.
    auto runs = assets::parse_road_blocks(decoded->span());
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    // A car model across the street, two officers' posts, the barrier, an empty slot.
    const auto& blocks = (*runs)[0].blocks;
    // The slots are checked by position, so their order matters. The count includes the unfilled
    // last one: a reader has to look at `filled` and not rely on the size.
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].name, "cvectra");
    EXPECT_EQ(blocks[0].flags, 0u);
    EXPECT_EQ(blocks[1].flags, 2u);
    EXPECT_EQ(blocks[2].flags, 2u);
    EXPECT_EQ(blocks[3].flags, 4u);
    EXPECT_FALSE(blocks[4].filled);
    EXPECT_EQ((*runs)[0].end_value, block);
  }
}

}  // namespace
