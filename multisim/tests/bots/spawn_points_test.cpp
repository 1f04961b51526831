/*
 * Checks which lane starts are handed to bots as spawn points, both by the picker, which is
 * limited to a radius about a centre, and by the spread, which has no centre. The first tests
 * build small graphs by hand and compare the whole result, order included, with the expected
 * segment numbers. The last one takes its graph from the sample disc, where no list is known
 * beforehand, so it checks each returned start against the rules instead.
 */
#include "brenvik/multisim/bots/spawn_points.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/multisim/bots/bot_roads.hpp"
#include "bots/sample_discs.hpp"

namespace brenvik::multisim {
namespace {

using game::Vec3;
using game::traffic::Connector;
using game::traffic::CycleConnector;
using game::traffic::CyclePath;
using game::traffic::Lane;
using game::traffic::RoadGraph;
using game::traffic::RoadSegment;
using game::traffic::SegmentKind;
using Spawns = std::vector<BotSpawn>;

// An ordered comparison with NaN is false, so a NaN limit or length has to end in the lane being
// refused.
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

// A straight segment from `start` along +x.
RoadSegment segment(SegmentKind kind, Vec3 start, float length) {
  // A NaN length spoils the end point and the length but leaves the start valid, so such a lane
  // can only be refused for its length.
  RoadSegment s;
  s.kind = kind;
  s.points = {start, {start.x + length, start.y, start.z}};
  s.lengths = {0, length};
  s.length = length;
  return s;
}
// The default of 30 m is well above the 10 m minimum, so cases about other rules don't depend on
// length.
RoadSegment lane(Vec3 start, float length = 30) { return segment(Lane{}, start, length); }

// A segment's place in the vector is the number that the expected lists refer to.
RoadGraph graph_of(std::vector<RoadSegment> segments) {
  RoadGraph g;
  g.segments = std::move(segments);
  return g;
}

// Spawns are expected at the very start of their lanes, hence distance 0 for each.
Spawns at(std::vector<std::uint32_t> segments) {
  Spawns out;
  for (const auto s : segments) out.push_back({s, 0.0f});
  return out;
}

// Runs the picker about the centre 0, 0. Lanes are considered in graph order and a start is
// compared only with starts already taken: with lanes at 0, 20 and 40 m, the second is not more
// than 20 m from the first and is left out, so the third is measured against the first alone and
// is taken.
TEST(BotSpawnPoints, PickerCases) {
  struct Case {
    std::string name;
    std::vector<RoadSegment> segments;
    std::uint64_t count;
    Spawns expected;
    float radius = 400;
    float spacing = 20;
  };
  // The limits differ in kind: a start must be more than the spacing from the others but may lie
  // exactly on the radius, as (-240, 320) does at 400 m. The negative values guard against
  // comparing bare squares: -400 squared would admit the start at 300 m, and -20 squared would
  // drop the one at 10 m.
  const std::vector<Case> cases = {
      {"starts exactly 20 m apart: only the first; a start 20 m past the one left out is taken",
       {lane({0, 0, 0}), lane({20, 0, 0}), lane({40, 0, 0})}, 10, at({0, 2})},
      {"just over the spacing is taken", {lane({0, 0, 0}), lane({20.01f, 0, 0})}, 10, at({0, 1})},
      {"height is ignored: 15 m apart on the ground, 50 m above", {lane({0, 0, 0}), lane({0, 50, 15})}, 10, at({0})},
      {"a lane of exactly 10 m qualifies, a shorter one does not",
       {lane({0, 0, 0}, 9.999f), lane({100, 0, 0}, 10)}, 10, at({1})},
      {"only ordinary lanes",
       {segment(Connector{}, {0, 0, 0}, 30), segment(CyclePath{}, {0, 0, 100}, 30),
        segment(CycleConnector{}, {0, 0, 200}, 30), lane({0, 0, 300})},
       10, at({3})},
      {"a NaN length is passed over", {lane({0, 0, 0}, not_a_number), lane({50, 0, 0})}, 10, at({1})},
      {"fewer lanes than bots: the list is shorter", {lane({0, 0, 0}), lane({100, 0, 0}), lane({200, 0, 0})}, 10,
       at({0, 1, 2})},
      {"the count is reached: the later lanes are not read", {lane({0, 0, 0}), lane({100, 0, 0}), lane({200, 0, 0})},
       2, at({0, 1})},
      {"no bots", {lane({0, 0, 0})}, 0, {}},
      {"no lanes, no bots", {}, 5, {}},
      {"a start exactly at the radius is taken, one beyond it is not",
       {lane({400, 0, 0}), lane({0, 0, 400.01f}), lane({-240, 0, 320})}, 10, at({0, 2})},
      {"a NaN radius reaches no lane", {lane({0, 0, 0})}, 10, {}, not_a_number},
      {"a negative radius reaches no lane, not even one at the centre", {lane({0, 0, 0}), lane({300, 0, 0})}, 10, {},
       -400},
      {"a negative spacing keeps no start from another, not even one in the same place",
       {lane({0, 0, 0}), lane({0, 0, 0}), lane({10, 0, 0})}, 10, at({0, 1, 2}), 400, -20},
      {"a spacing of 0 keeps apart only starts in the same place",
       {lane({0, 0, 0}), lane({0, 0, 0}), lane({0.01f, 0, 0})}, 10, at({0, 2}), 400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_bot_spawn_points(graph_of(c.segments), c.count, 0, 0, c.radius, c.spacing), c.expected);
  }
}

// Lane 1 starts on the centre and lane 2 exactly 400 m from it, while lane 0, at the origin, is
// about 1348 m away. A centre read as relative to anything else would give another list.
TEST(BotSpawnPoints, TheCentreIsInTheGraphsFrame) {
  const RoadGraph g = graph_of({lane({0, 0, 0}), lane({904, 0, -1000}), lane({1304, 0, -1000})});
  EXPECT_EQ(pick_bot_spawn_points(g, 10, 904, -1000, 400, 20), at({1, 2}));
  EXPECT_EQ(pick_bot_spawn_points(g, 10, not_a_number, 0, 400, 20), Spawns{});
}

TEST(BotSpawnPoints, SpreadHasNoCentre) {
  const RoadGraph g = graph_of({lane({0, 0, 0}), lane({150, 0, 0}), lane({150.5f, 0, 0}), lane({1e6f, 0, -1e6f}),
                                segment(Connector{}, {5000, 0, 0}, 50), lane({300.5f, 0, 0}, 10)});
  // Lane 1 is exactly 150 m from lane 0 and is left out. Lane 2, at 150.5 m, is taken, which in
  // turn rules out lane 5, exactly 150 m further on. Lane 3 is far off but no radius applies, and
  // segment 4 is a connector.
  EXPECT_EQ(spread_bot_spawn_points(g, 10, 150), at({0, 2, 3}));
  EXPECT_EQ(spread_bot_spawn_points(g, 2, 150), at({0, 2}));
  // A negative spacing keeps nothing apart: every lane start is taken, up to the count.
  EXPECT_EQ(spread_bot_spawn_points(g, 10, -150), at({0, 1, 2, 3, 5}));
}

// On the sample city, every start taken keeps the rules whatever the graph holds, and a smaller
// count takes the first of the same starts.
TEST(BotSpawnPoints, OnTheSampleCity) {
  const auto roads = build_bot_roads(test::sample_disc(), BotsAt{60, -40});
  ASSERT_TRUE(roads) << roads.error().full();
  const RoadGraph& g = *roads->graph;
  // The picker measures in the graph's frame, so the centre is asked of the roads instead of
  // passing 60, -40 straight on.
  const BotsAt centre = bot_spawn_centre(*roads, {60, -40});
  const Spawns many = pick_bot_spawn_points(g, 1000, centre.x, centre.z, 400, 20);
  // The comparison with the first three below needs at least three elements, and a fourth makes
  // the smaller count a real cut.
  ASSERT_GT(many.size(), 3u);
  std::vector<Vec3> starts;
  for (const BotSpawn& spawn : many) {
    // This has to stop the test, since the number is used as an index on the next line.
    ASSERT_LT(spawn.segment, g.segments.size());
    const RoadSegment& s = g.segments[spawn.segment];
    EXPECT_TRUE(std::holds_alternative<Lane>(s.kind)) << spawn.segment;
    EXPECT_GE(s.length, 10.0f);
    EXPECT_EQ(spawn.distance, 0.0f);
    const Vec3 p = game::traffic::segment_point_at(s, 0).point;
    EXPECT_LE(std::hypot(p.x - centre.x, p.z - centre.z), 400.0f);
    // Comparing with the starts gathered so far covers each pair once.
    for (const Vec3& q : starts) EXPECT_GT(std::hypot(p.x - q.x, p.z - q.z), 20.0f) << spawn.segment;
    starts.push_back(p);
  }
  const Spawns three = pick_bot_spawn_points(g, 3, centre.x, centre.z, 400, 20);
  EXPECT_EQ(three, Spawns(many.begin(), many.begin() + 3));

  const Spawns spread = spread_bot_spawn_points(g, 1000, 150);
  ASSERT_FALSE(spread.empty());
  // Starts 150 m apart fit far fewer times into the city than starts 20 m apart.
  EXPECT_LT(spread.size(), many.size());  // the city is 200 m across
}

}  // namespace
}  // namespace brenvik::multisim
