#include "brenvik/game/peds/footway/footway_queries.hpp"

#include <gtest/gtest.h>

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

TEST(LaneAtDeathTest, AnIndexPastTheLanesStops) {
  FootwayGraph g;
  g.lanes = {lane_between(0, 1)};
  EXPECT_DEATH((void)lane_at(g, 1), "lanes have points");
}

}  // namespace
}  // namespace brenvik::game
