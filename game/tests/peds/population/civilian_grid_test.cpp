/*
 * Checks how a parsed car grid becomes the civilian grid: each cluster turns into a group whose
 * references are replaced by the names of the earlier clusters they point to. The small cases
 * write a grid as text and parse it first, so they cover the parser and the builder together. The
 * two large cases fill the parsed structure by hand and check the limits on copied names, one by
 * count and one by bytes, along with the message logged when a limit is reached.
 */
#include "brenvik/game/peds/population/civilian_grid.hpp"

#include <gtest/gtest.h>

#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/testkit/world/cars.hpp"

namespace brenvik::game {
namespace {

using testkit::world::CarGridSpec;
using Names = std::vector<std::string>;

// The check is an EXPECT because ASSERT can't be used in a function that returns a value. After a
// failed parse an empty grid is built, so the caller's own checks still run.
CivilianGrid grid_of(const CarGridSpec& spec) {
  const std::string text = testkit::world::cargrid_text(spec);
  auto parsed = assets::parse_cargrid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(parsed) << parsed.error().full();
  return build_civilian_grid(parsed ? *parsed : assets::CarGrid{});
}

// Only copied names are checked against those already in the group. Park keeps its own repeated
// name, takes two names through reference 2, and gains nothing from reference 1, which leads to
// the same two. Of each cell's pair only the first number is kept, even 7, which no cluster has.
TEST(CivilianGrid, ReferencesReachOnlyEarlierClusters) {
  CarGridSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.cells = {{1, 9}, {2, 0}, {3, 0}, {4, 0}, {1, 0}, {7, 0}};
  spec.clusters = {
      {1, "Town", {"ped_male_01", "ped_female_02"}},
      {2, "Market", {"ped_male_01", "1"}},             // backward: ped_male_01 only once
      {3, "Docks", {"ped_male_03", "3", "4", "99"}},   // self, forward and unknown: nothing
      {4, "Park", {"ped_female_05", "ped_female_05", "2", "1"}},  // a repeated name stays twice
  };
  const auto grid = grid_of(spec);
  ASSERT_EQ(grid.groups.size(), 4u);
  const std::vector<CivilianGroup> expected = {
      {"Town", 1, {"ped_male_01", "ped_female_02"}},
      {"Market", 2, {"ped_male_01", "ped_female_02"}},
      {"Docks", 3, {"ped_male_03"}},
      {"Park", 4, {"ped_female_05", "ped_female_05", "ped_male_01", "ped_female_02"}},
  };
  EXPECT_EQ(grid.groups, expected);
  EXPECT_EQ(grid.cells, (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 7}));
  EXPECT_EQ(grid.width, 3u);
  EXPECT_EQ(grid.height, 2u);
}

TEST(CivilianGrid, AGridWithoutClustersKeepsItsCells) {
  CarGridSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.cells = {{5, 0}, {6, 0}};
  const auto grid = grid_of(spec);
  EXPECT_TRUE(grid.groups.empty());
  EXPECT_EQ(grid.cells, (std::vector<std::uint8_t>{5, 6}));
}

TEST(CivilianGrid, AChainOfReferencesIsCappedInProportionToTheFile) {
  // 2000 names in cluster 1, then 2000 clusters each copying the one before: 4 million names
  // from 4000 entries without the cap.
  assets::CarGrid parsed;
  assets::GridCluster first{"first", {}, 1};
  for (int i = 0; i < 2000; ++i) first.entries.emplace_back(assets::GridClusterModel{fmt::format("ped_{}", i)});
  parsed.clusters.push_back(first);
  for (std::uint32_t n = 2; n <= 2000; ++n)
    parsed.clusters.push_back({fmt::format("c{}", n), {assets::GridClusterRef{n - 1}}, n});
  // The sink has to exist before the build, or the message would be missed.
  core::log::CaptureSink sink;
  const auto grid = build_civilian_grid(parsed);
  std::size_t names = 0;
  for (const auto& group : grid.groups) names += group.names.size();
  // 2000 names plus 1999 references make 3999 entries, so 4096 + 16 * 3999 = 68080 names may be
  // copied: 34 whole copies of 2000 and 80 names of the next.
  const std::size_t entries = 2000 + 1999;
  EXPECT_EQ(names, 2000 + 4096 + 16 * entries);
  EXPECT_EQ(grid.groups[1].names, grid.groups[0].names);  // the first copies are whole
  EXPECT_TRUE(sink.contains(
      fmt::format("peds: the civilian grid's references copy more than {} names; the rest are left out", 4096 + 16 * entries)));
}

TEST(CivilianGrid, ALongNameCopiedByManyReferencesIsCappedInBytes) {
  // One 100 KB name and 3000 one-entry clusters that refer to it: 300 MB of copies without a
  // cap on their bytes, though the count of names stays far below its own cap.
  assets::CarGrid parsed;
  const std::string long_name(100'000, 'a');
  parsed.clusters.push_back({"first", {assets::GridClusterModel{long_name}}, 1});
  for (std::uint32_t n = 2; n <= 3001; ++n) parsed.clusters.push_back({fmt::format("c{}", n), {assets::GridClusterRef{1}}, n});
  core::log::CaptureSink sink;
  const auto grid = build_civilian_grid(parsed);
  const std::uint64_t allowance = (1u << 20) + 16 * long_name.size();
  std::uint64_t copied = 0;
  // Starts at group 1 because group 0 holds the name itself, not a copy.
  for (std::size_t g = 1; g < grid.groups.size(); ++g)
    for (const auto& name : grid.groups[g].names) copied += name.size();
  // The allowance is 1048576 + 1600000 = 2648576 bytes. Names are copied whole or not at all, so
  // 26 fit and the last group stays empty.
  EXPECT_EQ(copied, allowance / long_name.size() * long_name.size());
  EXPECT_EQ(grid.groups[1].names, (Names{long_name}));
  EXPECT_TRUE(grid.groups.back().names.empty());
  EXPECT_TRUE(sink.contains(
      fmt::format("peds: the civilian grid's references copy more than {} bytes of names; the rest are left out", allowance)));
}

}  // namespace
}  // namespace brenvik::game
