// The sample disc and the generated city that make-sample-disc writes with --plain: groups.dat
// and the road network in their plain forms, read back through the game's own readers and
// compared with the versioned forms of the same city.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "brenvik/assets/big2/decode.hpp"
#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/assets/world/groups.hpp"
#include "brenvik/assets/world/placement.hpp"
#include "brenvik/assets/world/tile.hpp"
#include "sample_disc.hpp"

namespace brenvik::tools_test {
namespace {

// The asset file system of the disc make-sample-disc writes with `arguments`, written once per
// test program and arguments.
const assets::AssetFs& disc_with(const std::string& arguments) {
  struct Written {
    testkit::TempDir dir;
    std::unique_ptr<assets::AssetFs> fs;
  };
  static std::map<std::string, Written> discs;
  Written& written = discs[arguments];
  if (!written.fs) {
    const auto iso = written.dir / "disc.iso";
    EXPECT_EQ(run_make_sample_disc(iso.string() + " " + arguments), 0) << arguments;
    auto disc = assets::open_disc(iso);
    EXPECT_TRUE(disc) << disc.error().full();
    if (disc) {
      auto fs = assets::build_asset_fs(std::move(*disc), {});
      EXPECT_TRUE(fs) << fs.error().full();
      if (fs) written.fs = std::make_unique<assets::AssetFs>(std::move(*fs));
    }
  }
  if (!written.fs) throw std::runtime_error("make-sample-disc " + arguments + " gave no disc");
  return *written.fs;
}

assets::Bytes file(const assets::AssetFs& fs, std::string_view path) {
  auto bytes = assets::read_patched_file(fs, path);
  EXPECT_TRUE(bytes) << path << ": " << bytes.error().full();
  return bytes ? *bytes : assets::Bytes{};
}

bool starts_with(const assets::Bytes& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::size_t cycle_paths(const assets::TrafficNetwork& network) {
  return std::ranges::count_if(network.links, [](const auto& l) { return (l.path_byte & assets::path_byte_cycle) != 0; });
}

// The two forms of one city: (versioned arguments, plain arguments, junctions, groups).
struct City {
  const char* versioned;
  const char* plain;
  std::size_t junctions;
  std::size_t groups;  // tile files, group 0 aside
};
const City cities[] = {{"", "--plain", 9, 4}, {"--generated-city", "--generated-city --plain", 41 * 41, 144}};

TEST(PlainWorld, GroupsIndexIsPlainWithTheSameGroupsWithinItsUnits) {
  for (const City& city : cities) {
    SCOPED_TRACE(city.plain);
    const auto plain_bytes = file(disc_with(city.plain), "bigfiles/groups.dat");
    // The streamed world tells the forms apart by "BIG2": the plain form starts "BIG" and a NUL.
    EXPECT_TRUE(starts_with(plain_bytes, std::string_view("BIG\0", 4)));
    auto plain = assets::parse_groups_dat(plain_bytes);
    auto versioned = assets::parse_groups_dat(file(disc_with(city.versioned), "bigfiles/groups.dat"));
    ASSERT_TRUE(plain) << plain.error().full();
    ASSERT_TRUE(versioned) << versioned.error().full();
    ASSERT_EQ(plain->groups.size(), city.groups + 1);
    ASSERT_EQ(plain->groups.size(), versioned->groups.size());
    ASSERT_EQ(plain->tiles.size(), versioned->tiles.size());
    EXPECT_EQ(plain->first_tile, versioned->first_tile);
    // Centres agree to half a 32 cm unit; the groups the cells name agree exactly.
    for (std::size_t g = 0; g < plain->groups.size(); ++g) {
      EXPECT_NEAR(plain->groups[g].centre_x, versioned->groups[g].centre_x, 16.0f) << g;
      EXPECT_NEAR(plain->groups[g].centre_z, versioned->groups[g].centre_z, 16.0f) << g;
    }
    for (std::size_t t = 0; t < plain->tiles.size(); ++t) {
      ASSERT_EQ(plain->tiles[t].has_value(), versioned->tiles[t].has_value()) << t;
      if (!plain->tiles[t]) continue;
      EXPECT_EQ(plain->tiles[t]->group, versioned->tiles[t]->group) << t;
      EXPECT_NEAR(plain->tiles[t]->centre_x, versioned->tiles[t]->centre_x, 16.0f) << t;
    }
    // Every group keeps its tile file, as in the versioned form.
    for (std::uint32_t g = 1; g <= city.groups; ++g)
      EXPECT_TRUE(assets::asset_exists(disc_with(city.plain), "bigfiles/" + std::to_string(g) + ".big")) << g;
  }
}

TEST(PlainWorld, RoadNetworkIsPlainWithTheSameJunctionsAndNoCyclePaths) {
  for (const City& city : cities) {
    SCOPED_TRACE(city.plain);
    const auto& fs = disc_with(city.plain);
    const auto bytes = file(fs, "traffic/trafficnetwork.dat");
    EXPECT_FALSE(starts_with(bytes, "TRN2"));
    auto plain = assets::parse_traffic_network(bytes);
    auto versioned = assets::parse_traffic_network(file(disc_with(city.versioned), "traffic/trafficnetwork.dat"));
    ASSERT_TRUE(plain) << plain.error().full();
    ASSERT_TRUE(versioned) << versioned.error().full();
    EXPECT_FALSE(plain->trn2_form);
    ASSERT_EQ(plain->nodes.size(), city.junctions);
    ASSERT_EQ(plain->nodes.size(), versioned->nodes.size());
    // Junctions lie on the 20 cm units of the plain form, so they keep their places exactly.
    for (std::size_t n = 0; n < plain->nodes.size(); ++n) {
      EXPECT_EQ(plain->nodes[n].x, versioned->nodes[n].x) << n;
      EXPECT_EQ(plain->nodes[n].z, versioned->nodes[n].z) << n;
    }
    // The plain form cannot mark a cycle path: they are left out, every other link is kept.
    EXPECT_GT(cycle_paths(*versioned), 0u);
    EXPECT_EQ(plain->links.size(), versioned->links.size() - cycle_paths(*versioned));
    EXPECT_EQ(std::ranges::count_if(plain->links, [](const auto& l) { return l.flags & assets::link_flag_footway; }),
              std::ranges::count_if(versioned->links, [](const auto& l) { return l.flags & assets::link_flag_footway; }));
    // The shared world finds no road source in the plain form, without an error.
    auto source = assets::memo_trn2_traffic_source(fs);
    ASSERT_TRUE(source) << source.error().full();
    EXPECT_EQ(*source, nullptr);
  }
}

assets::WorldTile tile(const assets::AssetFs& fs, std::uint32_t group) {
  const auto bytes = file(fs, "bigfiles/" + std::to_string(group) + ".big");
  auto decoded = assets::decode_if_zstd(bytes);
  EXPECT_TRUE(decoded) << decoded.error().full();
  if (!decoded) return {};
  auto parsed = assets::parse_world_tile(decoded->span());
  EXPECT_TRUE(parsed) << group << ": " << parsed.error().full();
  return parsed ? std::move(*parsed) : assets::WorldTile{};
}

std::vector<std::array<float, 3>> vertices(const std::optional<assets::CollisionFaces>& faces) {
  return faces ? faces->vertices : std::vector<std::array<float, 3>>{};
}

// The plain form's tiles are not moved when loaded, so they hold what the versioned form's tiles
// hold once placed at their group's centre.
TEST(PlainWorld, TilesHoldWorldPositionsWhereTheVersionedOnesArePlacedAtTheirGroup) {
  for (const City& city : cities) {
    SCOPED_TRACE(city.plain);
    auto index = assets::parse_groups_dat(file(disc_with(city.versioned), "bigfiles/groups.dat"));
    ASSERT_TRUE(index) << index.error().full();
    for (const std::uint32_t group : {1u, 2u, 4u, static_cast<std::uint32_t>(city.groups)}) {
      SCOPED_TRACE(group);
      assets::WorldTile placed = tile(disc_with(city.versioned), group);
      const assets::WorldTile plain = tile(disc_with(city.plain), group);
      auto origin = assets::tile_origin_cm(*index, group, 0, 0);
      ASSERT_TRUE(origin) << origin.error().full();
      EXPECT_NE((*origin)[0], 0.0f);
      assets::rebase_tiles(placed, (*origin)[0], (*origin)[1], (*origin)[2]);
      ASSERT_EQ(plain.parts.size(), 1u);
      ASSERT_EQ(placed.parts.size(), 1u);
      const assets::TilePart &a = plain.parts[0], &b = placed.parts[0];
      EXPECT_EQ(a.bounds, b.bounds);
      EXPECT_EQ(vertices(a.hcoll), vertices(b.hcoll));
      EXPECT_EQ(vertices(a.vcoll), vertices(b.vcoll));
      ASSERT_EQ(a.instances.size(), b.instances.size());
      for (std::size_t i = 0; i < a.instances.size(); ++i) EXPECT_EQ(a.instances[i].translation, b.instances[i].translation);
      ASSERT_EQ(a.proxies.size(), b.proxies.size());
      for (std::size_t i = 0; i < a.proxies.size(); ++i) EXPECT_EQ(a.proxies[i].transform, b.proxies[i].transform);
      ASSERT_EQ(a.line_segs.size(), b.line_segs.size());
      for (std::size_t i = 0; i < a.line_segs.size(); ++i) {
        EXPECT_EQ(a.line_segs[i].first, b.line_segs[i].first);
        EXPECT_EQ(a.line_segs[i].second, b.line_segs[i].second);
      }
      ASSERT_EQ(a.lights.has_value(), b.lights.has_value());
      if (a.lights) {
        EXPECT_EQ(a.lights->grid_x, b.lights->grid_x);
        EXPECT_EQ(a.lights->grid_z, b.lights->grid_z);
        ASSERT_EQ(a.lights->records.size(), b.lights->records.size());
        for (std::size_t i = 0; i < a.lights->records.size(); ++i)
          EXPECT_EQ(a.lights->records[i].position, b.lights->records[i].position);
      }
      ASSERT_TRUE(a.road_blocks && b.road_blocks);
      ASSERT_EQ(a.road_blocks->size(), b.road_blocks->size());
      for (std::size_t i = 0; i < a.road_blocks->size(); ++i) {
        EXPECT_EQ((*a.road_blocks)[i].filled, (*b.road_blocks)[i].filled);
        EXPECT_EQ((*a.road_blocks)[i].x, (*b.road_blocks)[i].x);
        EXPECT_EQ((*a.road_blocks)[i].z, (*b.road_blocks)[i].z);
      }
    }
  }
}

TEST(PlainWorld, EverythingButTheWorldFilesIsTheVersionedDisc) {
  for (const City& city : cities) {
    SCOPED_TRACE(city.plain);
    const auto& plain = disc_with(city.plain);
    const auto& versioned = disc_with(city.versioned);
    for (const char* path : {"cars/cars.csv", "cars/grid/cargrid.txt", "traffic/carclusters.bin", "cast/mocap.bin"})
      EXPECT_EQ(file(plain, path), file(versioned, path)) << path;
    // Parked cars stay in the compressed form that the shared world reads.
    auto parked = assets::read_car_clusters_compressed(plain);
    ASSERT_TRUE(parked) << parked.error().full();
    EXPECT_TRUE(*parked);
  }
}

}  // namespace
}  // namespace brenvik::tools_test
