#include "brenvik/game/peds/footway/footway_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/testkit/world/footway_networks.hpp"

namespace brenvik::game {
namespace {

using testkit::world::FootwayCases;
using testkit::world::NetSpec;

assets::TrafficNetwork read(const NetSpec& spec) {
  auto network = assets::parse_traffic_network(testkit::world::network_trn2(spec, 2, testkit::world::Payload::plain));
  EXPECT_TRUE(network) << network.error().full();
  return network ? std::move(*network) : assets::TrafficNetwork{};
}

struct Cases {
  FootwayCases cases = testkit::world::footway_cases();
  FootwayGraph graph = build_footways(read(cases.spec));
  std::uint32_t lane(std::uint32_t link) const { return graph.lane_of_link.at(link); }
};

const Cases& cases() {
  static const Cases c;
  return c;
}

TEST(FootwayGraph, EveryFootwayLinkIsOneLaneInLinkOrder) {
  const auto& c = cases();
  std::uint32_t footways = 0;
  for (std::uint32_t l = 0; l < c.cases.spec.links.size(); ++l) footways += (c.cases.spec.links[l].flags & 2) != 0;
  ASSERT_EQ(c.graph.lanes.size(), footways);
  for (std::uint32_t i = 0; i + 1 < c.graph.lanes.size(); ++i) EXPECT_LT(c.graph.lanes[i].link, c.graph.lanes[i + 1].link);
  for (std::uint32_t i = 0; i < c.graph.lanes.size(); ++i) EXPECT_EQ(c.graph.lane_of_link.at(c.graph.lanes[i].link), i);

  const auto& a = c.graph.lanes[c.lane(c.cases.a)];
  ASSERT_EQ(a.points.size(), 11u);  // ten samples a span
  EXPECT_EQ(a.lengths.front(), 0.0f);
  EXPECT_NEAR(a.length, 20.0f, 1e-4f);
  EXPECT_EQ(a.length, a.lengths.back());
  EXPECT_NEAR(a.points[5].x, 10.0f, 1e-4f);
  EXPECT_EQ(a.from_node, 0u);
  EXPECT_EQ(a.to_node, 1u);
  EXPECT_EQ(a.link_flags, 0x02);
  // Marks: the span's start and its midpoint.
  ASSERT_EQ(a.marks.size(), 2u);
  EXPECT_NEAR(a.marks[0], 0.0f, 1e-5f);
  EXPECT_NEAR(a.marks[1], 10.0f, 1e-4f);
  // Each lane's box is the least one holding its points.
  for (const PavementLane& lane : c.graph.lanes) {
    float x0 = lane.points[0].x, x1 = x0, z0 = lane.points[0].z, z1 = z0;
    for (const Vec3& q : lane.points) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
      z0 = std::min(z0, q.z), z1 = std::max(z1, q.z);
    }
    EXPECT_EQ(lane.min_x, x0);
    EXPECT_EQ(lane.max_x, x1);
    EXPECT_EQ(lane.min_z, z0);
    EXPECT_EQ(lane.max_z, z1);
  }
  EXPECT_EQ(PavementLane{}.min_x, -std::numeric_limits<float>::infinity());  // unknown: the whole plane
}

TEST(FootwayGraph, LaneEndsJoinByPlainTurnsAndCrossingsWithin32m) {
  const auto& c = cases();
  const auto& a = c.graph.lanes[c.lane(c.cases.a)];
  ASSERT_EQ(a.end_turns.size(), 2u);  // D's start is 32.1 m away
  EXPECT_EQ(a.end_turns[0].to, c.lane(c.cases.b));
  EXPECT_EQ(a.end_turns[0].dir, 1.0f);
  EXPECT_FALSE(a.end_turns[0].crossing);
  EXPECT_NEAR(a.end_turns[0].gap, 3.9f, 1e-4f);
  EXPECT_EQ(a.end_turns[1].to, c.lane(c.cases.c));
  EXPECT_TRUE(a.end_turns[1].crossing);
  EXPECT_EQ(a.end_turns[1].gap, 4.0f);
  EXPECT_TRUE(a.start_turns.empty());  // alone at node 0

  // From B's first point: A's end 3.9 m back (entered at its last point), C 5.59 m; D is 32.3 m.
  const auto& b = c.graph.lanes[c.lane(c.cases.b)];
  ASSERT_EQ(b.start_turns.size(), 2u);
  EXPECT_EQ(b.start_turns[0].to, c.lane(c.cases.a));
  EXPECT_EQ(b.start_turns[0].dir, -1.0f);
  EXPECT_EQ(b.start_turns[1].to, c.lane(c.cases.c));
  EXPECT_NEAR(b.start_turns[1].gap, std::hypot(3.9f, 4.0f), 1e-4f);
  EXPECT_TRUE(b.start_turns[1].crossing);
  for (const auto& turn : b.start_turns) EXPECT_EQ(turn.signals, (std::array<std::uint8_t, 4>{}));
}

TEST(FootwayGraph, ALoopFootwayIsACandidateAtBothItsEnds) {
  const auto& c = cases();
  const auto& g = c.graph.lanes[c.lane(c.cases.g)];
  const auto loop = c.lane(c.cases.loop);
  ASSERT_EQ(g.end_turns.size(), 2u);
  EXPECT_EQ(g.end_turns[0], (Turn{loop, 1.0f, false, 2.0f, {}}));
  EXPECT_EQ(g.end_turns[1].to, loop);
  EXPECT_EQ(g.end_turns[1].dir, -1.0f);
  EXPECT_NEAR(g.end_turns[1].gap, std::sqrt(13.0f), 1e-5f);
  // The loop itself is never its own candidate.
  const auto& l = c.graph.lanes[loop];
  ASSERT_EQ(l.end_turns.size(), 1u);
  EXPECT_EQ(l.end_turns[0].to, c.lane(c.cases.g));
  ASSERT_EQ(l.start_turns.size(), 1u);
  EXPECT_EQ(l.start_turns[0].gap, 2.0f);
  EXPECT_EQ(c.graph.lanes_from.at(l.from_node), std::vector<std::uint32_t>{loop});
  EXPECT_EQ(c.graph.lanes_to.at(l.to_node), (std::vector<std::uint32_t>{c.lane(c.cases.g), loop}));
}

TEST(FootwayGraph, CrossingsRecordTheLightsOfSignalledRoadsTheyCut) {
  const auto& c = cases();
  struct Case {
    std::uint32_t link;
    bool at_end;
    std::array<std::uint8_t, 4> signals;
  };
  // Lights 0 and 255, the cycle path, the footway, the road touching the line at its end and the
  // one along it never count; lights 1 is recorded once; a fifth distinct value is ignored.
  const Case table[] = {
      {c.cases.e, true, {0x01, 0x81, 0, 0}},
      {c.cases.f, false, {0x01, 0x81, 0, 0}},
      {c.cases.q, true, {1, 2, 3, 4}},
      {c.cases.r, false, {1, 2, 3, 4}},
  };
  for (const auto& t : table) {
    const auto& lane = c.graph.lanes[c.lane(t.link)];
    const auto& turns = t.at_end ? lane.end_turns : lane.start_turns;
    ASSERT_EQ(turns.size(), 1u) << t.link;
    EXPECT_TRUE(turns[0].crossing);
    EXPECT_EQ(turns[0].gap, 10.0f);
    EXPECT_EQ(turns[0].signals, t.signals) << t.link;
  }
}

TEST(FootwayGraph, ACollapsedCurveGivesTwoPointsOneCentimetreApartAlongZ) {
  const auto& c = cases();
  const auto& p = c.graph.lanes[c.lane(c.cases.p)];
  ASSERT_EQ(p.points.size(), 2u);
  EXPECT_EQ(p.points[0], (Vec3{300, 0, 0}));
  EXPECT_EQ(p.points[1], (Vec3{300, 0, 0.01f}));
  EXPECT_EQ(p.length, 0.01f);
}

TEST(FootwayGraph, CornersFollowTheNodesOrderOfLinks) {
  const auto& c = cases();
  const auto h = c.lane(c.cases.h), j = c.lane(c.cases.j), k = c.lane(c.cases.k);
  using Opt = std::optional<std::uint32_t>;
  // At a to-node only a link that starts there counts; at a from-node either end does.
  EXPECT_EQ(c.graph.lanes[h].corners[1], (LaneCorner{Opt{}, Opt{k}}));
  EXPECT_EQ(c.graph.lanes[j].corners[1], (LaneCorner{Opt{k}, Opt{}}));
  EXPECT_EQ(c.graph.lanes[k].corners[0], (LaneCorner{Opt{h}, Opt{j}}));
  // Alone at its node, a footway is its own neighbour both ways.
  EXPECT_EQ(c.graph.lanes[h].corners[0], (LaneCorner{Opt{h}, Opt{h}}));
  // Node 1 holds A's end, then the starts of B, C and D.
  const auto& a = c.graph.lanes[c.lane(c.cases.a)];
  EXPECT_EQ(a.corners[1].next, Opt{c.lane(c.cases.b)});
  EXPECT_EQ(a.corners[1].prev, Opt{c.lane(c.cases.d)});
}

TEST(FootwayGraph, CellsHoldEachLanesFirstPointInThemInLaneOrder) {
  const auto& c = cases();
  const auto a = c.lane(c.cases.a), b = c.lane(c.cases.b), cc = c.lane(c.cases.c), d = c.lane(c.cases.d);
  EXPECT_EQ(c.graph.cells.at({0, 0}), (std::vector<LanePointRef>{{a, 0}, {b, 0}, {cc, 0}}));
  EXPECT_EQ(c.graph.cells.at({1, 0}), (std::vector<LanePointRef>{{b, 1}}));
  EXPECT_EQ(c.graph.cells.at({0, -2}), (std::vector<LanePointRef>{{d, 0}}));
  EXPECT_EQ(c.graph.cells.at({0, -3}), (std::vector<LanePointRef>{{d, 9}}));
  // Every lane point lies in a cell that lists its lane exactly once.
  for (std::uint32_t l = 0; l < c.graph.lanes.size(); ++l)
    for (const auto& p : c.graph.lanes[l].points) {
      const auto& entries = c.graph.cells.at(footway_cell_of(p.x, p.z));
      EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const LanePointRef& r) { return r.lane == l; }), 1);
    }
  const FootwayCell saturated{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};
  EXPECT_EQ(footway_cell_of(1e30f, -1e30f), saturated);
  EXPECT_EQ(footway_cell_of(std::nanf(""), -0.5f), (FootwayCell{0, -1}));
}

TEST(FootwayGraph, ANetworkWithoutFootwaysGivesAnEmptyGraph) {
  for (const auto& graph : {build_footways(read(testkit::world::network_without_footways())),
                            build_footways(assets::TrafficNetwork{})}) {
    EXPECT_TRUE(graph.lanes.empty());
    EXPECT_TRUE(graph.lane_of_link.empty());
    EXPECT_TRUE(graph.cells.empty());
    EXPECT_TRUE(graph.lanes_from.empty());
    EXPECT_TRUE(graph.lanes_to.empty());
  }
}

TEST(FootwayGraph, NonFiniteFootwaysGiveNoLaneAndAWarning) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  testkit::world::NetBuilder b;
  const auto n0 = b.node(0, 0), n1 = b.node(10, 0);
  const auto good = b.footway(n0, n1, 0, 0, 10, 0);
  b.footway(n0, n1, 0, 2, 10, 2);
  b.footway(n0, n1, 0, 4, 10, 4);
  b.footway(n0, n1, 0, 6, 10, 6);
  b.footway(n0, n1, 0, 8, 10, 8);
  NetSpec spec = b.spec();
  spec.points[2].x = nan;  // position
  spec.points[5].tz = inf;  // handle
  spec.points[6].y = 3e38;  // finite, but the lane's length overflows f32
  spec.points[7].y = -3e38;
  spec.points[8].tx = 3e38f;
  spec.points[9].tx = -3e38f;  // handles that overflow the curve
  core::log::CaptureSink sink;
  const auto graph = build_footways(read(spec));
  ASSERT_EQ(graph.lanes.size(), 1u);
  EXPECT_EQ(graph.lanes[0].link, good);
  for (int link = 1; link <= 4; ++link)
    EXPECT_TRUE(sink.contains(fmt::format("footways: link {} has non-finite points; it gives no lane", link))) << link;
  // The remaining lane's turns and corners never name a dropped link.
  EXPECT_TRUE(graph.lanes[0].end_turns.empty());
  EXPECT_EQ(graph.lanes[0].corners[0].next, std::nullopt);
}

TEST(FootwayGraph, LinksSharingOneRunOfPointsAreChargedAgainstThePointsPresent) {
  testkit::world::NetBuilder b;
  const auto n0 = b.node(0, 0), n1 = b.node(10, 0);
  for (int i = 0; i < 16; ++i) b.footway(n0, n1, 0, i, 10, i);
  NetSpec spec = b.spec();
  // Every link names the first link's two points, and the network keeps six points.
  for (auto& link : spec.links) link.first_point = 0;
    auto network = read(spec);
  network.points.resize(6);
  for (auto& link : network.links) link.first_tile = 0;
  core::log::CaptureSink sink;
  const auto graph = build_footways(network);
  EXPECT_EQ(graph.lanes.size(), 3u);
  EXPECT_TRUE(sink.contains("footways: 13 links from link 3 on reuse curve points past the network's 6; they give no lane"));
}

TEST(FootwayGraph, TheSampleCity) {
  const auto graph = build_footways(read(testkit::world::street_grid(testkit::world::sample_city_streets())));
  ASSERT_EQ(graph.lanes.size(), 12u);
  std::size_t turns = 0, crossings = 0;
  for (const auto& lane : graph.lanes) {
    EXPECT_EQ(lane.points.size(), 11u);
    EXPECT_NEAR(lane.length, 100.0f, 1e-3f);
    for (const auto* list : {&lane.end_turns, &lane.start_turns})
      for (const auto& turn : *list) {
        ++turns;
        crossings += turn.crossing;
        EXPECT_LE(turn.gap, footway_turn_reach);
      }
  }
  EXPECT_GT(crossings, 0u);
  // The eastbound footway into the middle junction (node 4) runs 7.5 m south of the street: on
  // to the next eastbound footway with no gap, then across to the two northbound ones.
  const auto& into_middle = graph.lanes[graph.lane_of_link.at([&] {
    for (const auto& lane : graph.lanes)
      if (lane.to_node == 4 && lane.from_node == 3) return lane.link;
    return 0u;
  }())];
  ASSERT_EQ(into_middle.end_turns.size(), 3u);
  EXPECT_EQ(into_middle.end_turns[0].gap, 0.0f);
  EXPECT_FALSE(into_middle.end_turns[0].crossing);
  EXPECT_EQ(graph.lanes[into_middle.end_turns[0].to].from_node, 4u);
  // Across the corner the line cuts the northbound road into node 4 (lights 2), stored first,
  // and the eastbound road out of it (lights 1).
  EXPECT_EQ(into_middle.end_turns[1].dir, 1.0f);
  EXPECT_EQ(into_middle.end_turns[1].signals, (std::array<std::uint8_t, 4>{0x02, 0x01, 0, 0}));
  EXPECT_EQ(into_middle.end_turns[2].dir, -1.0f);
  EXPECT_NEAR(into_middle.end_turns[2].gap, std::hypot(7.5f, 7.5f), 1e-4f);
}

}  // namespace
}  // namespace brenvik::game

namespace brenvik::game {
namespace {

// Long roads over 400 crossings: the road grid's work stays in proportion to the pieces and
// cells, the roads met before the cap still give their signals, and the cap is logged.
TEST(FootwayGraph, RoadPiecesOverManyCrossingsAreCappedInWork) {
  testkit::world::NetBuilder b;
  std::vector<std::uint32_t> ends;
  for (int i = 0; i < 400; ++i) {
    const double x = 100.0 * i;
    const auto node = b.node(x, 0);
    ends.push_back(b.footway(b.node(x - 20, 0), node, x - 20, 0, x, 0));
    b.footway(node, b.node(x, 30), x, 10, x, 30);
  }
  for (int i = 0; i < 2000; ++i)
    b.straight(b.node(-10, 5), b.node(4e4, 5), -10, 5 + i * 1e-4, 4e4, 5 + i * 1e-3, 0, static_cast<std::uint8_t>(1 + i % 2));
  core::log::CaptureSink sink;
  const auto graph = build_footways(read(b.spec()));
  for (const auto link : ends) {
    const auto& lane = graph.lanes[graph.lane_of_link.at(link)];
    ASSERT_EQ(lane.end_turns.size(), 1u);
    EXPECT_EQ(lane.end_turns[0].signals, (std::array<std::uint8_t, 4>{1, 2, 0, 0}));
  }
  const auto texts = sink.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("give crossings no signals (the road grid is too dense)") != std::string::npos;
  }));
}

}  // namespace
}  // namespace brenvik::game

namespace brenvik::game {
namespace {

// The heap a graph holds, roughly: its lanes' points, lengths, marks and turns and its cell lists.
std::size_t graph_bytes(const FootwayGraph& graph) {
  std::size_t bytes = 0;
  for (const PavementLane& lane : graph.lanes)
    bytes += sizeof(PavementLane) + lane.points.capacity() * sizeof(Vec3) + lane.lengths.capacity() * sizeof(float) +
             lane.marks.capacity() * sizeof(float) +
             (lane.end_turns.capacity() + lane.start_turns.capacity()) * sizeof(Turn);
  for (const auto& [cell, entries] : graph.cells) bytes += sizeof(cell) + entries.capacity() * sizeof(LanePointRef);
  return bytes;
}

TEST(FootwayGraph, FootwaysSharingNodesKeepTheNearestTurnsAndAGraphInProportionToTheFile) {
  const NetSpec spec = testkit::world::shared_node_footways(40, 35);
  const auto file = testkit::world::network_trn2(spec, 2, testkit::world::Payload::plain);
  const FootwayGraph graph = build_footways(read(spec));
  ASSERT_EQ(graph.lanes.size(), 39u * 35u);
  std::size_t capped = 0;
  for (std::uint32_t l = 0; l < graph.lanes.size(); ++l) {
    const PavementLane& lane = graph.lanes[l];
    for (const bool at_end : {false, true}) {
      const auto& turns = at_end ? lane.end_turns : lane.start_turns;
      ASSERT_LE(turns.size(), footway_turns_per_end);
      // Every other lane end at the node, by its gap: the kept turns are the nearest of them.
      const std::uint32_t node = at_end ? lane.to_node : lane.from_node;
      const Vec3 here = at_end ? lane.points.back() : lane.points.front();
      std::vector<float> gaps;
      for (std::uint32_t m = 0; m < graph.lanes.size(); ++m) {
        if (m == l) continue;
        const PavementLane& other = graph.lanes[m];
        const auto add = [&](std::uint32_t at, const Vec3& end) {
          if (at == node) gaps.push_back(std::hypot(end.x - here.x, end.z - here.z));
        };
        add(other.from_node, other.points.front());
        add(other.to_node, other.points.back());
      }
      std::sort(gaps.begin(), gaps.end());
      ASSERT_EQ(turns.size(), std::min(gaps.size(), footway_turns_per_end));
      for (std::size_t k = 0; k < turns.size(); ++k) EXPECT_NEAR(turns[k].gap, gaps[k], 1e-4f);
      capped += gaps.size() > footway_turns_per_end;
    }
  }
  EXPECT_GT(capped, 0u);
  EXPECT_LT(graph_bytes(graph), 12 * file.size()) << graph_bytes(graph) << " bytes from " << file.size();
}

}  // namespace
}  // namespace brenvik::game
