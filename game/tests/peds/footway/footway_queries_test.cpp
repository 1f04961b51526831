#include "brenvik/game/peds/footway/footway_queries.hpp"

#include <gtest/gtest.h>

#include <random>

#include "brenvik/testkit/world/footway_networks.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game {
namespace {

PavementLane lane_between(std::uint32_t from, std::uint32_t to) {
  PavementLane l;
  l.points = {{0, 0, 0}, {1, 0, 0}};
  l.lengths = {0, 1};
  l.length = 1;
  l.from_node = from;
  l.to_node = to;
  return l;
}

TEST(LaneContinuations, CornerLanesFirstElseTheFirstTwoPlainTurns) {
  FootwayGraph g;
  g.lanes = {lane_between(1, 2), lane_between(2, 3), lane_between(4, 2)};
  g.lanes[0].corners[1] = LaneCorner{1u, 2u};
  g.lanes[0].start_turns = {Turn{7, 1, true, 5, {}}, Turn{5, 1, false, 0, {}}, Turn{6, -1, false, 0, {}},
                            Turn{8, 1, false, 0, {}}};
  using Way = std::optional<LaneWayOn>;
  // Walking toward the to-node: lane 1 starts at node 2 (dir +1), lane 2 ends there (dir -1).
  EXPECT_EQ(lane_continuations(g, 0, 1), (std::array<Way, 2>{LaneWayOn{1, 1}, LaneWayOn{2, -1}}));
  // Toward the from-node, which has no corner: the first two turns without a crossing.
  EXPECT_EQ(lane_continuations(g, 0, -1), (std::array<Way, 2>{LaneWayOn{5, 1}, LaneWayOn{6, -1}}));
  // One corner missing stays missing; no turns give nothing.
  g.lanes[0].corners[1] = LaneCorner{std::nullopt, 2u};
  EXPECT_EQ(lane_continuations(g, 0, 1), (std::array<Way, 2>{std::nullopt, LaneWayOn{2, -1}}));
  EXPECT_EQ(lane_continuations(g, 1, 1), (std::array<Way, 2>{}));
}

// The index by cell gives the entries the map gives, in the same order: windows inside, across
// and outside the box of the cells, a huge one, and seeded ones over a whole city.
TEST(FootwayCellsNear, TheCellIndexListsWhatTheMapDoes) {
  const FootwayGraph indexed =
      build_footways(testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_with_footways())));
  ASSERT_GT(indexed.cell_index.width, 0u);
  FootwayGraph plain = indexed;
  plain.cell_index = {};
  const auto same = [&](Vec3 at, float r) {
    std::vector<LanePointRef> a, b;
    footway_cells_near(indexed, at, r, a);
    footway_cells_near(plain, at, r, b);
    EXPECT_EQ(a, b) << at.x << " " << at.z << " r " << r;
    // The runs behind the list: none empty, each within the index's own storage.
    std::vector<std::span<const LanePointRef>> runs;
    footway_cell_runs_near(indexed, at, r, runs);
    const LanePointRef* const begin = indexed.cell_index.entries.data();
    const LanePointRef* const end = begin + indexed.cell_index.entries.size();
    std::size_t total = 0;
    for (const auto& run : runs) {
      EXPECT_FALSE(run.empty());
      EXPECT_TRUE(run.data() >= begin && run.data() + run.size() <= end);
      total += run.size();
    }
    EXPECT_EQ(total, a.size());
    return a.size();
  };
  struct Case {
    Vec3 at;
    float r;
  };
  const Case cases[] = {{{2050, 0, 2050}, 200}, {{2050, 0, 2050}, 0},    {{0, 0, 0}, 60},       {{-150, 0, 2000}, 200},
                        {{4100, 0, 4100}, 300}, {{-900, 0, -900}, 100}, {{2000, 0, 2000}, 1e9f}, {{12.5f, 0, 25}, 12.5f}};
  std::size_t listed = 0;
  for (const Case& c : cases) listed += same(c.at, c.r);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> place(-300, 4400), reach(0, 250);
  for (int i = 0; i < 200; ++i) listed += same({place(rng), 0, place(rng)}, reach(rng));
  EXPECT_GT(listed, 1000u);
  // An index made from other cells than the map holds now is not read.
  FootwayGraph changed = indexed;
  changed.cells.erase(changed.cells.begin());
  std::vector<LanePointRef> a, b;
  footway_cells_near(changed, {2050, 0, 2050}, 4000, a);
  changed.cell_index = {};
  footway_cells_near(changed, {2050, 0, 2050}, 4000, b);
  EXPECT_EQ(a, b);
}

TEST(FootwayCellIndex, AGraphSpreadThinlyKeepsToTheMap) {
  FootwayGraph g;
  g.cells[{0, 0}] = {{0, 0}};
  g.cells[{100000, 5}] = {{1, 0}};
  index_footway_cells(g);
  EXPECT_EQ(g.cell_index.width, 0u);
  EXPECT_TRUE(g.cell_index.begin.empty());
  std::vector<LanePointRef> out;
  footway_cells_near(g, {0, 0, 0}, 1e9f, out);
  EXPECT_EQ(out, (std::vector<LanePointRef>{{0, 0}, {1, 0}}));
  // Two cells side by side are dense: one entry each, in cell order.
  FootwayGraph h;
  h.cells[{3, -2}] = {{4, 1}, {5, 0}};
  h.cells[{2, -2}] = {{6, 2}};
  index_footway_cells(h);
  EXPECT_EQ(h.cell_index.width, 2u);
  EXPECT_EQ(h.cell_index.depth, 1u);
  out.clear();
  footway_cells_near(h, {75, 0, -40}, 30, out);
  EXPECT_EQ(out, (std::vector<LanePointRef>{{6, 2}, {4, 1}, {5, 0}}));
}

TEST(LaneAtDeathTest, AnIndexPastTheLanesStops) {
  FootwayGraph g;
  g.lanes = {lane_between(0, 1)};
  EXPECT_DEATH((void)lane_at(g, 1), "lanes have points");
}

}  // namespace
}  // namespace brenvik::game
