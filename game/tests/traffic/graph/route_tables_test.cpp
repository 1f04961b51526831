#include "brenvik/game/traffic/graph/route_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "networks.hpp"

namespace brenvik::game::traffic {
namespace {

using test::build;

// A graph made by hand: segment i runs 10 m north from (10 i, 0, 0) and leads to next[i].
RoadGraph hand_graph(const std::vector<std::vector<SegmentId>>& next, const std::vector<SegmentId>& restricted = {}) {
  RoadGraph g;
  for (std::size_t i = 0; i < next.size(); ++i) {
    RoadSegment s;
    const float x = 10.0f * static_cast<float>(i);
    s.points = {{x, 0, 0}, {x, 0, 10}};
    s.lengths = {0, 10};
    s.length = 10;
    s.next = next[i];
    s.restricted = std::ranges::count(restricted, static_cast<SegmentId>(i)) > 0;
    g.segments.push_back(std::move(s));
  }
  pack_polylines(g);
  return g;
}

// The search as it runs without the route tables: straight-line estimates, every segment of a
// small graph searched before it answers that there is no route.
RouteSearch plain_search(const RoadGraph& g, SegmentId from, float s, SegmentId to, bool allow_restricted) {
  RoadGraph plain = g;
  plain.route_tables.reset();
  return plan_route_search(plain, from, s, to, allow_restricted);
}

// The cost the search adds up, in the search's order and precision: the rest of the first
// segment, then each segment entered but the last.
double route_cost(const RoadGraph& g, const std::vector<SegmentId>& route, float s) {
  if (route.size() < 2) return 0;
  double cost = static_cast<double>(g.segments[route.front()].length) - s;
  for (std::size_t i = 1; i + 1 < route.size(); ++i) cost += g.segments[route[i]].length;
  return cost;
}

void expect_chain(const RoadGraph& g, const std::vector<SegmentId>& route, SegmentId from, SegmentId to,
                  bool allow_restricted) {
  ASSERT_EQ(route.front(), from);
  ASSERT_EQ(route.back(), to);
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    ASSERT_EQ(std::ranges::count(g.segments[route[i]].next, route[i + 1]), 1) << i;
    ASSERT_TRUE(allow_restricted || !g.segments[route[i + 1]].restricted) << i;
  }
}

// Where the plain search finds a route, the tables find one of the same cost to the bit (of
// routes of equal cost either may come out), in no more expansions. Where the plain search ran
// out of segments, there is no route. Returns whether the plain search found one.
bool expect_same_answer(const RoadGraph& g, SegmentId from, float s, SegmentId to, bool allow_restricted) {
  const RouteSearch plain = plain_search(g, from, s, to, allow_restricted);
  const RouteSearch fast = plan_route_search(g, from, s, to, allow_restricted);
  if (!plain.route) {
    if (plain.expansions < plan_route_expansion_cap) {
      EXPECT_FALSE(fast.route) << from << " -> " << to;
    }
    if (fast.route) {
      expect_chain(g, *fast.route, from, to, allow_restricted);
    } else {
      EXPECT_FALSE(route_reachable(*g.route_tables, from, to, allow_restricted)) << from << " -> " << to;
    }
    return false;
  }
  EXPECT_TRUE(fast.route) << from << " -> " << to;
  if (!fast.route) return true;
  expect_chain(g, *fast.route, from, to, allow_restricted);
  EXPECT_EQ(route_cost(g, *fast.route, s), route_cost(g, *plain.route, s)) << from << " -> " << to;
  EXPECT_LE(fast.expansions, plain.expansions) << from << " -> " << to;
  return true;
}

TEST(RouteTables, PartsAnswerWhetherATargetCanBeReached) {
  // 0 -> 1 -> 2 -> 0 is a loop that leaves by 3 for the dead end 4 and, through the restricted
  // 6, for 7, which leads back to 3; 5 leads into the loop and nothing leads to it.
  const RoadGraph g = hand_graph({{1}, {2}, {0, 3}, {4, 6}, {}, {0}, {7}, {3}}, {6});
  ASSERT_TRUE(g.route_tables);
  const RouteTables& t = *g.route_tables;
  struct Case {
    SegmentId from, to;
    bool allow, reachable;
  };
  const Case cases[] = {
      {0, 2, false, true},  {2, 0, false, true},  {0, 4, false, true}, {4, 0, false, false}, {5, 4, false, true},
      {0, 5, false, false}, {3, 7, true, true},   {3, 7, false, false}, {6, 4, false, true}, {7, 4, false, true},
      {3, 6, false, false}, {4, 4, false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(route_reachable(t, c.from, c.to, c.allow), c.reachable) << c.from << " -> " << c.to;
  // Parts come after those they lead to.
  EXPECT_EQ(t.every.of_segment[0], t.every.of_segment[2]);
  EXPECT_EQ(t.every.of_segment[3], t.every.of_segment[7]);
  EXPECT_NE(t.open.of_segment[3], t.open.of_segment[7]);
  EXPECT_GT(t.every.of_segment[5], t.every.of_segment[0]);
  EXPECT_GT(t.every.of_segment[0], t.every.of_segment[3]);
  EXPECT_GT(t.every.of_segment[3], t.every.of_segment[4]);
  // Every pair, both ways of passage, agrees with the plain search, which searches the whole
  // graph; an unreachable target is answered without expanding a segment.
  for (SegmentId from = 0; from < g.segments.size(); ++from)
    for (SegmentId to = 0; to < g.segments.size(); ++to)
      for (const bool allow : {false, true}) {
        const RouteSearch plain = plain_search(g, from, 0, to, allow);
        EXPECT_EQ(route_reachable(t, from, to, allow), plain.route.has_value()) << from << " -> " << to;
        const RouteSearch fast = plan_route_search(g, from, 0, to, allow);
        EXPECT_EQ(fast.route, plain.route) << from << " -> " << to;
        if (!fast.route) {
          EXPECT_EQ(fast.expansions, 0u) << from << " -> " << to;
        }
      }
}

TEST(RouteTables, LandmarkDistancesAreRoadDistances) {
  const RoadGraph g = build(testkit::world::sample_city_streets());
  const RouteTables& t = *g.route_tables;
  ASSERT_EQ(t.segment_count, g.segments.size());
  ASSERT_FALSE(t.landmarks.empty());
  constexpr std::uint32_t k_count = route_landmark_count;
  for (std::uint32_t k = 0; k < t.landmarks.size(); ++k) {
    const SegmentId landmark = t.landmarks[k];
    EXPECT_EQ(t.landmark_distances[landmark * 2 * k_count + k], 0.0f);
    EXPECT_EQ(t.landmark_distances[landmark * 2 * k_count + k_count + k], 0.0f);
    for (SegmentId id = 0; id < g.segments.size(); ++id) {
      if (id == landmark) continue;
      // The plain search's cost from the landmark's end adds every segment but the last; both
      // sum without rounding.
      const auto there = plain_search(g, landmark, g.segments[landmark].length, id, true);
      const double from = t.landmark_distances[id * 2 * k_count + k];
      if (there.route) {
        EXPECT_EQ(from, route_cost(g, *there.route, g.segments[landmark].length) + g.segments[id].length);
      } else {
        EXPECT_TRUE(std::isinf(from));
      }
      const auto back = plain_search(g, id, g.segments[id].length, landmark, true);
      const double to = t.landmark_distances[id * 2 * k_count + k_count + k];
      if (back.route) {
        EXPECT_EQ(to, route_cost(g, *back.route, g.segments[id].length) + g.segments[landmark].length);
      } else {
        EXPECT_TRUE(std::isinf(to));
      }
    }
  }
  for (std::uint32_t k = static_cast<std::uint32_t>(t.landmarks.size()); k < k_count; ++k)
    EXPECT_TRUE(std::isinf(t.landmark_distances[k]));
}

TEST(PlanRoute, TablesFindRoutesAsShortAsThePlainSearchInTheSampleCity) {
  const RoadGraph g = build(testkit::world::sample_city_streets());
  for (SegmentId from = 0; from < g.segments.size(); ++from)
    for (SegmentId to = 0; to < g.segments.size(); ++to)
      for (const bool allow : {false, true}) expect_same_answer(g, from, 2.5f, to, allow);
}

// Two ways from segment 0 to segment 5, each a first segment then one that runs straight north
// to the target: 0 -> 1 -> 3 -> 5 and 0 -> 2 -> 4 -> 5. The straight line from the end of a first
// segment is then the whole rest of its way, and any pull towards the target that an estimate
// added would favour the way whose straight part is shorter. With `back`, the target leads back
// to segment 0, so that all six make one part and the landmarks bound the rest of each way.
RoadGraph two_ways(float a_first, float a_straight, float b_first, float b_straight, bool back = false) {
  const float ends = std::max(a_first + a_straight, b_first + b_straight);
  const auto segment = [](Vec3 from, Vec3 to, float length, std::vector<SegmentId> next) {
    RoadSegment s;
    s.points = {from, to};
    s.lengths = {0, length};
    s.length = length;
    s.next = std::move(next);
    return s;
  };
  RoadGraph g;
  const Vec3 start{0, 0, 1}, target{0, 0, 1 + ends};
  g.segments.push_back(segment({0, 0, 0}, start, 1, {1, 2}));
  g.segments.push_back(segment(start, target - Vec3{0, 0, a_straight}, a_first, {3}));
  g.segments.push_back(segment(start, target - Vec3{0, 0, b_straight}, b_first, {4}));
  g.segments.push_back(segment(target - Vec3{0, 0, a_straight}, target, a_straight, {5}));
  g.segments.push_back(segment(target - Vec3{0, 0, b_straight}, target, b_straight, {5}));
  g.segments.push_back(segment(target, target + Vec3{0, 0, 10}, 10, {}));
  if (back) g.segments[5].next = {0};
  pack_polylines(g);
  return g;
}

TEST(PlanRoute, TablesFindTheShortestOfTwoNearlyEqualWays) {
  struct Case {
    float a_first, a_straight, b_first, b_straight, s;
    int way;  // 1 or 2: the first segment of the shorter way; 0 when both are as long
  };
  const Case cases[] = {
      {10, 100, 100.0001f, 10, 0, 1},  // the way with the long straight part, by a tenth of a millimetre
      {100.0001f, 10, 10, 100, 0, 2},
      {10, 100, 100, 10, 0.5f, 0},     // as long to the bit
      {10, 3000, 3000.002f, 10, 0, 1},
      {30, 3000, 3000, 30.0001f, 0.25f, 1},
      {10, 100.0001f, 100, 10, 0, 2},  // the way with the short straight part
  };
  for (const Case& c : cases) {
    const RoadGraph g = two_ways(c.a_first, c.a_straight, c.b_first, c.b_straight);
    ASSERT_TRUE(g.route_tables);
    const RouteSearch plain = plain_search(g, 0, c.s, 5, false);
    const RouteSearch fast = plan_route_search(g, 0, c.s, 5, false);
    ASSERT_TRUE(plain.route && fast.route) << c.a_first;
    EXPECT_EQ(route_cost(g, *fast.route, c.s), route_cost(g, *plain.route, c.s)) << c.a_first;
    if (c.way != 0) {
      EXPECT_EQ((*fast.route)[1], static_cast<SegmentId>(c.way)) << c.a_first;
      EXPECT_EQ((*plain.route)[1], static_cast<SegmentId>(c.way)) << c.a_first;
    }
  }
}

TEST(PlanRoute, OfEquallyShortWaysTheTablesFollowTheOneWhoseCostGrowsFirst) {
  // Lengths and starts that are whole multiples of a power of two sum exactly, so both ways have
  // the same priority all along, and of equal priorities the larger cost comes out first: the
  // way with the longer first part is followed to the target before the other is expanded. A
  // start 2^-45 m along leaves too fine a grain for exact sums: the search then gives away a
  // rounding margin, expands both ways and may take either, of the same cost.
  struct Case {
    float a_first, a_straight, b_first, b_straight, s;
    int way;  // the first segment of the way taken; 0 when either may be
    std::uint32_t expansions;  // 0, then the segments of the way taken before the target; all 5 with the margin
  };
  const Case cases[] = {
      {10, 100, 100, 10, 0, 2, 3},
      {100, 10, 10, 100, 0, 1, 3},
      {10, 100, 100, 10, 0.5f, 2, 3},
      {30, 3000, 3000, 30, 0.25f, 2, 3},
      {2000.125f, 0.5f, 0.5f, 2000.125f, 0.75f, 1, 3},
      {10, 100, 100, 10, 0x1p-45f, 0, 5},
  };
  for (const Case& c : cases) {
    const RoadGraph g = two_ways(c.a_first, c.a_straight, c.b_first, c.b_straight, true);
    ASSERT_TRUE(g.route_tables);
    ASSERT_FALSE(g.route_tables->landmarks.empty());
    const RouteSearch plain = plain_search(g, 0, c.s, 5, false);
    const RouteSearch fast = plan_route_search(g, 0, c.s, 5, false);
    ASSERT_TRUE(plain.route && fast.route) << c.a_first;
    expect_chain(g, *fast.route, 0, 5, false);
    EXPECT_EQ(route_cost(g, *fast.route, c.s), route_cost(g, *plain.route, c.s)) << c.a_first;
    if (c.way != 0) {
      EXPECT_EQ((*fast.route)[1], static_cast<SegmentId>(c.way)) << c.a_first;
    }
    EXPECT_EQ(fast.expansions, c.expansions) << c.a_first;
  }
}

TEST(PlanRoute, TablesFindRoutesAsShortAsThePlainSearchOnASeededRun) {
  // The generated city, and one lane more that no segment leads to and that leads nowhere.
  RoadGraph g = build(testkit::world::generated_city_streets());
  RoadSegment lonely = g.segments[test::lane_of(g, 0)];
  lonely.next.clear();
  lonely.cycle_exits.clear();
  g.segments.push_back(lonely);
  pack_polylines(g);
  const auto unreachable = static_cast<SegmentId>(g.segments.size() - 1);
  std::mt19937 rng(1337);
  std::uniform_int_distribution<SegmentId> any(0, unreachable);
  int found = 0, none = 0;
  for (int i = 0; i < 240; ++i) {
    const SegmentId from = any(rng), to = i % 40 == 0 ? unreachable : any(rng);
    const bool allow = i % 2 == 1;
    if (expect_same_answer(g, from, 0, to, allow)) ++found;
    else ++none;
  }
  EXPECT_GT(found, 180);
  EXPECT_GE(none, 6);
  // Corner to corner, beyond the plain search's cap, within it with the tables.
  const SegmentId first = test::lane_of(g, 0);
  SegmentId corner = 0;
  for (const auto& [link, id] : g.lane_by_link) corner = std::max(corner, id);
  const RouteSearch across = plan_route_search(g, first, 0, corner, false);
  ASSERT_TRUE(across.route);
  expect_chain(g, *across.route, first, corner, false);
  EXPECT_LT(across.expansions, plan_route_expansion_cap);
}

TEST(PlanRoute, TheCapEndsASearchWithTheTables) {
  // A chain longer than the cap: the target lies beyond it whatever the estimate.
  const std::size_t n = plan_route_expansion_cap + 5;
  std::vector<std::vector<SegmentId>> next(n);
  for (std::size_t i = 0; i + 1 < n; ++i) next[i] = {static_cast<SegmentId>(i + 1)};
  const RoadGraph g = hand_graph(next);
  const RouteSearch capped = plan_route_search(g, 0, 0, static_cast<SegmentId>(n - 1), false);
  EXPECT_FALSE(capped.route);
  EXPECT_EQ(capped.expansions, plan_route_expansion_cap);
  const RouteSearch within = plan_route_search(g, 0, 0, static_cast<SegmentId>(n - 7), false);
  ASSERT_TRUE(within.route);
  EXPECT_EQ(within.route->size(), n - 6);
}

TEST(PlanRoute, TablesForAnotherSegmentCountAreNotUsed) {
  RoadGraph g = hand_graph({{1}, {}});
  // A segment added after the tables were made, reached from 1: the plain search finds it.
  RoadSegment extra = g.segments[1];
  g.segments.push_back(extra);
  g.segments[1].next = {2};
  EXPECT_EQ(plan_route(g, 0, 0, 2, false), (std::vector<SegmentId>{0, 1, 2}));
  pack_polylines(g);
  EXPECT_EQ(g.route_tables->segment_count, 3u);
  EXPECT_EQ(plan_route(g, 0, 0, 2, false), (std::vector<SegmentId>{0, 1, 2}));
}

TEST(RouteTables, LengthGrainIsTheLowestBitOfEveryLength) {
  struct Case {
    double x;
    int exponent;
  };
  const Case cases[] = {
      {1.0, 0},
      {0.75, -2},
      {3.0, 0},
      {10.0, 1},
      {-0.5, -1},
      {5 * 0x1p-28, -28},
      {0x1p-1074, -1074},  // the smallest subnormal
      {0x1.8p+1000, 999},
      {0.0, std::numeric_limits<int>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<int>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(lowest_bit_exponent(c.x), c.exponent) << c.x;
  // Lengths of 10 m are multiples of 2 m; one of 2.25 m brings the grain down to a quarter.
  RoadGraph g = hand_graph({{1}, {}});
  EXPECT_EQ(g.route_tables->length_grain, 1);
  g.segments[1].length = 2.25f;
  g.segments[1].lengths = {0, 2.25f};
  pack_polylines(g);
  EXPECT_EQ(g.route_tables->length_grain, -2);
}

TEST(RouteTables, ALinkOutOfRangeLeavesNoTables) {
  RoadGraph g = hand_graph({{1}, {}});
  g.segments[1].next = {7};
  pack_polylines(g);
  EXPECT_FALSE(g.route_tables);
}

}  // namespace
}  // namespace brenvik::game::traffic
