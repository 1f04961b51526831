/*
 * Checks how links of a small road network become segments, and how segments join into connectors
 * and rows of parallel lanes. Tests that need a network describe it in centimetres with the
 * builder, read it, and let the segment functions append to a vector whose positions are in
 * metres. A segment's id is its index in that vector, so the order of the calls decides which
 * lanes a connector joins. The lane row tests skip the network and set the neighbours of bare
 * segments by hand. Each test builds its own data, so none depends on another having run.
 */
#include "brenvik/game/traffic/graph/segment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "networks.hpp"

namespace brenvik::game::traffic {
namespace {

using test::NetPoint;
using test::RoadNetworkBuilder;
using testkit::world::between;

TEST(PolylineLengths, AreCumulativeThreeDimensionalDistances) {
  struct Case {
    std::vector<Vec3> points;
    std::vector<float> lengths;
  };
  // The last case has pieces of 2, 2 and 0 m, which add up to 0, 2, 4, 4: a repeated point stays
  // in the line and repeats the length before it, so points and lengths keep matching indices. A
  // single point has a total of 0.
  const std::vector<Case> cases = {
      {{{0, 0, 0}}, {0}},
      {{{0, 0, 0}, {3, 4, 0}}, {0, 5}},
      {{{0, 0, 0}, {0, 0, 2}, {0, 2, 2}, {0, 2, 2}}, {0, 2, 4, 4}},
  };
  for (const auto& c : cases) {
    const Polyline line = polyline_lengths(c.points);
    EXPECT_EQ(line.points, c.points);
    EXPECT_EQ(line.lengths, c.lengths);
    EXPECT_EQ(line.total, c.lengths.back());
  }
}

TEST(LaneSegmentFromLink, SamplesTenPointsAPieceAndCopiesTheLinkBytes) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(20000, 0);
  // Each byte gets a different value, so a field filled from the wrong byte shows up below.
  b.link(between(a, c).with_lights(0x81).with_flags(0x10).with_speed(60).with_density(3).with_path_byte(0x25));
  // A curve point is a position followed by the curve's direction there; the middle one bends the
  // link 5 m to the side.
  b.link(between(c, d).with_points({{10000, 0, 0, 1000, 0, 0}, {15000, 0, 500, 1000, 0, 0}, {20000, 0, 0, 1000, 0, 0}}));
  const auto net = testkit::world::read_network(b.spec());
  std::vector<RoadSegment> segments;
  ASSERT_EQ(lane_segment_from_link(segments, net, 0, Lane{0}), 0u);
  ASSERT_EQ(lane_segment_from_link(segments, net, 1, CyclePath{1}), 1u);

  const RoadSegment& s = segments[0];
  // Ten pieces need eleven points, as both ends of the curve are kept.
  ASSERT_EQ(s.points.size(), 11u);
  EXPECT_FLOAT_EQ(s.points.front().x, 0);
  EXPECT_FLOAT_EQ(s.points.back().x, 100);
  EXPECT_NEAR(s.length, 100, 1e-3);
  EXPECT_EQ(s.lengths.size(), s.points.size());
  EXPECT_EQ(s.length, s.lengths.back());
  EXPECT_EQ(s.kind, SegmentKind{Lane{0}});
  EXPECT_EQ(s.start_node, a);
  EXPECT_EQ(s.end_node, c);
  EXPECT_FLOAT_EQ(s.speed_limit, 60 / 3.6f);
  // The path byte counts tenths of a metre: 0x25 is 37, hence 3.7 m.
  EXPECT_FLOAT_EQ(s.lateral_offset, 3.7f);
  EXPECT_EQ(s.lights, 0x81);
  EXPECT_EQ(s.flags, 0x10);
  EXPECT_EQ(s.density, 3);
  EXPECT_EQ(s.arms, net.links[0].end_arms);
  EXPECT_EQ(s.tiles, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(s.road, 0u);
  EXPECT_FLOAT_EQ(s.straightness, 1);
  EXPECT_FALSE(s.plus_neighbour || s.minus_neighbour);
  // A lane without a neighbour has an infinite gap on that side, not zero, which would read as
  // lanes that touch.
  EXPECT_TRUE(std::isinf(s.plus_gap) && std::isinf(s.minus_gap));

  // Three curve points: two pieces of ten samples; the middle point is on the curve.
  const RoadSegment& curve = segments[1];
  // The two pieces share their joint, so there are 2 * 10 + 1 = 21 points, and index 10 is the
  // middle curve point itself.
  EXPECT_EQ(curve.points.size(), 21u);
  EXPECT_FLOAT_EQ(curve.points[10].x, 150);
  EXPECT_FLOAT_EQ(curve.points[10].z, 5);
  EXPECT_EQ(curve.tiles, (std::vector<std::uint32_t>{100, 101}));
  EXPECT_EQ(curve.road, 1u);
}

TEST(LaneSegmentFromLink, ACurveWithoutLengthIsRaisedOneCentimetreInZ) {
  RoadNetworkBuilder b;
  const auto a = b.node(500, 500), c = b.node(500, 500);
  b.link(between(a, c).with_points({{500, 0, 500, 0, 0, 0}, {500, 0, 500, 0, 0, 0}, {500, 0, 500, 0, 0, 0}}));
  const auto net = testkit::world::read_network(b.spec());
  std::vector<RoadSegment> segments;
  lane_segment_from_link(segments, net, 0, Lane{0});
  const RoadSegment& s = segments[0];
  // All samples of this curve fall on one spot, so the segment keeps just two points instead of a
  // run of repeats. The centimetre between them leaves it a length above zero and a direction, +z.
  ASSERT_EQ(s.points.size(), 2u);
  EXPECT_EQ(s.points[0], (Vec3{5, 0, 5}));
  EXPECT_EQ(s.points[1], (Vec3{5, 0, 5.01f}));
  EXPECT_NEAR(s.length, 0.01f, 1e-6);
}

// The nearly-straight mark holds only when every piece turns at most 0.024 rad from the first,
// so that no two pieces are 0.049 rad apart: a bend back across the first piece's heading counts
// from the first piece, not from its mean.
TEST(LaneSegmentFromPolyline, MarksASegmentNearlyStraightWhenNoPieceTurnsFarFromTheFirst) {
  struct Case {
    const char* name;
    std::vector<float> headings;  // of the 10 m pieces, radians about y
    bool nearly_straight;
  };
  // The gentle wiggle passes although its last two pieces are 0.04 rad apart, because each is only
  // 0.02 from the first. The last case fails the other way round: its headings average 0.01, so no
  // piece is more than 0.02 from the mean, yet the second piece is 0.03 from the first, over the
  // bound of 0.024.
  const std::vector<Case> cases = {
      {"straight", {0, 0, 0}, true},
      {"a gentle bend", {0, 0.01f, 0.02f}, true},
      {"a gentle wiggle", {0, 0.02f, -0.02f}, true},
      {"a bend over the bound", {0, 0.015f, 0.03f}, false},
      {"a wiggle to both sides of the first piece", {0, 0.03f, -0.03f}, false},
      {"a bend away from the first piece only", {0.03f, 0, 0}, false},
  };
  RoadNetworkBuilder b;
  b.link(between(b.node(0, 0), b.node(0, 3000)));
  const auto net = testkit::world::read_network(b.spec());
  for (const auto& c : cases) {
    std::vector<Vec3> points{{0, 0, 0}};
    for (const float h : c.headings) {
      const Vec3 p = points.back();
      // Heading 0 runs along +z and a positive heading turns towards +x; each piece starts where
      // the one before it ended.
      points.push_back({p.x + 10 * std::sin(h), 0, p.z + 10 * std::cos(h)});
    }
    std::vector<RoadSegment> segments;
    lane_segment_from_polyline(segments, net, 0, Lane{0}, points);
    EXPECT_EQ(segments[0].nearly_straight, c.nearly_straight) << c.name;
  }
}

TEST(LaneSegmentFromLink, LateralOffsetAndRestrictedFollowTheLinkBytes) {
  struct Case {
    std::uint8_t path_byte, flags;
    bool trn2;
    float offset;
    bool restricted;
  };
  // The offset is the path byte in tenths of a metre, up to 0x7F for 12.7 m; with the top bit set,
  // as in 0x85, it is 0 and not 0.5. Flag 0x04 restricts a lane only in the trn2 form, and flag
  // 0x08 beside it, as in 0x0C, lifts the restriction.
  const std::vector<Case> cases = {
      {0x00, 0x00, true, 0.0f, false}, {0x05, 0x04, true, 0.5f, true},  {0x7F, 0x04, false, 12.7f, false},
      {0x85, 0x04, true, 0.0f, true},  {0x00, 0x0C, true, 0.0f, false}, {0x00, 0x08, true, 0.0f, false},
  };
  for (const auto& c : cases) {
    RoadNetworkBuilder b;
    const auto a = b.node(0, 0), e = b.node(1000, 0);
    b.link(between(a, e).with_flags(c.flags).with_path_byte(c.path_byte));
    auto net = testkit::world::read_network(b.spec());
    // Set after reading and before the conversion, so that the same link bytes can be tried in
    // both forms.
    net.trn2_form = c.trn2;
    std::vector<RoadSegment> segments;
    lane_segment_from_link(segments, net, 0, Lane{0});
    EXPECT_FLOAT_EQ(segments[0].lateral_offset, c.offset) << int(c.path_byte);
    EXPECT_EQ(segments[0].restricted, c.restricted) << int(c.flags) << " trn2 " << c.trn2;
  }
}

// Two lanes and the connector between them; `to_points` gives the second lane's curve.
struct Joined {
  std::vector<RoadSegment> segments;
  SegmentId connector = 0;
};
Joined join(std::vector<NetPoint> to_points) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(20000, 0);
  b.link(between(a, c).with_flags(0x04).with_speed(30).with_density(2).with_path_byte(20));
  b.link(between(c, d).with_points(std::move(to_points)).with_flags(0x04));
  const auto net = testkit::world::read_network(b.spec());
  Joined j;
  lane_segment_from_link(j.segments, net, 0, Lane{0});
  lane_segment_from_link(j.segments, net, 1, Lane{1});
  // Set by hand, so that the lane led to is restricted whatever form the network was read in.
  j.segments[1].restricted = true;
  // Both lanes must be in the vector already, as the connector is made from their ids. The link
  // passed is the one led from, and its speed, density and path byte are those expected on the
  // connector.
  j.connector = junction_connector(j.segments, 0, 1, net.links[0], false);
  return j;
}

TEST(JunctionConnector, TouchingEndsGiveTwoPointsReachingIntoTheNextLane) {
  const Joined j = join({{10002, 0, 0, 1000, 0, 0}, {20000, 0, 0, 1000, 0, 0}});
  const RoadSegment& c = j.segments[j.connector];
  ASSERT_EQ(c.points.size(), 2u);
  EXPECT_EQ(c.points[0], (Vec3{100, 0, 0}));
  // The next lane starts 2 cm past the end of the first, too near for a sampled curve. The
  // connector ends 5 cm beyond that start instead, at 100.07 m, which keeps it from being only as
  // long as the gap.
  EXPECT_NEAR(c.points[1].x, 100.02f + 0.05f, 1e-4);
  EXPECT_FLOAT_EQ(c.straightness, 1);
  EXPECT_EQ(c.kind, (SegmentKind{Connector{0, 1}}));
  EXPECT_EQ(c.next, (std::vector<SegmentId>{1}));
  // Both ends name the node that the two links share.
  EXPECT_EQ(c.start_node, 1u);
  EXPECT_EQ(c.end_node, 1u);
  EXPECT_FLOAT_EQ(c.speed_limit, 30 / 3.6f);
  EXPECT_FLOAT_EQ(c.lateral_offset, 2.0f);
  EXPECT_TRUE(c.restricted);
  EXPECT_EQ(c.flags, 0x04);
  EXPECT_EQ(c.density, 2);
  EXPECT_EQ(c.lights, 0);
  EXPECT_EQ(c.arms, 0);
  EXPECT_EQ(c.tiles, (std::vector<std::uint32_t>{0}));
}

TEST(JunctionConnector, StraightnessMeasuresTheTurn) {
  struct Case {
    std::vector<NetPoint> to;
    float low, high;
    std::size_t points;
  };
  // The bounds fit the cosine of half the turn: 1 straight on, about 0.71 for a right angle and 0
  // for a turn back. A ratio of straight distance to length would not fit, since the ends of the
  // turn back are still 10 m apart.
  const std::vector<Case> cases = {
      // Straight on, 10 m further: straight.
      {{{11000, 0, 0, 1000, 0, 0}, {20000, 0, 0, 1000, 0, 0}}, 0.999f, 1.0f, 11},
      // A right-angle turn 10 m ahead and to the side.
      {{{11000, 0, 1000, 0, 0, 1000}, {11000, 0, 10000, 0, 0, 1000}}, 0.65f, 0.75f, 11},
      // A turn back, 10 m to the side.
      {{{10000, 0, 1000, -1000, 0, 0}, {0, 0, 1000, -1000, 0, 0}}, 0.0f, 0.05f, 11},
  };
  for (const auto& c : cases) {
    const Joined j = join(c.to);
    const RoadSegment& s = j.segments[j.connector];
    EXPECT_EQ(s.points.size(), c.points);
    EXPECT_GE(s.straightness, c.low);
    EXPECT_LE(s.straightness, c.high);
    // Away from the touching case the connector meets both lanes exactly, with no rounding
    // allowed, so a vehicle's path has no gap at either end.
    EXPECT_EQ(s.points.front(), j.segments[0].points.back());
    EXPECT_EQ(s.points.back(), j.segments[1].points.front());
  }
}

// A graph of bare lanes whose neighbours the test sets.
RoadGraph bare_lanes(std::size_t count) {
  RoadGraph g;
  for (std::size_t i = 0; i < count; ++i) {
    RoadSegment s;
    s.points = {{0, 0, 0}, {0, 0, 1}};
    s.lengths = {0, 1};
    s.length = 1;
    s.road = static_cast<SegmentId>(i);
    g.segments.push_back(s);
  }
  return g;
}
void link_side_by_side(RoadGraph& g, SegmentId plus, SegmentId minus) {
  // Both directions are set because a row is found by moving to the plus side first and then
  // collected towards the minus side.
  g.segments[plus].minus_neighbour = minus;
  g.segments[minus].plus_neighbour = plus;
}

TEST(LaneRow, RunsFromThePlusSideAndStopsAtRepeatsAndSeventeenLanes) {
  RoadGraph alone = bare_lanes(1);
  EXPECT_EQ(lane_row(alone, 0), (std::vector<SegmentId>{0}));

  RoadGraph three = bare_lanes(3);
  // From plus to minus the lanes are 2, 0, 1, an order unlike that of their ids, so a row sorted
  // by id would fail.
  link_side_by_side(three, 2, 0);
  link_side_by_side(three, 0, 1);
  for (SegmentId start : {0u, 1u, 2u}) EXPECT_EQ(lane_row(three, start), (std::vector<SegmentId>{2, 0, 1}));

  // A cycle of neighbours ends the row at the first repeat.
  RoadGraph cycle = bare_lanes(3);
  link_side_by_side(cycle, 0, 1);
  link_side_by_side(cycle, 1, 2);
  link_side_by_side(cycle, 2, 0);
  const auto row = lane_row(cycle, 0);
  // Only the size and the absence of repeats are checked, as a cycle has no outermost lane to fix
  // where the row starts.
  EXPECT_EQ(row.size(), 3u);
  EXPECT_EQ(std::set<SegmentId>(row.begin(), row.end()).size(), 3u);

  // Eighteen lanes side by side: the row holds seventeen.
  RoadGraph wide = bare_lanes(18);
  for (SegmentId i = 0; i + 1 < 18; ++i) link_side_by_side(wide, i, i + 1);
  std::vector<SegmentId> first17(17);
  std::iota(first17.begin(), first17.end(), 0u);
  EXPECT_EQ(lane_row(wide, 0), first17);
  // From the far minus end, 17 moves reach lane 0 again.
  EXPECT_EQ(lane_row(wide, 17), first17);
  // The row asked for from lane 17 holds lanes 0 to 16 and so lacks lane 17 itself: in a road
  // wider than the limit, a caller can't count on finding its own lane in the row.
  EXPECT_EQ(lane_row(wide, 17).size(), lane_row_limit);
}

TEST(PolylineTangent, UsesOneSidedEndsAndTheMeanInside) {
  const std::vector<Vec3> bend = {{0, 0, 0}, {0, 0, 10}, {10, 0, 10}};
  EXPECT_EQ(polyline_tangent(bend, 0), (Vec3{0, 0, 1}));
  EXPECT_EQ(polyline_tangent(bend, 2), (Vec3{1, 0, 0}));
  const Vec3 mid = polyline_tangent(bend, 1);
  // The directions +z and +x add up to (1, 0, 1), which has a length of sqrt(2); scaled to length
  // 1, each part is sqrt(0.5).
  EXPECT_NEAR(mid.x, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(mid.z, std::sqrt(0.5f), 1e-6);
  // A turn straight back cannot be normalised: the outgoing piece.
  const std::vector<Vec3> back = {{0, 0, 0}, {0, 0, 10}, {0, 0, 0}};
  EXPECT_EQ(polyline_tangent(back, 1), (Vec3{0, 0, -1}));
  // A piece of no length counts as +z.
  const std::vector<Vec3> still = {{1, 2, 3}, {1, 2, 3}};
  EXPECT_EQ(polyline_tangent(still, 0), (Vec3{0, 0, 1}));
}

TEST(U16IndexInsert, TheLaterValueWins) {
  std::unordered_map<std::uint16_t, std::uint32_t> map;
  u16_index_insert(map, 7, 1);
  // A plain insert into the map would leave the 1 in place, so the function has to overwrite an
  // existing key.
  u16_index_insert(map, 7, 4);
  u16_index_insert(map, 8, 2);
  EXPECT_EQ(map.at(7), 4u);
  EXPECT_EQ(map.at(8), 2u);
}

TEST(SegmentKindText, NamesTheVariantAndItsFields) {
  EXPECT_EQ(debug_text(SegmentKind{Lane{3}}), "Lane { link: 3 }");
  EXPECT_EQ(debug_text(SegmentKind{Connector{1, 2}}), "Connector { from: 1, to: 2 }");
  EXPECT_EQ(debug_text(SegmentKind{CyclePath{4}}), "CyclePath { link: 4 }");
  EXPECT_EQ(debug_text(SegmentKind{CycleConnector{5, 6}}), "CycleConnector { from: 5, to: 6 }");
  // The two questions are independent: a CycleConnector answers yes to both, a Lane to neither.
  EXPECT_TRUE(is_connector(CycleConnector{}) && is_connector(Connector{}));
  EXPECT_FALSE(is_connector(Lane{}) || is_connector(CyclePath{}));
  EXPECT_TRUE(is_cycle(CyclePath{}) && is_cycle(CycleConnector{}));
}

TEST(SegmentAt, StopsOnAnIdOutOfRange) {
  const RoadGraph g = bare_lanes(2);
  // Comparing addresses shows that the result refers to the graph's own segment and is not a copy.
  EXPECT_EQ(&segment_at(g, 1), &g.segments[1]);
  // Id 2 is the first one past the end of two segments. The call runs in a child process, which
  // must die with this text on its error output.
  EXPECT_DEATH((void)segment_at(g, 2), "index out of bounds");
}

}  // namespace
}  // namespace brenvik::game::traffic
