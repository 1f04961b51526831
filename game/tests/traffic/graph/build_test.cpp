/*
 * Checks the road graph that build_road_graph makes from a traffic network. Most cases describe a
 * small network in centimetres with RoadNetworkBuilder, turn it into a graph in metres through the
 * build helpers, and find the resulting segments by link index through lane_by_link or
 * cycle_by_link. Links are numbered from 0 in the order they are added, so the order of the b.link
 * calls is part of what the assertions rely on. Where the expected exits or counts depend on the
 * network itself, the same specification is read a second time and compared with the graph. Many
 * cases also pass the graph to expect_invariants, which tests the structural rules that hold
 * whatever the network looks like.
 */
#include "brenvik/game/traffic/graph/build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"
#include "networks.hpp"

namespace brenvik::game::traffic {
namespace {

using test::build;
using test::lane_of;
using test::NetPoint;
using test::RoadNetworkBuilder;
using testkit::world::between;

// The invariants every built graph keeps.
void expect_invariants(const RoadGraph& g) {
  // Segment ids are indices into g.segments, so an id is valid exactly when it is below the size.
  const auto valid = [&](SegmentId id) { return id < g.segments.size(); };
  for (SegmentId id = 0; id < g.segments.size(); ++id) {
    const RoadSegment& s = g.segments[id];
    // These two are ASSERTs because the lines below call back() and front() on the vectors; a
    // failure leaves the function before an empty one is read.
    ASSERT_GE(s.points.size(), 2u) << id;
    ASSERT_EQ(s.lengths.size(), s.points.size()) << id;
    // Compared exactly, not within a tolerance: the total has to be the same float as the last
    // cumulative length.
    EXPECT_EQ(s.length, s.lengths.back()) << id;
    EXPECT_TRUE(std::isfinite(s.length) && s.length > 0) << id;
    for (const auto* list : {&s.next, &s.conflicts, &s.cycle_exits})
      for (const SegmentId other : *list) EXPECT_TRUE(valid(other)) << id;
    // Sorted by id, not by exit order, which is why tests that compare with an exit list sort it
    // or use a set. Equal neighbours would still pass here.
    EXPECT_TRUE(std::ranges::is_sorted(s.next)) << id;
    EXPECT_TRUE(std::ranges::is_sorted(s.cycle_exits)) << id;
    EXPECT_TRUE(valid(s.road)) << id;
    // A connector leads to exactly one segment, the one it was made for, and starts on the very
    // point where its source ends. Conflicts belong to connectors alone, so any other kind must
    // have none.
    if (const auto ends = connector_ends_of(s.kind)) {
      EXPECT_EQ(s.next, (std::vector<SegmentId>{ends->to})) << id;
      EXPECT_EQ(s.points.front(), g.segments[ends->from].points.back()) << id;
    } else {
      EXPECT_TRUE(s.conflicts.empty()) << id;
    }
    // Neighbour links come in pairs: if lane 0 names lane 1 on its plus side, lane 1 must name
    // lane 0 on its minus side. Changing one end alone breaks this check.
    if (s.plus_neighbour) {
      EXPECT_EQ(g.segments[*s.plus_neighbour].minus_neighbour, id) << id;
    }
    if (s.minus_neighbour) {
      EXPECT_EQ(g.segments[*s.minus_neighbour].plus_neighbour, id) << id;
    }
  }
}

// Counts by the tag of the segment's kind. The expectations below use tag 0 for lanes and tag 2
// for cycle paths, so reordering the kinds changes what these counts mean.
std::size_t count_kind(const RoadGraph& g, std::uint32_t tag) {
  return static_cast<std::size_t>(std::ranges::count_if(g.segments, [&](const RoadSegment& s) { return kind_tag(s.kind) == tag; }));
}

// With no segments to measure, the summary fields must still hold usable values: a spawn weight of
// 1 rather than 0, a longest piece of 0, and oncoming traffic on the minus side.
TEST(BuildRoadGraph, AnEmptyNetworkGivesAnEmptyGraph) {
  const RoadGraph g = build_road_graph(assets::TrafficNetwork{});
  EXPECT_TRUE(g.segments.empty());
  EXPECT_TRUE(g.oncoming_on_minus);
  EXPECT_EQ(g.max_spawn_weight, 1.0f);
  EXPECT_EQ(g.longest_piece, 0.0f);
  EXPECT_TRUE(g.lane_cells.empty() && g.node_cells.empty());
}

TEST(BuildRoadGraph, LinksWithNonFiniteCoordinatesOrNoLengthAreLeftOutWithAWarning) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<NetPoint> points;
    const char* warning;
  };
  // A point is x, y, z followed by its handle, in centimetres. The value 3e38 still fits a float,
  // so it passes a finiteness test and has to be caught by the range test; -2e9 sits in y, so
  // height is checked as well. The last case has three points, so that having enough points does
  // not count as having a length.
  const std::vector<Case> cases = {
      {"nan point", {{10000, 0, 0, 0, 0, 0}, {20000, nan, 0, 0, 0, 0}}, "link 1: non-finite coordinates"},
      {"nan handle", {{10000, 0, 0, nan, 0, 0}, {20000, 0, 0, 0, 0, 0}}, "link 1: non-finite coordinates"},
      {"infinite point", {{10000, 0, 0, 0, 0, 0}, {inf, 0, 0, 0, 0, 0}}, "link 1: non-finite coordinates"},
      {"near the float range", {{10000, 0, 0, 0, 0, 0}, {3e38, 0, 0, 0, 0, 0}}, "link 1: coordinates out of range"},
      {"beyond the world", {{10000, 0, 0, 0, 0, 0}, {2e9, 0, 0, 0, 0, 0}}, "link 1: coordinates out of range"},
      {"far below", {{10000, -2e9, 0, 0, 0, 0}, {20000, 0, 0, 0, 0, 0}}, "link 1: coordinates out of range"},
      {"coincident points", {{10000, 0, 0, 0, 0, 0}, {10000, 0, 0, 0, 0, 0}, {10000, 0, 0, 0, 0, 0}}, "link 1: no length"},
  };
  for (const auto& c : cases) {
    RoadNetworkBuilder b;
    const auto n0 = b.node(0, 0), n1 = b.node(10000, 0), n2 = b.node(20000, 0);
    b.link(between(n0, n1));
    // Links 1 and 2 carry the same bad points, once as a lane and once as a cycle path (path byte
    // 0x80), so both kinds go through the same refusal. Link 0 is sound and must survive beside
    // them.
    b.link(between(n1, n2).with_points(c.points));
    b.link(between(n1, n2).with_points(c.points).with_path_byte(0x80));
    // The sink has to exist before the graph is built, since the warnings are logged during the
    // build.
    core::log::CaptureSink sink;
    core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn));
    const RoadGraph g = build(b);
    EXPECT_TRUE(sink.contains(c.warning)) << c.name;
    EXPECT_TRUE(sink.contains("link 2:")) << c.name;
    EXPECT_EQ(g.lane_by_link.count(1), 0u) << c.name;
    EXPECT_EQ(g.cycle_by_link.count(2), 0u) << c.name;
    EXPECT_EQ(g.lane_by_link.count(0), 1u) << c.name;
    // Link 1 was the only lane leaving the node where lane 0 ends. With it left out, lane 0
    // becomes a dead end and gets no connector to a missing segment.
    EXPECT_TRUE(g.segments[lane_of(g, 0)].next.empty()) << c.name;
    expect_invariants(g);
  }
}

TEST(BuildRoadGraph, LinksSharingOneRunOfPointsAreChargedAgainstThePointsPresent) {
  // Forty links of a chain, then all pointed at one shared run of 255 curve points: the reader
  // accepts it, and without a charge every link would make a 2,541-point lane.
  RoadNetworkBuilder b;
  // Each link of the chain owns two curve points, 80 in all. Every fourth one is a cycle path,
  // which gives 30 lanes and 10 cycle paths, so the charge is tested across both kinds.
  std::uint32_t previous = b.node(0, 0);
  for (int i = 1; i <= 40; ++i) {
    const auto next = b.node(10000.0 * i, 0);
    b.link(between(previous, next).with_path_byte(i % 4 == 0 ? 0x80 : 0));
    previous = next;
  }
  // The sharing is set up on the network after it has been read, which leaves the builder's own
  // specification as it was for the second build below.
  assets::TrafficNetwork net = testkit::world::read_network(b.spec());
  // Both offsets are taken before anything is appended, so they point at the start of the shared
  // run: first_point is 80.
  const auto first_point = static_cast<std::uint32_t>(net.points.size());
  const auto first_tile = static_cast<std::uint32_t>(net.tiles.size());
  for (int k = 0; k < 255; ++k) net.points.push_back({100.0f * k, 0, 0, 0, 0, 0});
  // One tile for each piece between two points, hence 254 tiles for 255 points.
  net.tiles.insert(net.tiles.end(), 254, 7u);
  for (auto& link : net.links) {
    link.first_point = first_point;
    link.first_tile = first_tile;
    link.point_count = 255;
  }
  ASSERT_TRUE(assets::validate_traffic_network(net));

  core::log::CaptureSink sink;
  core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn));
  const RoadGraph g = build_road_graph(net);
  expect_invariants(g);
  // 80 own points and the shared 255 pay for the first link only.
  ASSERT_EQ(net.points.size(), 335u);
  // The first link uses 255 of the 335 points present. A second would bring the sum to 510, so
  // links 1 to 39 are refused, and with them every cycle path.
  EXPECT_EQ(g.lane_by_link.size(), 1u);
  EXPECT_EQ(g.lane_by_link.count(0), 1u);
  EXPECT_TRUE(g.cycle_by_link.empty());
  // Ten samples for each of the 254 pieces plus the starting point make 2,541.
  EXPECT_EQ(g.segments[lane_of(g, 0)].points.size(), 1u + 254u * 10u);
  EXPECT_TRUE(sink.contains(
      "traffic network: 39 links from link 1 on reuse curve points past the network's 335; left out of the road graph"));

  // Links that own their points are all built, without a warning.
  core::log::CaptureSink quiet;
  // Here each link is charged for its own two points, so the sum reaches exactly the 80 present
  // and nothing is refused.
  const RoadGraph own = build(b);
  EXPECT_EQ(own.lane_by_link.size() + own.cycle_by_link.size(), 40u);
  EXPECT_FALSE(quiet.contains("reuse curve points"));
}

// Links name nodes by index, not by id: between(0, 1) joins the first two nodes even though the
// first shares its id 7 with the third. Only the lookup by id has to pick a winner, and it gives
// index 2.
TEST(BuildRoadGraph, NodesAreScaledAndRepeatedIdsResolveToTheLaterNode) {
  RoadNetworkBuilder b;
  b.node(-250, 12000, 7);
  b.node(300, 0, 9);
  b.node(0, 500, 7);
  b.link(between(0, 1));
  const RoadGraph g = build(b);
  ASSERT_EQ(g.node_points.size(), 3u);
  // Centimetres become metres: (-250, 12000) turns into x -2.5 and z 120, with y at 0.
  EXPECT_EQ(g.node_points[0], (Vec3{-2.5f, 0, 120}));
  EXPECT_EQ(g.node_by_id.at(7), 2u);
  EXPECT_EQ(g.node_by_id.at(9), 1u);
  // Only nodes where some lane ends are in the node cells.
  ASSERT_EQ(g.node_cells.size(), 1u);
  // The single lane ends at node 1, which lies at (3 m, 0) and so in cell (0, 0). Nodes 0 and 2
  // have no arriving lane and must be absent.
  EXPECT_EQ(g.node_cells.at({0, 0}), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(g.lanes_into_node.at(1), (std::vector<SegmentId>{0}));
}

TEST(BuildRoadGraph, ParallelLanesBecomeNeighboursOnlyAtLaneDistance) {
  struct Case {
    double gap_cm;
    bool neighbours;
  };
  // Of these gaps only 3.5 m counts as lane distance; 1.7 m is too close and 6 m too far. The
  // negative gap puts the second lane on the other side and must give the same pairing mirrored.
  for (const Case c : {Case{170, false}, Case{350, true}, Case{600, false}, Case{-350, true}}) {
    const RoadGraph g = build(test::two_lane_road(c.gap_cm));
    expect_invariants(g);
    const RoadSegment& first = g.segments[lane_of(g, 0)];
    const RoadSegment& second = g.segments[lane_of(g, 1)];
    // The sign of the offset decides which side of the first lane should name the second, and
    // which of the two gaps to read.
    const auto& toward = c.gap_cm > 0 ? first.plus_neighbour : first.minus_neighbour;
    const float gap = c.gap_cm > 0 ? first.plus_gap : first.minus_gap;
    if (!c.neighbours) {
      EXPECT_FALSE(first.plus_neighbour || first.minus_neighbour || second.plus_neighbour || second.minus_neighbour)
          << c.gap_cm;
      // An infinite gap stands for no neighbour on that side, so code that compares distances
      // needs no separate case for it.
      EXPECT_TRUE(std::isinf(first.plus_gap) && std::isinf(first.minus_gap)) << c.gap_cm;
      // A lane without neighbours is a road of its own, named by its own id; paired lanes share
      // the smaller id, which is 0 here.
      EXPECT_EQ(second.road, lane_of(g, 1));
      continue;
    }
    EXPECT_EQ(toward, lane_of(g, 1)) << c.gap_cm;
    EXPECT_NEAR(gap, 3.5f, 1e-3) << c.gap_cm;
    EXPECT_EQ(first.road, 0u);
    EXPECT_EQ(second.road, 0u);
  }
}

TEST(BuildRoadGraph, LanesThatDivergeAreNoNeighbours) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0);
  b.link(between(a, c));
  // 1 m beside the first lane at its start, 9 m at its end: 3, 5 and 7 m at the quarter points.
  b.link(between(a, c).with_points({{0, 0, -100, 3333, 0, -267}, {10000, 0, -900, 3333, 0, -267}}));
  const RoadGraph g = build(b);
  // At the last quarter point the lanes are 7 m apart, more than the 6 m that
  // ParallelLanesBecomeNeighboursOnlyAtLaneDistance already refuses, so a good distance near the
  // start is not enough.
  EXPECT_FALSE(g.segments[0].plus_neighbour || g.segments[1].minus_neighbour);
}

// The links are added out of order on purpose: link 0 is the middle lane, link 1 the one at 7 m
// and link 2 the one at 0. Lanes 1 and 2 are too far apart to pair directly and belong together
// only through lane 0.
TEST(BuildRoadGraph, ThreeLanesFormOneRowUnderTheSmallestId) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0);
  b.link(between(a, c).with_offset(350));
  b.link(between(a, c).with_offset(700));
  b.link(between(a, c));
  const RoadGraph g = build(b);
  expect_invariants(g);
  // The row follows position, not id: it runs from the lane furthest to the plus side back to the
  // one at offset 0.
  EXPECT_EQ(lane_row(g, 1), (std::vector<SegmentId>{1, 0, 2}));
  for (SegmentId id : {0u, 1u, 2u}) EXPECT_EQ(g.segments[id].road, 0u);
  EXPECT_EQ(g.segments[2].plus_neighbour, 0u);
  EXPECT_EQ(g.segments[0].plus_neighbour, 1u);
}

TEST(BuildRoadGraph, TurnMasksChooseTheExitsThatGetConnectors) {
  struct Case {
    std::uint8_t mask;
    std::size_t connectors;
  };
  // The four-way junction: each arriving lane has three exits (the arms after its own).
  for (const Case c : {Case{0xFF, 3}, Case{0x01, 1}, Case{0x06, 2}, Case{0x00, 0}, Case{0xF8, 0}}) {
    RoadNetworkBuilder b;
    const auto centre = b.node(0, 0);
    const std::vector<std::pair<double, double>> ends = {{10000, 0}, {0, 10000}, {-10000, 0}, {0, -10000}};
    for (const auto& [x, z] : ends) {
      const auto end = b.node(x, z);
      // Each arm adds its arriving link first and its leaving link second, so arm k arrives on
      // link 2k and leaves on link 2k + 1. The loop over the arms below depends on this.
      b.link(between(end, centre).with_offset(150).with_exit_mask(c.mask));
      b.link(between(centre, end).with_offset(150));
    }
    const RoadGraph g = build(b);
    expect_invariants(g);
    const auto net = testkit::world::read_network(b.spec());
    for (std::uint32_t arm = 0; arm < 4; ++arm) {
      const RoadSegment& in = g.segments[lane_of(g, 2 * arm)];
      ASSERT_EQ(in.next.size(), c.connectors) << int(c.mask);
      // The mask counts along this list, so the expected targets must be picked by position before
      // either side is sorted.
      const auto exits = assets::link_exits_open(net, 2 * arm);
      std::vector<SegmentId> expected_to;
      for (std::size_t j = 0; j < exits.size(); ++j)
        if (c.mask & (1u << j)) expected_to.push_back(lane_of(g, exits[j]));
      std::vector<SegmentId> to;
      for (const SegmentId id : in.next) to.push_back(std::get<Connector>(g.segments[id].kind).to);
      std::ranges::sort(expected_to);
      std::ranges::sort(to);
      EXPECT_EQ(to, expected_to);
    }
  }
}

TEST(BuildRoadGraph, ArmAndSignalBytesAreCopiedToLanesOnly) {
  for (const std::uint8_t lights : {0x00, 0x01, 0x03, 0x80, 0xFF}) {
    const RoadGraph g = build(test::four_way(lights));
    for (const RoadSegment& s : g.segments) {
      if (std::holds_alternative<Connector>(s.kind)) {
        // Connectors must stay at zero even where the lane they leave has signals, so signals have
        // to be looked up on the lane.
        EXPECT_EQ(s.lights, 0);
        EXPECT_EQ(s.arms, 0);
        continue;
      }
      const auto link = std::get<Lane>(s.kind).link;
      // The junction helper gives the light byte to the arriving links alone, which have even
      // numbers; the leaving ones keep 0.
      EXPECT_EQ(s.lights, link % 2 == 0 ? lights : 0) << int(lights);
    }
  }
  RoadNetworkBuilder b = test::t_junction();
  const auto net = testkit::world::read_network(b.spec());
  const RoadGraph g = build(b);
  for (std::uint32_t link = 0; link < net.links.size(); ++link) {
    EXPECT_EQ(g.segments[lane_of(g, link)].arms, net.links[link].end_arms);
    // Arriving links come in through arm k of the junction (the high nibble).
    if (link % 2 == 0) {
      EXPECT_EQ(net.links[link].end_arms >> 4, link / 2);
    }
  }
}

// The exit mask is one byte, so it can speak for eight exits. The hub has ten, and the last two
// must get no connector.
TEST(BuildRoadGraph, NoConnectorGoesToTheNinthExitOrLater) {
  RoadNetworkBuilder b;
  const auto start = b.node(-10000, 0), hub = b.node(0, 0);
  b.link(between(start, hub));
  for (std::uint32_t i = 0; i < 10; ++i) {
    const double angle = 0.3 + 0.25 * i;
    const auto end = b.node(10000 * std::cos(angle), 10000 * std::sin(angle));
    // Integer division spreads the ten links over arms 1, 2 and 3 as four, four and two.
    b.link(between(hub, end).with_arms(1 + i / 4, 0));
  }
  const auto net = testkit::world::read_network(b.spec());
  // The exit list itself does name all ten, which shows that the limit of eight comes from
  // building the connectors.
  ASSERT_EQ(assets::link_exits_open(net, 0).size(), 10u);
  const RoadGraph g = build(b);
  const RoadSegment& in = g.segments[lane_of(g, 0)];
  ASSERT_EQ(in.next.size(), 8u);
  const auto exits = assets::link_exits_open(net, 0);
  std::set<SegmentId> reached;
  for (const SegmentId id : in.next) reached.insert(std::get<Connector>(g.segments[id].kind).to);
  for (std::size_t j = 0; j < exits.size(); ++j) EXPECT_EQ(reached.count(lane_of(g, exits[j])), j < 8 ? 1u : 0u) << j;
}

TEST(BuildRoadGraph, ConflictsJoinConnectorsOfDifferentLanesThatMergeOrCross) {
  const RoadGraph g = build(test::four_way());
  expect_invariants(g);
  // Counts conflicts between connectors that differ in both source and target. Every ordered pair
  // is visited, so one crossing adds two.
  std::size_t crossing = 0;
  for (SegmentId a = 0; a < g.segments.size(); ++a) {
    const auto* ca = std::get_if<Connector>(&g.segments[a].kind);
    if (!ca) continue;
    for (SegmentId b = 0; b < g.segments.size(); ++b) {
      const auto* cb = std::get_if<Connector>(&g.segments[b].kind);
      if (!cb || a == b) continue;
      // Exactly one entry is required, so a merging pair listed twice fails as surely as one that
      // is missing.
      const bool conflict = std::ranges::count(g.segments[a].conflicts, b) == 1;
      // Connectors leaving the same lane are no conflict, even though they start on the same
      // point.
      if (ca->from == cb->from) {
        EXPECT_FALSE(conflict) << a << " " << b;
      }
      else if (ca->to == cb->to) EXPECT_TRUE(conflict) << a << " " << b;
      else crossing += conflict;
      // Conflicts are mutual.
      EXPECT_EQ(conflict, std::ranges::count(g.segments[b].conflicts, a) == 1);
    }
  }
  // Straight crossings from the east and from the north cross.
  EXPECT_GT(crossing, 0u);
}

TEST(BuildRoadGraph, ConnectorsThatOnlyTouchAtAnEndDoNotConflict) {
  // Two lanes end at the junction and each turns onto its own lane; the two turns share only the
  // junction point.
  RoadNetworkBuilder b;
  const auto centre = b.node(0, 0), west = b.node(-10000, 0), south = b.node(0, -10000), east = b.node(10000, 0),
             north = b.node(0, 10000);
  b.link(between(west, centre));
  b.link(between(south, centre));
  b.link(between(centre, east).with_points({{0, 0, 0, 3333, 0, 0}, {10000, 0, 0, 3333, 0, 0}}));
  b.link(between(centre, north).with_points({{0, 0, 0, 0, 0, 3333}, {0, 0, 10000, 0, 0, 3333}}));
  const RoadGraph g = build(b);
  // Two connectors onto the same lane merge and may be listed. A pair with different targets, such
  // as west to east and south to north, must not be.
  for (const RoadSegment& s : g.segments)
    if (std::holds_alternative<Connector>(s.kind)) {
      // The connectors of the west lane and of the south lane all start at the same point.
      for (const SegmentId other : s.conflicts) EXPECT_EQ(std::get<Connector>(g.segments[other].kind).to, std::get<Connector>(s.kind).to);
    }
}

TEST(BuildRoadGraph, CyclePathsJoinLanesOnlyThroughTheirOwnConnectors) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(20000, 0);
  b.link(between(a, c));                                         // 0: lane
  b.link(between(a, c).with_offset(300).with_path_byte(0x80));   // 1: cycle path
  b.link(between(c, d));                                         // 2: lane
  b.link(between(c, d).with_offset(300).with_path_byte(0x80));   // 3: cycle path
  b.link(between(c, d).with_offset(-300).with_flags(0x02));      // 4: footway
  b.link(between(c, d).with_offset(450).with_path_byte(0x80).with_flags(0x02));  // 5: cycle path, no traffic
  const RoadGraph g = build(b);
  expect_invariants(g);
  // Link 4 has flag 0x02 and no cycle bit, so it yields neither a lane nor a cycle path. Links 1,
  // 3 and 5 have the cycle bit and are the three counted next.
  EXPECT_EQ(count_kind(g, 0), 2u);
  // A cycle link that carries no traffic is still a cycle path, though no exit list names it.
  EXPECT_EQ(count_kind(g, 2), 3u);
  ASSERT_EQ(g.cycle_by_link.count(3), 1u);
  ASSERT_EQ(g.cycle_by_link.count(5), 1u);
  EXPECT_EQ(g.lane_by_link.count(4), 0u);
  EXPECT_EQ(g.lane_by_link.count(3), 0u);

  const RoadSegment& lane = g.segments[lane_of(g, 0)];
  const RoadSegment& path = g.segments[g.cycle_by_link.at(1)];
  // The lane: an ordinary connector to lane 2, a cycle connector to the cycle path of link 3.
  ASSERT_EQ(lane.next.size(), 1u);
  EXPECT_EQ(std::get<Connector>(g.segments[lane.next[0]].kind).to, lane_of(g, 2));
  ASSERT_EQ(lane.cycle_exits.size(), 1u);
  EXPECT_EQ(std::get<CycleConnector>(g.segments[lane.cycle_exits[0]].kind).to, g.cycle_by_link.at(3));
  // The cycle path: cycle connectors onto the next cycle path and onto the lane.
  std::set<SegmentId> targets;
  for (const SegmentId id : path.next) targets.insert(std::get<CycleConnector>(g.segments[id].kind).to);
  EXPECT_EQ(targets, (std::set<SegmentId>{lane_of(g, 2), g.cycle_by_link.at(3)}));
  // For a cycle path all onward connectors are in next, and cycle_exits stays empty.
  EXPECT_TRUE(path.cycle_exits.empty());
  EXPECT_FLOAT_EQ(path.lateral_offset, 0);
  // Cycle paths are in their own cells, lanes in theirs.
  for (const auto& [key, entries] : g.cycle_cells)
    for (const CellEntry& e : entries) EXPECT_TRUE(std::holds_alternative<CyclePath>(g.segments[e.segment].kind));
}

TEST(BuildRoadGraph, TheLaneCellsListEachLaneOnceACellAtItsFirstPointThere) {
  const RoadGraph g = build(testkit::world::sample_city_streets());
  expect_invariants(g);
  std::size_t entries = 0;
  for (const auto& [key, list] : g.lane_cells) {
    std::set<SegmentId> seen;
    for (const CellEntry& e : list) {
      const RoadSegment& s = g.segments[e.segment];
      ASSERT_TRUE(std::holds_alternative<Lane>(s.kind));
      // insert reports false for an id already seen, so a lane listed twice in one cell fails
      // here.
      EXPECT_TRUE(seen.insert(e.segment).second);
      EXPECT_EQ(cell_of(s.points[e.point].x, s.points[e.point].z, 25), key);
      // The listed point must be where the lane comes into the cell: the point before it lies in
      // another one. Point 0 has no predecessor to compare.
      if (e.point > 0) {
        EXPECT_FALSE(cell_of(s.points[e.point - 1].x, s.points[e.point - 1].z, 25) == key);
      }
      ++entries;
    }
  }
  // Guards against an empty index, with which the loops above would pass without checking
  // anything.
  EXPECT_GT(entries, 0u);
  // Every lane point's cell lists the lane.
  for (SegmentId id = 0; id < g.segments.size(); ++id) {
    if (!std::holds_alternative<Lane>(g.segments[id].kind)) continue;
    for (const Vec3& p : g.segments[id].points) {
      // at() throws when the cell is missing altogether, which fails the test just as a missing
      // entry does.
      const auto& list = g.lane_cells.at(cell_of(p.x, p.z, 25));
      EXPECT_TRUE(std::ranges::any_of(list, [&](const CellEntry& e) { return e.segment == id; }));
    }
  }
  // Samples are 5 m apart on streets of two pieces, 10 m on the cycle path of one.
  EXPECT_NEAR(g.longest_piece, 10.0f, 0.01f);
}

TEST(BuildRoadGraph, TheSampleCityKeepsTrafficOnThePlusSide) {
  const RoadGraph g = build(testkit::world::sample_city_streets());
  const auto net = testkit::world::read_network(testkit::world::street_grid(testkit::world::sample_city_streets()));
  std::size_t roads = 0, cycles = 0;
  for (const auto& l : net.links) {
    // The cycle bit is tested before flag 0x02, matching the builder: a cycle link without traffic
    // still counts as a cycle path, while a plain link with the flag counts as nothing.
    if (l.path_byte & 0x80) ++cycles;
    else if (!(l.flags & 0x02)) ++roads;
  }
  EXPECT_EQ(count_kind(g, 0), roads);
  EXPECT_EQ(count_kind(g, 2), cycles);
  EXPECT_GT(count_kind(g, 1), 0u);
  EXPECT_GT(count_kind(g, 3), 0u);
  // Lanes lie 1.5 m to the plus side of their street: the oncoming lane is on the minus side.
  EXPECT_TRUE(g.oncoming_on_minus);
  EXPECT_FLOAT_EQ(g.max_spawn_weight, 1.0f);

  // The same streets with lanes on the minus side.
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(20000, 0);
  // Both directions are shifted to their own minus side. Since minus is opposite for opposite
  // headings, the two lanes lie 3 m apart and each finds the oncoming one on its plus side.
  for (auto [from, to] : {std::pair{a, c}, std::pair{c, d}}) {
    b.link(between(from, to).with_offset(-150).with_density(4));
    b.link(between(to, from).with_offset(-150));
  }
  const RoadGraph mirrored = build(b);
  EXPECT_FALSE(mirrored.oncoming_on_minus);
  EXPECT_FLOAT_EQ(mirrored.max_spawn_weight, 3.0f);
}

TEST(BuildRoadGraph, TheGeneratedCityHasRowsOfTwoLanesOnEveryFifthStreet) {
  auto options = testkit::world::generated_city_streets();
  // Eleven lines each way leave ten streets along every line, small enough to build three times.
  options.columns = options.rows = 11;
  for (const double gap : {170.0, 350.0, 600.0}) {
    options.double_lane_gap_cm = gap;
    const RoadGraph g = build(options);
    expect_invariants(g);
    // Only plus neighbours are counted, so a row of two lanes adds one. At 350 cm the total is
    // 120; at the other gaps the double lanes are built but not paired.
    std::size_t paired = 0;
    for (const RoadSegment& s : g.segments) paired += s.plus_neighbour.has_value();
    // Rows 0, 5, 10 and columns 0, 5, 10: 3 lines of 10 streets each way, twice.
    EXPECT_EQ(paired, gap == 350.0 ? 2u * 2u * 3u * 10u : 0u) << gap;
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
