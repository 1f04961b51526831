/*
 * Checks that memo_road_graph reads the traffic network from a disc's files, builds its graph once
 * and hands the same graph to later callers. Each test writes a small disc into a temporary
 * directory and opens it as an AssetFs, so the whole path from packed bytes to graph is exercised.
 */
#include <gtest/gtest.h>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

// The tests declare the TempDir before the file system made here, so the directory object outlives
// it.
assets::AssetFs disc_with(const testkit::TempDir& dir, const testkit::patches::ArchiveFiles& files) {
  testkit::patches::write_table_disc(dir / "disc", files);
  auto disc = assets::open_disc(dir / "disc");
  EXPECT_TRUE(disc) << disc.error().full();
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  EXPECT_TRUE(fs) << fs.error().full();
  return std::move(*fs);
}

TEST(MemoRoadGraph, BuildsTheWholeNetworkOnceAndSharesIt) {
  using namespace testkit::world;
  const auto bytes = network_trn2(street_grid(sample_city_streets()), 2, Payload::zstd);
  testkit::TempDir dir;
  const auto fs = disc_with(dir, {{"traffic/trafficnetwork.dat", std::string(bytes.begin(), bytes.end())}});
  const auto first = memo_road_graph(fs);
  ASSERT_TRUE(first) << first.error().full();
  const auto second = memo_road_graph(fs);
  ASSERT_TRUE(second);
  // Compares addresses, not contents: a second, equal graph would fail.
  EXPECT_EQ(first->get(), second->get());
  const auto built = build_road_graph(read_network(street_grid(sample_city_streets())));
  EXPECT_EQ((*first)->segments.size(), built.segments.size());
  EXPECT_FALSE((*first)->segments.empty());
  // Packed as a built graph is: the route lookups read every segment from its run.
  const RoadGraph& shared = **first;
  EXPECT_EQ(shared.packed_points.size(), built.packed_points.size());
  EXPECT_EQ(shared.segment_lengths.size(), shared.segments.size());
  EXPECT_EQ(shared.dead_ends.size(), shared.segments.size());
  for (const RoadSegment& segment : shared.segments) ASSERT_EQ(packed_run(shared, segment).n, segment.points.size());
}

// If both tests run in one process, this also requires that a graph remembered for one disc is not
// returned for another.
TEST(MemoRoadGraph, AMissingNetworkIsAnError) {
  testkit::TempDir dir;
  const auto fs = disc_with(dir, {});
  EXPECT_FALSE(memo_road_graph(fs));
}

}  // namespace
}  // namespace brenvik::game::traffic
