#include "brenvik/game/traffic/graph/queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "brenvik/game/traffic/graph/nearest_lane_memo.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "networks.hpp"
#include "plain_road_direction.hpp"

namespace brenvik::game::traffic {
namespace {

using test::build;
using test::lane_of;
using test::plain_road_direction_at;
using test::RoadNetworkBuilder;
using testkit::world::between;

RoadSegment polyline_segment(std::vector<Vec3> points) {
  RoadSegment s;
  float total = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k > 0) total += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y, points[k].z - points[k - 1].z);
    s.lengths.push_back(total);
  }
  s.length = total;
  s.points = std::move(points);
  return s;
}

void expect_near(const Vec3& a, const Vec3& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(SegmentPointAt, ClampsToTheEndsAndInterpolatesPieces) {
  // 10 m along +x, a piece of no length, then 10 m along +z.
  const RoadSegment s = polyline_segment({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0, 10}});
  struct Case {
    float s;
    Vec3 point, direction;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {-5, {0, 0, 0}, {1, 0, 0}},   {0, {0, 0, 0}, {1, 0, 0}},      {4, {4, 0, 0}, {1, 0, 0}},
      {12.5f, {10, 0, 2.5f}, {0, 0, 1}}, {20, {10, 0, 10}, {0, 0, 1}}, {1e9f, {10, 0, 10}, {0, 0, 1}},
      {nan, {0, 0, 0}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    const SegmentPlace at = segment_point_at(s, c.s);
    expect_near(at.point, c.point);
    expect_near(at.direction, c.direction);
  }
  // On the zero-length piece itself: its first point and +z.
  const RoadSegment still = polyline_segment({{3, 1, 4}, {3, 1, 4}});
  const SegmentPlace at = segment_point_at(still, 0);
  EXPECT_EQ(at.point, (Vec3{3, 1, 4}));
  EXPECT_EQ(at.direction, (Vec3{0, 0, 1}));
}

TEST(SegmentPointAt, StopsOnABrokenLength) {
  RoadSegment s = polyline_segment({{0, 0, 0}, {1, 0, 0}});
  s.length = std::numeric_limits<float>::quiet_NaN();
  EXPECT_DEATH((void)segment_point_at(s, 0.5f), "index out of bounds");
}

TEST(SegmentFrameAt, FollowsASmoothCurveThroughThePoints) {
  const RoadSegment straight = polyline_segment({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  for (const float s : {0.0f, 3.0f, 10.0f, 17.5f, 20.0f}) {
    const SegmentPlace frame = segment_frame_at(straight, s);
    expect_near(frame.point, segment_point_at(straight, s).point);
    expect_near(frame.direction, {1, 0, 0});
  }
  // A bend: the curve passes through the points, and at the middle point its direction is the
  // mean of the two pieces', where the polyline's jumps.
  const RoadSegment bend = polyline_segment({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}});
  expect_near(segment_frame_at(bend, 10).point, {10, 0, 0});
  const SegmentPlace middle = segment_frame_at(bend, 10);
  expect_near(middle.direction, {std::sqrt(0.5f), 0, std::sqrt(0.5f)});
  // Halfway along the first piece the curve bulges outwards (towards -z) of the chord.
  EXPECT_LT(segment_frame_at(bend, 5).point.z, 0.0f);
}

TEST(SegmentPointAt, NegativeZeroTakesThePieceBeforeARepeatedFirstPoint) {
  // A repeated first point: -0 falls in the empty first piece (no direction: +z), +0 and
  // beyond in the piece along +x.
  const RoadSegment s = polyline_segment({{0, 0, 0}, {0, 0, 0}, {4, 0, 0}});
  expect_near(segment_point_at(s, -0.0f).direction, {0, 0, 1});
  expect_near(segment_point_at(s, 0.0f).direction, {1, 0, 0});
  expect_near(segment_point_at(s, -1.0f).direction, {1, 0, 0});  // clamped to +0
  expect_near(segment_point_at(s, 2.0f).point, {2, 0, 0});
  expect_near(segment_point_at(s, std::numeric_limits<float>::quiet_NaN()).direction, {1, 0, 0});
}

TEST(SegmentProject, FindsTheNearestPlaceInTheHorizontalPlane) {
  const RoadSegment s = polyline_segment({{0, 0, 0}, {10, 0, 0}, {10, 5, 10}});
  struct Case {
    Vec3 p;
    float along, distance;
  };
  const float second = std::hypot(10.0f, 5.0f);
  const std::vector<Case> cases = {
      {{5, 9, 2}, 5, 2}, {{-3, 0, 0}, 0, 3}, {{12, 0, 5}, 10 + second / 2, 2}, {{10, 0, -1}, 10, 1},
  };
  for (const auto& c : cases) {
    const Projection on = segment_project(s, c.p);
    EXPECT_NEAR(on.along, c.along, 1e-4);
    EXPECT_NEAR(on.distance, c.distance, 1e-4);
  }
  const RoadSegment one = polyline_segment({{1, 1, 1}});
  const Projection none = segment_project(one, {0, 0, 0});
  EXPECT_EQ(none.along, 0);
  EXPECT_EQ(none.distance, 3.4028235e38f);
}

// Lanes along x at the given z and height, each 100 m long.
RoadGraph lanes_at(const std::vector<std::pair<double, double>>& z_and_height_cm) {
  RoadNetworkBuilder b;
  for (const auto& [z, y] : z_and_height_cm) {
    const auto a = b.node(0, z), c = b.node(10000, z);
    b.link(between(a, c).with_points({{0, y, z, 3333, 0, 0}, {10000, y, z, 3333, 0, 0}}));
  }
  return build(b);
}

TEST(NearestSegment, ScoresDistanceAndHalfTheHeightDifference) {
  // Lane 0: 0.5 m away but 2 m lower (score 1.5); lane 1: 1 m away at the same height (1.0).
  const RoadGraph g = lanes_at({{50, -200}, {-100, 0}});
  const auto found = nearest_segment(g, {40, 0, 0}, 5);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, lane_of(g, 1));
  EXPECT_NEAR(found->along, 40, 1e-3);
  EXPECT_NEAR(found->score, 1.0f, 1e-5);

  // Equal scores: the lower id.
  const RoadGraph tie = lanes_at({{100, 0}, {-100, 0}});
  EXPECT_EQ(nearest_segment(tie, {40, 0, 0}, 5)->id, 0u);

  // Nothing within the radius, even a lane just outside it.
  EXPECT_FALSE(nearest_segment(tie, {40, 0, 0}, 0.99f));
  EXPECT_TRUE(nearest_segment(tie, {40, 0, 0}, 1.0f));
  EXPECT_FALSE(nearest_segment(RoadGraph{}, {0, 0, 0}, 100));
}

TEST(NearestSegment, TheMemoAnswersAsTheSearchOnTheGraphItIsAskedOf) {
  NearestLaneMemo memo;
  const auto expect_search = [&](const std::shared_ptr<const RoadGraph>& g, const char* name) {
    // A ring of places asked twice (the second time from the memo), each with radii that find
    // and miss lanes.
    for (int pass = 0; pass < 2; ++pass)
      for (float x = 0; x <= 90; x += 7)
        for (const float z : {-1.0f, 0.0f, 2.5f, 20.0f})
          for (const float radius : {5.0f, 0.99f, 30.0f}) {
            const Vec3 p{x, 0, z};
            const auto remembered = remembered_nearest_segment(memo, g, p, radius);
            const auto searched = nearest_segment(*g, p, radius);
            ASSERT_EQ(remembered.has_value(), searched.has_value())
                << name << " " << x << " " << z << " " << radius;
            if (!searched) continue;
            EXPECT_EQ(remembered->id, searched->id);
            EXPECT_EQ(remembered->along, searched->along);
            EXPECT_EQ(remembered->score, searched->score);
          }
  };
  auto first = std::make_shared<const RoadGraph>(lanes_at({{50, -200}, {-100, 0}}));
  expect_search(first, "first graph");
  // Another graph, and then one made after the first is gone, at the same places.
  expect_search(std::make_shared<const RoadGraph>(lanes_at({{300, 0}})), "second graph");
  first.reset();
  expect_search(std::make_shared<const RoadGraph>(lanes_at({{-1500, 0}, {250, 0}})), "after the first");
  // Beyond its bound the memo starts over.
  const auto g = std::make_shared<const RoadGraph>(lanes_at({{0, 0}}));
  for (int i = 0; i < 1100; ++i) remembered_nearest_segment(memo, g, {float(i) * 0.01f, 0, 0.5f}, 5);
  EXPECT_LE(memo.answers.size(), NearestLaneMemo::max_answers);
  EXPECT_EQ(remembered_nearest_segment(memo, g, {0, 0, 0.5f}, 5)->score, nearest_segment(*g, {0, 0, 0.5f}, 5)->score);
}

TEST(SegmentsNear, ListsTheCellsOfTheSquareInOrderAndBoundsHugeSquares) {
  const RoadGraph g = build(testkit::world::sample_city_streets());
  std::vector<CellEntry> near;
  segments_near(g, {0, 0, 0}, 30, near);
  ASSERT_FALSE(near.empty());
  // Appends: a second call doubles the list.
  const std::size_t once = near.size();
  segments_near(g, {0, 0, 0}, 30, near);
  EXPECT_EQ(near.size(), 2 * once);
  near.resize(once);
  // Every entry's cell overlaps the square, in x-then-z order of cells.
  CellKey last{INT32_MIN, INT32_MIN};
  for (const CellEntry& e : near) {
    const Vec3 p = g.segments[e.segment].points[e.point];
    const CellKey key = cell_of(p.x, p.z, 25);
    EXPECT_TRUE(key.x >= -2 && key.x <= 1 && key.z >= -2 && key.z <= 1);
    EXPECT_TRUE(key.x > last.x || (key.x == last.x && key.z >= last.z));
    last = key;
  }
  // A square wider than the whole map lists every cell once, in the same order as a square
  // that just covers the city; NaN looks in cell (0, 0) only.
  std::vector<CellEntry> all, huge;
  segments_near(g, {0, 0, 0}, 200, all);
  segments_near(g, {0, 0, 0}, 3e38f, huge);
  EXPECT_EQ(huge, all);
  std::vector<CellEntry> at_nan, at_origin;
  segments_near(g, {std::nanf(""), 0, std::nanf("")}, 0, at_nan);
  segments_near(g, {1, 0, 1}, 0, at_origin);
  EXPECT_EQ(at_nan, at_origin);
  // With cycle paths too.
  std::vector<CellEntry> with_cycles;
  segments_near_all(g, {0, 0, -100}, 30, with_cycles);
  EXPECT_TRUE(std::ranges::any_of(with_cycles, [&](const CellEntry& e) { return std::holds_alternative<CyclePath>(g.segments[e.segment].kind); }));
}

TEST(SegmentsNearAny, ListsOnceEachEntryThatSegmentsNearListsForSomePoint) {
  const RoadGraph g = build(testkit::world::sample_city_streets());
  const auto order = [](const CellEntry& a, const CellEntry& b) {
    return a.segment != b.segment ? a.segment < b.segment : a.point < b.point;
  };
  // Crowds of points of several spreads and radii, a point far off, huge and NaN ones.
  std::uint64_t x = 0x243F6A8885A308D3ull;
  const auto draw = [&](float range) {
    x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
    return range * (static_cast<float>((x * 0x2545F4914F6CDD1Dull) >> 40) * 0x1p-24f * 2 - 1);
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<Vec3> points;
    const float spread = 20.0f + 15.0f * static_cast<float>(round % 10);
    for (int i = 0; i < 1 + round % 40; ++i) points.push_back({draw(spread), 0, draw(spread)});
    if (round % 7 == 3) points.push_back({5000, 0, -5000});
    if (round % 11 == 5) points.push_back({std::nanf(""), 0, std::nanf("")});
    if (round == 59) points.push_back({0, 0, 0});
    const float r = round == 59 ? 3e38f : 10.0f + 10.0f * static_cast<float>(round % 15);
    std::vector<CellEntry> each, any;
    for (const Vec3& p : points) segments_near(g, p, r, each);
    std::ranges::sort(each, order);
    each.erase(std::unique(each.begin(), each.end()), each.end());
    segments_near_any(g, points, r, any);
    std::ranges::sort(any, order);
    EXPECT_EQ(std::adjacent_find(any.begin(), any.end()), any.end()) << "round " << round;
    EXPECT_EQ(any, each) << "round " << round;
    EXPECT_FALSE(any.empty());
  }
}

// Lanes A -> B and B -> C: the second continues the first `turn_degrees` to the plus side after
// a sideways shift of `shift_cm`.
RoadGraph turn(double turn_degrees, double shift_cm, bool second_exit = false) {
  RoadNetworkBuilder b;
  const auto a = b.node(-10000, 0), c = b.node(0, 0);
  const double rad = turn_degrees * M_PI / 180;
  // Plus side of +x is -z: a positive turn heads towards -z.
  const double dx = std::cos(rad), dz = -std::sin(rad);
  const auto d = b.node(10000 * dx, 10000 * dz - shift_cm);
  b.link(between(a, c));
  b.link(between(c, d).with_points({{0, 0, -shift_cm, static_cast<float>(3333 * dx), 0, static_cast<float>(3333 * dz)},
                                    {10000 * dx, 0, 10000 * dz - shift_cm, static_cast<float>(3333 * dx), 0,
                                     static_cast<float>(3333 * dz)}}));
  if (second_exit) {
    const auto e = b.node(0, 10000);
    b.link(between(c, e).with_arms(2, 0));
  }
  return build(b);
}

SegmentId first_connector(const RoadGraph& g) { return g.segments[lane_of(g, 0)].next.at(0); }

TEST(SegmentFrameAt, KeptTangentsGiveTheFramesComputedFromThePoints) {
  // A built graph keeps each point's tangent in its packed run; the frames read from it must be
  // the very frames of the record, which works them out from the points, bit for bit.
  const RoadGraph g = turn(40, 300);
  for (SegmentId id = 0; id < g.segments.size(); ++id) {
    const RoadSegment& bare = g.segments[id];
    const PackedRun run = packed_run(g, bare);
    ASSERT_EQ(run.n, bare.points.size()) << id;
    for (std::size_t k = 0; k < run.n; ++k) {
      const Vec3 t = polyline_tangent(bare.points, k);
      EXPECT_TRUE(t.x == run.tangents[k].x && t.y == run.tangents[k].y && t.z == run.tangents[k].z) << id << " " << k;
    }
    for (int step = 0; step <= 40; ++step) {
      const float s = bare.length * static_cast<float>(step) / 40;
      const SegmentPlace kept = segment_frame_at(g, id, s), computed = segment_frame_at(bare, s);
      EXPECT_TRUE(kept.point.x == computed.point.x && kept.point.y == computed.point.y && kept.point.z == computed.point.z);
      EXPECT_TRUE(kept.direction.x == computed.direction.x && kept.direction.y == computed.direction.y &&
                  kept.direction.z == computed.direction.z);
    }
  }
}

TEST(SegmentPointAt, KeptPieceDirectionsGiveThePlacesComputedFromThePoints) {
  // A built graph keeps each piece's direction in its packed run; the places read from it must
  // be the very places of the record, which works them out from the points, bit for bit, pieces
  // without length (pointing along +z) included: one segment has one first, one in the middle
  // and one last, and -0 and its length fall in the first and the last.
  RoadGraph g = turn(40, 300);
  RoadSegment& stub = g.segments.back();
  for (const std::size_t k : {std::size_t{1}, std::size_t{0}}) {
    stub.points.insert(stub.points.begin() + static_cast<std::ptrdiff_t>(k), stub.points[k]);
    stub.lengths.insert(stub.lengths.begin() + static_cast<std::ptrdiff_t>(k), stub.lengths[k]);
  }
  stub.points.push_back(stub.points.back());
  stub.lengths.push_back(stub.lengths.back());
  const std::vector<std::size_t> no_length = {0, 2, stub.points.size() - 2};
  pack_polylines(g);
  const auto expected_direction = [](const RoadSegment& segment, std::size_t k) {
    const Vec3 v = segment.points[k + 1] - segment.points[k];
    const float inverse = 1.0f / length(v);
    return std::isnormal(inverse) && inverse > 0 ? v * inverse : Vec3{0, 0, 1};
  };
  for (SegmentId id = 0; id < g.segments.size(); ++id) {
    const RoadSegment& bare = g.segments[id];
    const PackedRun run = packed_run(g, bare);
    ASSERT_EQ(run.n, bare.points.size()) << id;
    for (std::size_t k = 0; k + 1 < run.n; ++k) {
      const Vec3 d = expected_direction(bare, k), kept = run.points[k].direction;
      EXPECT_TRUE(d.x == kept.x && d.y == kept.y && d.z == kept.z) << id << " " << k;
    }
    // Along the segment and beyond both ends, at every point and at -0.
    std::vector<float> places(bare.lengths.begin(), bare.lengths.end());
    places.push_back(-0.0f);
    for (int step = -1; step <= 41; ++step) places.push_back(bare.length * static_cast<float>(step) / 40);
    for (const float s : places) {
      const SegmentPlace kept = segment_point_at(g, id, s), computed = segment_point_at(bare, s);
      EXPECT_TRUE(kept.point.x == computed.point.x && kept.point.y == computed.point.y && kept.point.z == computed.point.z);
      EXPECT_TRUE(kept.direction.x == computed.direction.x && kept.direction.y == computed.direction.y &&
                  kept.direction.z == computed.direction.z);
    }
  }
  for (std::size_t k = 0; k + 1 < stub.points.size(); ++k) {
    const Vec3 d = expected_direction(stub, k), computed = computed_piece_direction(stub, k);
    EXPECT_TRUE(d.x == computed.x && d.y == computed.y && d.z == computed.z) << k;
  }
  for (const std::size_t k : no_length) {
    EXPECT_EQ(computed_piece_direction(stub, k), (Vec3{0, 0, 1})) << k;
    EXPECT_EQ(packed_run(g, stub).points[k].direction, (Vec3{0, 0, 1})) << k;
  }
  EXPECT_EQ(segment_point_at(g, g.segments.size() - 1, -0.0f).direction, (Vec3{0, 0, 1}));
  EXPECT_EQ(segment_point_at(g, g.segments.size() - 1, stub.length).direction, (Vec3{0, 0, 1}));
}

// A segment marked nearly straight has no two piece directions whose dot product is 0.9988 or
// less (0.049 rad apart); the turns' connectors are not marked, the straight lanes are.
TEST(RoadSegment, NearlyStraightSegmentsBendByLessThanAFiftiethOfARadian) {
  int marked = 0, unmarked = 0;
  for (const int degrees : {0, 2, 5, 40, 90}) {
    const RoadGraph g = turn(degrees, 300);
    for (const RoadSegment& segment : g.segments) {
      ++(segment.nearly_straight ? marked : unmarked);
      if (!segment.nearly_straight) continue;
      for (std::size_t i = 0; i + 1 < segment.points.size(); ++i)
        for (std::size_t j = 0; j + 1 < segment.points.size(); ++j)
          ASSERT_GT(dot(computed_piece_direction(segment, i), computed_piece_direction(segment, j)), 0.9988f);
    }
  }
  EXPECT_GT(marked, 5);
  EXPECT_GT(unmarked, 2);
}

TEST(ConnectorEnds, IsTheSidewaysShiftOfStraightConnectorsOnly) {
  struct Case {
    double degrees, shift_cm;
    float ends;
  };
  const std::vector<Case> cases = {{0, 300, 3.0f}, {0, -300, -3.0f}, {0, 0, 0.0f}, {40, 300, 0.0f}, {-40, 0, 0.0f}};
  for (const auto& c : cases) {
    const RoadGraph g = turn(c.degrees, c.shift_cm);
    EXPECT_NEAR(connector_ends(g, first_connector(g)), c.ends, 1e-3) << c.degrees << " " << c.shift_cm;
    EXPECT_EQ(connector_ends(g, lane_of(g, 0)), 0.0f);
  }
}

TEST(TurnSignal, ShowsTurnsWithAChoiceAndClearLaneChanges) {
  struct Case {
    double degrees, shift_cm;
    bool second_exit;
    std::uint8_t signal;
  };
  const std::vector<Case> cases = {
      {90, 0, false, 0},  // a turn without choice is not signalled
      {90, 0, true, 1},   {-90, 0, true, 2},  {60, 0, true, 1},
      {0, 300, false, 1}, {0, -300, false, 2}, {0, 100, false, 0}, {0, 0, true, 0},
  };
  for (const auto& c : cases) {
    const RoadGraph g = turn(c.degrees, c.shift_cm, c.second_exit);
    const SegmentId connector = [&] {
      for (const SegmentId id : g.segments[lane_of(g, 0)].next)
        if (std::get<Connector>(g.segments[id].kind).to == lane_of(g, 1)) return id;
      return SegmentId{0};
    }();
    EXPECT_EQ(turn_signal(g, connector), c.signal) << c.degrees << " " << c.shift_cm;
    EXPECT_EQ(turn_signal(g, lane_of(g, 0)), 0);
    // Ahead on the route: within reach of a car 20 m before the junction, out of reach 40 m
    // before it at a crawl, and in reach again at 20 m/s.
    const std::vector<SegmentId> route = {lane_of(g, 0), connector, lane_of(g, 1)};
    EXPECT_EQ(turn_signal_ahead(g, route, 80, 1), c.signal);
    EXPECT_EQ(turn_signal_ahead(g, route, 60, 1), 0);
    EXPECT_EQ(turn_signal_ahead(g, route, 60, 20), c.signal);
  }
  EXPECT_EQ(turn_signal_ahead(RoadGraph{}, {}, 0, 10), 0);
}

TEST(TurnSignalAhead, TellsEveryBendAsTurnSignalDoes) {
  // A route that starts on a connector signals as the connector does: over bends of every size,
  // with and without a choice and a shift, and closely around 30 and 90 degrees.
  std::vector<double> degrees;
  for (double d = -180; d <= 180; d += 7.5) degrees.push_back(d);
  for (double d = 25; d <= 38; d += 0.25) degrees.insert(degrees.end(), {d, -d});
  for (const double d : {29.99, 30.0, 30.01, 89.99, 90.0, 90.01, 179.99}) degrees.insert(degrees.end(), {d, -d});
  int signalled = 0;
  for (const double d : degrees)
    for (const double shift_cm : {0.0, 300.0, -300.0})
      for (const bool second_exit : {false, true}) {
        const RoadGraph g = turn(d, shift_cm, second_exit);
        for (const SegmentId id : g.segments[lane_of(g, 0)].next) {
          const std::uint8_t expected = turn_signal(g, id);
          signalled += expected != 0;
          const std::vector<SegmentId> route = {id};
          ASSERT_EQ(turn_signal_ahead(g, route, 0, 0), expected) << d << " " << shift_cm << " " << second_exit;
        }
      }
  EXPECT_GT(signalled, 100);
  // Straight lanes turning exactly back, from +x to -x and from -x to +x: the bends of -180 and
  // +180 degrees, told apart only by the sign of a zero cross product.
  for (const double from_x : {-10000.0, 10000.0}) {
    RoadNetworkBuilder b;
    const auto a = b.node(from_x, 0), c = b.node(0, 0), d = b.node(from_x, 0);
    b.link(between(a, c));
    b.link(between(c, d));
    b.link(between(c, b.node(0, 10000)).with_arms(2, 0));
    const RoadGraph g = build(b);
    for (const SegmentId id : g.segments[lane_of(g, 0)].next) {
      const std::vector<SegmentId> route = {id};
      ASSERT_EQ(turn_signal_ahead(g, route, 0, 0), turn_signal(g, id)) << from_x << " " << id;
    }
  }
}

TEST(RoadDirectionAt, IsTrueOnlyAgainstEveryLaneNearby) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(0, 5000), e = b.node(10000, 5000);
  b.street(a, c);   // two-way: lanes at z = -1.5 and 1.5
  b.link(between(d, e));  // one-way eastwards at z = 50
  const RoadGraph g = build(b);
  struct Case {
    Vec3 p, heading;
    bool against;
  };
  const std::vector<Case> cases = {
      {{50, 0, 0}, {-1, 0, 0}, false},  {{50, 0, 0}, {1, 0, 0}, false},  {{50, 0, 50}, {-1, 0, 0}, true},
      {{50, 0, 50}, {1, 0, 0}, false},  {{50, 0, 55}, {-1, 0, 0}, false}, {{50, 0, 25}, {-1, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(road_direction_at(g, c.p, c.heading), c.against) << c.p.z << " " << c.heading.x;
}

TEST(RoadDirectionAt, AnswersAsEveryListedLaneProjected) {
  // Lanes 100 m long over 25 m cells, so most are listed several times; a two-way street, a
  // one-way link, a diagonal one-way crossing both, and a one-way link back over the street.
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(0, 5000), e = b.node(10000, 5000);
  b.street(a, c);
  b.link(between(d, e));
  b.link(between(b.node(0, -2000), b.node(10000, 7000)));
  b.link(between(b.node(10000, 300), b.node(0, 300)));
  const RoadGraph g = build(b);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Vec3> headings = {{1, 0, 0},  {-1, 0, 0}, {0, 0, 1},        {0, 0, -1},
                                      {0.6f, 0, 0.8f}, {-0.6f, 0, -0.8f}, {-0.8f, 0, 0.6f}, {nan, 0, 0}};
  int against = 0, near_lane = 0;
  for (float x = -6; x <= 106; x += 3.5f)
    for (float z = -25; z <= 80; z += 0.5f)
      for (const Vec3& heading : headings) {
        const Vec3 p{x, 0, z};
        const bool expected = plain_road_direction_at(g, p, heading);
        ASSERT_EQ(road_direction_at(g, p, heading), expected) << x << " " << z << " " << heading.x << " " << heading.z;
        against += expected;
        std::vector<CellEntry> near;
        segments_near(g, p, 4.0f, near);
        near_lane += !near.empty();
      }
  EXPECT_GT(against, 1000);
  EXPECT_GT(near_lane, 10000);
  // The edges, each alone: a lane exactly 4 m off counts, and a heading square to the only lane
  // runs with it.
  EXPECT_TRUE(road_direction_at(g, {50, 0, 54}, {-1, 0, 0}));
  EXPECT_FALSE(road_direction_at(g, {50, 0, 54.01f}, {-1, 0, 0}));
  EXPECT_FALSE(road_direction_at(g, {50, 0, 52}, {0, 0, 1}));
  EXPECT_TRUE(road_direction_at(g, {50, 0, 52}, {-0.01f, 0, 1}));
}

TEST(LaneOffsetAt, BlendsSmoothlyAcrossConnectors) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(20000, 0);
  b.link(between(a, c).with_path_byte(20));                       // 2 m
  b.link(between(c, d).with_offset(300).with_path_byte(0x80));    // a cycle path: 0
  b.link(between(c, d));                                          // no offset given: 1 m
  const RoadGraph g = build(b);
  const SegmentId lane = lane_of(g, 0);
  EXPECT_FLOAT_EQ(lane_offset_at(g, lane, 10), 2.0f);
  EXPECT_FLOAT_EQ(lane_offset_at(g, g.cycle_by_link.at(1), 10), 0.0f);
  EXPECT_FLOAT_EQ(lane_offset_at(g, lane_of(g, 2), 10), 1.0f);
  const SegmentId to_cycle = g.segments[lane].cycle_exits.at(0);
  const float half = g.segments[to_cycle].length / 2;
  EXPECT_NEAR(lane_offset_at(g, to_cycle, half), 1.0f, 1e-5);
  EXPECT_FLOAT_EQ(lane_offset_at(g, to_cycle, 0), 2.0f);
  EXPECT_FLOAT_EQ(lane_offset_at(g, to_cycle, 1e6f), 0.0f);
  const SegmentId to_lane = g.segments[lane].next.at(0);
  EXPECT_FLOAT_EQ(lane_offset_at(g, to_lane, g.segments[to_lane].length / 2), 1.5f);
}

TEST(PlanRoute, FindsChainsOfSegmentsAcrossTheCity) {
  const RoadGraph g = build(testkit::world::sample_city_streets());
  const SegmentId start = g.segments[g.lane_by_link.begin()->second].road;  // any lane
  EXPECT_EQ(plan_route(g, start, 3, start, false), (std::vector<SegmentId>{start}));

  for (const auto& [link, from] : g.lane_by_link)
    for (const auto& [other, to] : g.lane_by_link) {
      const auto route = plan_route(g, from, 0, to, false);
      if (!route) continue;
      ASSERT_EQ(route->front(), from);
      ASSERT_EQ(route->back(), to);
      for (std::size_t i = 0; i + 1 < route->size(); ++i)
        ASSERT_EQ(std::ranges::count(g.segments[(*route)[i]].next, (*route)[i + 1]), 1);
    }
  // Near: the lane right after a junction is lane, connector, lane.
  const SegmentId lane = lane_of(g, 0);
  const SegmentId connector = g.segments[lane].next.front();
  const SegmentId next = g.segments[connector].next.front();
  EXPECT_EQ(plan_route(g, lane, 10, next, false), (std::vector<SegmentId>{lane, connector, next}));
}

TEST(PlanRoute, FarTargetsAreReachedAndTheCapEndsSearchesCleanly) {
  // The generated city, and one lane more that no segment leads to.
  RoadGraph g = build(testkit::world::generated_city_streets());
  const SegmentId first = lane_of(g, 0);
  SegmentId corner = 0;  // the last lane of the network, at the far corner
  for (const auto& [link, id] : g.lane_by_link) corner = std::max(corner, id);
  RoadSegment lonely = g.segments[first];
  lonely.next.clear();
  lonely.cycle_exits.clear();
  g.segments.push_back(lonely);
  const auto unreachable = static_cast<SegmentId>(g.segments.size() - 1);
  ASSERT_GT(g.segments.size(), plan_route_expansion_cap);

  // Without route tables (those of the build were made for one segment fewer): the plain search.
  // 1.2 km away as the crow flies.
  const SegmentId far = nearest_segment(g, {800, 0, 900}, 5)->id;
  const RouteSearch found = plan_route_search(g, first, 0, far, false);
  ASSERT_TRUE(found.route);
  EXPECT_GT(found.route->size(), 20u);
  EXPECT_GT(route_length(g, *found.route), 1600.0f);
  EXPECT_LT(found.expansions, plan_route_expansion_cap);

  // Corner to corner takes more expansions than the cap allows: no route, cleanly.
  const RouteSearch corner_search = plan_route_search(g, first, 0, corner, false);
  EXPECT_FALSE(corner_search.route);
  EXPECT_EQ(corner_search.expansions, plan_route_expansion_cap);

  const RouteSearch lost = plan_route_search(g, first, 0, unreachable, false);
  EXPECT_FALSE(lost.route);
  EXPECT_EQ(lost.expansions, plan_route_expansion_cap);
  // The scratch is clean for the next search.
  EXPECT_EQ(plan_route_search(g, first, 0, far, false).route, found.route);

  // With tables for the graph as it is: the same far route's length in fewer expansions, corner to
  // corner within the cap, and the lonely lane answered at once.
  pack_polylines(g);
  const RouteSearch quick = plan_route_search(g, first, 0, far, false);
  ASSERT_TRUE(quick.route);
  EXPECT_NEAR(route_length(g, *quick.route), route_length(g, *found.route), 1e-2f);
  EXPECT_LT(quick.expansions, found.expansions / 4);
  const RouteSearch across = plan_route_search(g, first, 0, corner, false);
  ASSERT_TRUE(across.route);
  EXPECT_LT(across.expansions, plan_route_expansion_cap);
  const RouteSearch none_at_once = plan_route_search(g, first, 0, unreachable, false);
  EXPECT_FALSE(none_at_once.route);
  EXPECT_EQ(none_at_once.expansions, 0u);

  // In a small graph, an unreachable target ends when the open set is empty, or at once with the
  // tables.
  RoadGraph small = build(test::two_lane_road(600));
  EXPECT_EQ(plan_route_search(small, 0, 0, 1, false).expansions, 0u);
  small.route_tables.reset();
  const RouteSearch none = plan_route_search(small, 0, 0, 1, false);
  EXPECT_FALSE(none.route);
  EXPECT_EQ(none.expansions, 1u);
}

TEST(PlanRoute, SkipsRestrictedSegmentsUnlessAllowed) {
  RoadNetworkBuilder b;
  const auto a = b.node(0, 0), c = b.node(10000, 0), d = b.node(20000, 0);
  b.link(between(a, c));
  b.link(between(c, d).with_flags(0x04));
  const RoadGraph g = build(b);
  ASSERT_TRUE(g.segments[lane_of(g, 1)].restricted);
  EXPECT_FALSE(plan_route(g, lane_of(g, 0), 0, lane_of(g, 1), false));
  EXPECT_TRUE(plan_route(g, lane_of(g, 0), 0, lane_of(g, 1), true));
}

TEST(PlanRoute, RunsOnManyThreadsAtOnce) {
  auto options = testkit::world::generated_city_streets();
  options.columns = options.rows = 11;
  const RoadGraph g = build(options);
  SegmentId far = 0;
  for (const auto& [link, id] : g.lane_by_link) far = std::max(far, id);
  const auto expected = plan_route(g, lane_of(g, 0), 0, far, false);
  ASSERT_TRUE(expected);
  std::vector<std::thread> threads;
  std::vector<int> same(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) same[t] += plan_route(g, lane_of(g, 0), 0, far, false) == expected;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(same, std::vector<int>(4, 20));
}

TEST(RouteLength, SumsAndSkipsSegmentLengths) {
  const RoadGraph g = build(test::t_junction());
  const SegmentId lane = lane_of(g, 0);
  const SegmentId connector = g.segments[lane].next.front();
  const std::vector<SegmentId> route = {lane, connector, g.segments[connector].next.front()};
  const float total = g.segments[route[0]].length + g.segments[route[1]].length + g.segments[route[2]].length;
  EXPECT_FLOAT_EQ(route_length(g, route), total);
  EXPECT_EQ(route_length(g, {}), 0.0f);

  RouteCursor cursor{route, 0};
  float running = 1;
  EXPECT_EQ(route_skip(g, cursor, 2, running), 0u);
  EXPECT_FLOAT_EQ(running, 1 + g.segments[route[0]].length + g.segments[route[1]].length);
  EXPECT_EQ(route_skip(g, cursor, 5, running), 4u);
  EXPECT_FLOAT_EQ(running, 1 + total);
  EXPECT_EQ(cursor.next, 3u);
}

}  // namespace
}  // namespace brenvik::game::traffic
