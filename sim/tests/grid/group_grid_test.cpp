#include "brenvik/sim/grid/group_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::sim {
namespace {

assets::GroupsIndex index_of(std::vector<std::tuple<float, float, std::uint32_t>> tiles) {
  assets::GroupsIndex index;
  std::uint32_t groups = 0;
  for (const auto& [x, z, g] : tiles) {
    index.tiles.push_back(assets::GridTile{x, z, g, 0, 0});
    groups = std::max(groups, g + 1);
  }
  index.tiles.push_back(std::nullopt);  // a cell without a group
  for (std::uint32_t g = 0; g < groups; ++g) index.groups.push_back({});
  return index;
}

std::size_t cells_of(const GroupGrid& grid, std::uint32_t entry) {
  return static_cast<std::size_t>(
      std::count_if(grid.cells.begin(), grid.cells.end(), [&](const GroupCell& c) { return c.entry == entry; }));
}

TEST(GroupGrid, SingleTileGroupsSitInOneTwoOrFourCells) {
  const auto index = index_of({{12800, 12800, 1}, {25600, 12800, 2}, {25600, 25600, 3}, {500, 12800, 4}});
  const GroupGrid grid = build_group_grid(index);
  ASSERT_EQ(grid.entries.size(), 4u);
  EXPECT_FLOAT_EQ(grid.entries[0].radius, 0);
  EXPECT_EQ(cells_of(grid, 0), 1u);
  EXPECT_EQ(cells_of(grid, 1), 2u);
  EXPECT_EQ(cells_of(grid, 2), 4u);
  EXPECT_EQ(cells_of(grid, 3), 2u);
  EXPECT_TRUE(std::is_sorted(grid.cells.begin(), grid.cells.end()));
}

TEST(GroupGrid, CentreAndRadiusFromTheTileCentres) {
  const auto index = index_of({{0, 0, 2}, {1000, 0, 2}, {2000, 0, 2}, {5000, 5000, 7}});
  const GroupGrid grid = build_group_grid(index);
  ASSERT_EQ(grid.entries.size(), 2u);
  EXPECT_EQ(grid.entries[0].group, 2u);
  EXPECT_EQ(grid.entries[0].centre, (std::array<float, 3>{1000, 0, 0}));
  EXPECT_FLOAT_EQ(grid.entries[0].radius, 1000);
  EXPECT_EQ(grid.entries[1].group, 7u);
}

TEST(GroupGrid, HugeAndNonFiniteGroupsAreWide) {
  const auto index = index_of({{0, 0, 1}, {0, 0, 2}, {3e7f, 0, 2}, {NAN, 0, 3}, {1e30f, 0, 4}});
  const GroupGrid grid = build_group_grid(index);
  EXPECT_EQ(grid.wide, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(cells_of(grid, 0), 4u);  // 10 m around the origin touches four cells
  // Every query tests the wide groups.
  const auto near = wanted_groups(grid, std::nullopt, {300000, 0, 0}, 100);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].first, 2u);
}

TEST(GroupGrid, ManyWideGroupsStayWithinTheCellBudgetWithTheSameAnswers) {
  // 2,000 groups of two tiles 14 km apart: about 3,000 cells each, 6 million in all unbounded.
  std::vector<std::tuple<float, float, std::uint32_t>> tiles;
  for (std::uint32_t g = 1; g <= 2000; ++g) {
    tiles.emplace_back(static_cast<float>(g) * 1000.0f, -700000.0f, g);
    tiles.emplace_back(static_cast<float>(g) * 1000.0f, 700000.0f, g);
  }
  const auto index = index_of(tiles);
  const GroupGrid grid = build_group_grid(index);
  EXPECT_LE(static_cast<std::int64_t>(grid.cells.size()),
            group_cells_base + group_cells_per_tile * static_cast<std::int64_t>(index.tiles.size()));
  EXPECT_GT(grid.cells.size(), 0u);
  EXPECT_FALSE(grid.wide.empty());
  // Groups in the grid and past its budget are found alike: each at its own tile, alone.
  for (const std::uint32_t g : {1u, 2u, 1000u, 2000u}) {
    const auto near = wanted_groups(grid, std::nullopt, {static_cast<float>(g) * 10.0f, 0, 7000.0f}, 400);
    ASSERT_EQ(near.size(), 1u) << g;
    EXPECT_EQ(near[0].first, g);
  }
}

TEST(GroupGrid, BigTwoCopiesAreRelativeToTheirOriginWithTheSameCells) {
  const auto index = index_of({{204800 + 500, 700, 1}, {204800 + 1500, 700, 1}});
  const GroupGrid absolute = build_group_grid(index);
  const GroupGrid relative = build_group_grid(index, FrameOrigin{2048, 0});
  EXPECT_EQ(relative.cells, absolute.cells);
  EXPECT_EQ(relative.entries[0].tile_centres[0], (std::array<float, 3>{500, 0, 700}));
  EXPECT_EQ(relative.entries[0].centre, (std::array<float, 3>{1000, 0, 700}));
  // The focus is in the frame of the origin.
  const auto wanted = wanted_groups(relative, FrameOrigin{2048, 0}, {5, 0, 7}, 1);
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_FLOAT_EQ(wanted[0].second, 0);
}

TEST(WantedGroups, DistancesRadiiAndCellBorders) {
  const auto index = index_of({{25600, 1000, 1}, {25599, 1000, 2}, {90000, 1000, 3}});
  const GroupGrid grid = build_group_grid(index);
  // A focus exactly on the 256 m border sees both sides of it.
  const auto both = wanted_groups(grid, std::nullopt, {256, 0, 10}, 50);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].first, 1u);
  EXPECT_EQ(both[1].first, 2u);
  EXPECT_FLOAT_EQ(both[0].second, 0);
  EXPECT_FLOAT_EQ(both[1].second, 1);
  EXPECT_TRUE(wanted_groups(grid, std::nullopt, {256, 0, 10}, -1).empty());
  // A focus out at infinity falls back to testing every group, and finds none.
  EXPECT_TRUE(wanted_groups(grid, std::nullopt, {INFINITY, 0, 0}, 75000).empty());
  EXPECT_TRUE(wanted_groups(grid, std::nullopt, {NAN, 0, 0}, 75000).empty());
  const auto far = wanted_groups(grid, std::nullopt, {0, 0, 10}, 1e9f);  // range over 4096 cells
  EXPECT_EQ(far.size(), 3u);
}

}  // namespace
}  // namespace brenvik::sim
