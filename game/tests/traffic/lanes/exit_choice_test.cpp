/*
 * Checks how a car picks its way out of a lane: whether an exit may be taken, which exit leads to
 * a wanted road, and which run of lanes follows a list of roads. Most tests call fork() for a
 * fresh copy of one small junction and reach its lanes and connectors through the Fork fields, so
 * a change to that network touches all of them. Simple lambdas supply the caller's yes or no on an
 * exit, which lets a test refuse a chosen one. The tests of forced shifts and of riders build
 * their own networks because they need other links.
 */
#include "brenvik/game/traffic/lanes/exit_choice.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;
using testkit::world::RoadNetworkBuilder;

RoadGraph build(const RoadNetworkBuilder& b) { return build_road_graph(testkit::world::read_network(b.spec())); }

// Lane 0 runs east into a junction B. Straight on, two lanes side by side (link 1 shifted 3.5 m
// to the plus side, link 2 in line); to the left (north), two lanes side by side (links 3, 4).
struct Fork {
  // The ids below index this graph's segments and mean nothing with another graph.
  RoadGraph g;
  SegmentId lane0 = 0, straight_shifted = 0, straight = 0, left = 0, left_outer = 0;
  SegmentId to_shifted = 0, to_straight = 0, to_left = 0, to_left_outer = 0;  // the connectors from lane 0
  // One road id covers both lanes of a side-by-side pair.
  SegmentId straight_road = 0, left_road = 0;
};
Fork fork() {
  RoadNetworkBuilder b;
  // Coordinates and offsets are in centimetres: 10000 is 100 m, and the offset of 350 below is the
  // 3.5 m shift the tests expect.
  const auto a = b.node(0, 0), j = b.node(10000, 0), c = b.node(20000, 0), n = b.node(10000, 10000);
  // The order of the link calls matters: lane_by_link is asked by link number further down, so a
  // link inserted here would renumber the later ones.
  b.link(between(a, j));
  b.link(between(j, c).with_offset(350));
  b.link(between(j, c));
  b.link(between(j, n));
  b.link(between(j, n).with_offset(-350));
  Fork f;
  f.g = build(b);
  const auto& g = f.g;
  f.lane0 = g.lane_by_link.at(0);
  f.straight_shifted = g.lane_by_link.at(1);
  f.straight = g.lane_by_link.at(2);
  f.left = g.lane_by_link.at(3);
  f.left_outer = g.lane_by_link.at(4);
  // Exits are connectors, so each is told apart by the lane it leads to. The last branch takes
  // whatever is left, so a fifth exit would overwrite to_left_outer; the first test therefore pins
  // the count at four.
  for (const SegmentId id : g.segments[f.lane0].next) {
    const SegmentId to = std::get<Connector>(g.segments[id].kind).to;
    (to == f.straight_shifted ? f.to_shifted : to == f.straight ? f.to_straight : to == f.left ? f.to_left : f.to_left_outer) = id;
  }
  // Read from one lane of each pair; the first test checks that the other lane has the same road.
  f.straight_road = g.segments[f.straight].road;
  f.left_road = g.segments[f.left].road;
  return f;
}

const auto always = [](SegmentId) { return true; };
const auto never = [](SegmentId) { return false; };

// Guards the fixture, so that a change in graph building shows up here and not as a puzzling
// failure in the tests below.
TEST(Fork, IsTheNetworkTheTestsExpect) {
  const Fork f = fork();
  EXPECT_EQ(f.g.segments[f.lane0].next.size(), 4u);
  EXPECT_EQ(f.g.segments[f.straight].road, f.g.segments[f.straight_shifted].road);
  EXPECT_EQ(f.g.segments[f.left].road, f.g.segments[f.left_outer].road);
  EXPECT_NE(f.straight_road, f.left_road);
  EXPECT_NEAR(segment_shift(f.g, f.to_shifted), 3.5f, 1e-3);
  // A turn has no shift even into an offset lane: left_outer lies 3.5 m to the side and its
  // connector still gives exactly 0. A plain lane gives 0 too.
  for (const SegmentId id : {f.to_straight, f.to_left, f.to_left_outer, f.lane0}) EXPECT_EQ(segment_shift(f.g, id), 0.0f);
}

TEST(ExitAllowed, AppliesTheMaskTheSidewaysRuleAndTheDecision) {
  const Fork f = fork();
  // The straight lanes leave the junction through its arm 1 (bit 6), the left ones through 2.
  const std::uint32_t arm_straight = f.g.segments[f.straight].arms & 0x0F;
  // The masks below are written for this arm. Exit bits follow the five arrival bits, so arm 1 is
  // bit 5 + 1 = 6, and 1u << 7 names arm 2.
  ASSERT_EQ(arm_straight, 1u);
  struct Case {
    const char* name;
    // Initialised in the order mask, refuse sideways exits, the one exit exempt from that refusal.
    // An empty mask leaves the arm unchecked.
    ExitFilter filter;
    SegmentId id;
    bool decision, allowed;
  };
  const std::vector<Case> cases = {
      {"no filter", {}, f.to_shifted, true, true},
      {"decision says no", {}, f.to_straight, false, false},
      {"mask lets the arm through", {1u << 6, false, {}}, f.to_straight, true, true},
      {"mask of another arm", {1u << 7, false, {}}, f.to_straight, true, false},
      {"arrival bits do not count", {0x1F, false, {}}, f.to_straight, true, false},
      {"sideways refused", {{}, true, {}}, f.to_shifted, true, false},
      {"sideways exception", {{}, true, f.to_shifted}, f.to_shifted, true, true},
      {"other exception", {{}, true, f.to_straight}, f.to_shifted, true, false},
      {"in line passes", {{}, true, {}}, f.to_straight, true, true},
  };
  for (const auto& c : cases) {
    // Gives the row's answer for whichever exit is asked, so the id matters only to the filter.
    const auto decide = [&](SegmentId) { return c.decision; };
    EXPECT_EQ(exit_allowed(f.g, c.filter, decide, c.id), c.allowed) << c.name;
  }
}

TEST(ExitPasses, TriesTheCandidateThenTheExitsLeftAfterExclusions) {
  const Fork f = fork();
  const auto& exits = f.g.segments[f.lane0].next;
  // The inner lambda copies the id, since the parameter is gone by the time the predicate runs.
  const auto only = [](SegmentId allowed) { return [allowed](SegmentId id) { return id == allowed; }; };
  const ExitFilter none;
  // The candidate passes by itself, with no exits listed.
  EXPECT_TRUE(exit_passes(f.g, f.to_left, {}, {}, {}, none, only(f.to_left)));
  // With neither a candidate nor exits there is nothing to try, so even a predicate that accepts
  // everything gives false.
  EXPECT_FALSE(exit_passes(f.g, std::nullopt, {}, {}, {}, none, always));
  EXPECT_TRUE(exit_passes(f.g, std::nullopt, exits, {}, {}, none, only(f.to_left)));
  EXPECT_FALSE(exit_passes(f.g, std::nullopt, exits, f.to_left, {}, none, only(f.to_left)));
  // This list holds lanes, while the single exclusion before it is a connector: avoiding the lane
  // f.left drops the exit f.to_left that leads there.
  const std::vector<SegmentId> avoid = {f.left};
  EXPECT_FALSE(exit_passes(f.g, std::nullopt, exits, {}, avoid, none, only(f.to_left)));
  EXPECT_TRUE(exit_passes(f.g, std::nullopt, exits, {}, avoid, none, only(f.to_left_outer)));
  EXPECT_FALSE(exit_passes(f.g, f.to_left, exits, {}, {}, none, never));
}

TEST(ExitToRoad, TakesTheLeastShiftedExitThatTheFilterAccepts) {
  const Fork f = fork();
  // Both straight exits are accepted, and a shift of 0 beats 3.5 m.
  EXPECT_EQ(exit_to_road(f.g, f.lane0, f.straight_road, always), (ExitToRoad{f.to_straight, 0}));
  // Two exits with no shift: the first.
  EXPECT_EQ(exit_to_road(f.g, f.lane0, f.left_road, always), (ExitToRoad{std::min(f.to_left, f.to_left_outer), 0}));
  // With the in-line exit refused, the search must fall back to the shifted one and not give up.
  const auto not_straight = [&](SegmentId id) { return id != f.to_straight; };
  const auto shifted = exit_to_road(f.g, f.lane0, f.straight_road, not_straight);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->exit, f.to_shifted);
  EXPECT_NEAR(shifted->shift, 3.5f, 1e-3);
  EXPECT_FALSE(exit_to_road(f.g, f.lane0, f.straight_road, never));
  // The id of lane 0 is passed as the road; no exit leads to it, so nothing comes back.
  EXPECT_FALSE(exit_to_road(f.g, f.lane0, f.lane0, always));
}

TEST(RouteThroughRoads, FollowsTheRoadsPreferringListedLanesThenSmallShifts) {
  const Fork f = fork();
  // The list begins with the road the car is already on; the route then adds a connector and a
  // lane for each further road.
  const std::vector<SegmentId> roads = {f.g.segments[f.lane0].road, f.straight_road};
  EXPECT_EQ(route_through_roads(f.g, f.lane0, roads, std::nullopt, always, std::nullopt),
            (std::vector<SegmentId>{f.lane0, f.to_straight, f.straight}));
  // The lane in the preferred list wins over a smaller shift.
  const std::vector<std::vector<SegmentId>> preferred = {{}, {f.straight_shifted}};
  // The preferred lists run parallel to the roads: the empty one belongs to the starting road, the
  // second to straight_road. The listed lane is taken although it costs 3.5 m.
  EXPECT_EQ(route_through_roads(f.g, f.lane0, roads, preferred, always, std::nullopt),
            (std::vector<SegmentId>{f.lane0, f.to_shifted, f.straight_shifted}));
  // An unreachable road: nothing.
  const std::vector<SegmentId> lost = {f.g.segments[f.lane0].road, f.lane0};
  EXPECT_FALSE(route_through_roads(f.g, f.lane0, lost, std::nullopt, always, std::nullopt));
  // A final road adds its exit, when there is one.
  const std::vector<SegmentId> first_only = {f.g.segments[f.lane0].road};
  EXPECT_EQ(route_through_roads(f.g, f.lane0, first_only, std::nullopt, always, f.left_road),
            (std::vector<SegmentId>{f.lane0, std::min(f.to_left, f.to_left_outer),
                                    lane_reached(f.g, std::min(f.to_left, f.to_left_outer))}));
  // A refused final exit is no failure: the route so far is still returned, unlike the unreachable
  // road above, which gives no route at all.
  EXPECT_EQ(route_through_roads(f.g, f.lane0, first_only, std::nullopt, never, f.left_road),
            (std::vector<SegmentId>{f.lane0}));
}

TEST(ExitPreference, FlagsExitsOffThePreferredList) {
  const Fork f = fork();
  const std::vector<std::vector<SegmentId>> lists = {{f.straight}, {f.left}};
  // Without lists the index is not looked at, so 5 does no harm.
  EXPECT_EQ(exit_preference(std::nullopt, 5, f.g, f.to_straight), (ExitPreference{false, 0}));
  EXPECT_EQ(exit_preference(lists, 0, f.g, f.to_straight), (ExitPreference{false, 0}));
  // List 1 holds only f.left, so the straight exit is off it; being off the list leaves the shift
  // at 0.
  EXPECT_EQ(exit_preference(lists, 1, f.g, f.to_straight), (ExitPreference{true, 0}));
  const auto shifted = exit_preference(lists, 0, f.g, f.to_shifted);
  EXPECT_TRUE(shifted.off_preferred);
  EXPECT_NEAR(shifted.shift, 3.5f, 1e-3);
  // Two lists make 2 the first bad index, and it ends the process instead of reading past the end.
  EXPECT_DEATH((void)exit_preference(lists, 2, f.g, f.to_straight), "index out of bounds");
}

TEST(LaneMustShift, WhenEveryExitShiftsAndANeighbourIsThere) {
  struct Case {
    bool neighbour, in_line_exit;
    bool must;
  };
  for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    RoadNetworkBuilder b;
    const auto a = b.node(0, 0), j = b.node(10000, 0), e = b.node(20000, 0);
    b.link(between(a, j));
    b.link(between(j, e).with_offset(350));
    // The optional links come last, so links 0 and 1 keep their numbers in each case.
    if (c.neighbour) b.link(between(a, j).with_offset(-350));
    // Half a metre off still counts as in line, so this exit frees the lane from having to shift.
    if (c.in_line_exit) b.link(between(j, e).with_offset(-50));
    const RoadGraph g = build(b);
    const SegmentId lane = g.lane_by_link.at(0);
    ASSERT_EQ(g.segments[lane].minus_neighbour.has_value(), c.neighbour);
    EXPECT_EQ(lane_must_shift(g, lane), c.must) << c.neighbour << c.in_line_exit;
    // Connectors and lanes without exits never must.
    EXPECT_FALSE(lane_must_shift(g, g.segments[lane].next.front()));
    // Link 1 ends at the last node, where nothing leaves.
    EXPECT_FALSE(lane_must_shift(g, g.lane_by_link.at(1)));
  }
}

TEST(RiderExits, YieldLanesRidersMayUseFromBothLists) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), j = b.node(10000, 0), n = b.node(10000, 10000), e = b.node(20000, 0), s = b.node(10000, -10000);
  b.link(between(a, j));
  b.link(between(j, e).with_speed(60));                     // 1: fast, no offset: not for riders
  b.link(between(j, n).with_speed(50));                     // 2: 50 km/h: riders
  b.link(between(j, s).with_speed(60).with_path_byte(10));  // 3: fast with an offset: riders
  b.link(between(j, e).with_offset(300).with_path_byte(0x80));  // 4: a cycle path
  const RoadGraph g = build(b);
  const auto& lane = g.segments[g.lane_by_link.at(0)];
  // Not const, because each next() moves on through the two lists.
  auto exits = rider_exits(g, lane.next, lane.cycle_exits);
  std::vector<SegmentId> to;
  while (const auto id = exits.next()) to.push_back(connector_ends_of(g.segments[*id].kind)->to);
  // Sorted on both sides, so the test does not depend on the order in which exits are yielded.
  std::ranges::sort(to);
  // The cycle path of link 4 is looked up in cycle_by_link, apart from the driving lanes.
  std::vector<SegmentId> expected = {g.lane_by_link.at(2), g.lane_by_link.at(3), g.cycle_by_link.at(4)};
  std::ranges::sort(expected);
  EXPECT_EQ(to, expected);
  // Once used up, it goes on yielding nothing.
  EXPECT_FALSE(exits.next());
  // The targets themselves.
  EXPECT_FALSE(rider_can_use(g, g.lane_by_link.at(1)));
  EXPECT_TRUE(rider_can_use(g, g.lane_by_link.at(2)));
  EXPECT_TRUE(rider_can_use(g, g.cycle_by_link.at(4)));
}

}  // namespace
}  // namespace brenvik::game::traffic
