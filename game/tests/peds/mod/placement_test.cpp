/*
 * Tests the geometry that keeps pedestrians on footways: finding lanes near a point, placing and
 * moving a pedestrian along a lane, steering and turning, applying commands, and choosing the turn
 * at a lane's end. Most tests set a Ped's fields by hand, call one operation and read the fields
 * back, so later checks in a test often start from what earlier calls left. The turn tests extend
 * the one-lane graph with two more lanes and compare random draws with a replayed generator.
 */
#include "brenvik/game/peds/mod/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "peds_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

TEST(FootwayQueries, NearestLaneTakesTheLowerIndexOnTiesAndWeighsHeight) {
  const auto graph = two_lanes();
  const auto tie = nearest_footway_lane(*graph, {50, 0, 5}, 6);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->lane, 0u);
  EXPECT_NEAR(tie->score, 5, 1e-4);
  const auto nearer = nearest_footway_lane(*graph, {50, 0, 6}, 6);
  ASSERT_TRUE(nearer);
  EXPECT_EQ(nearer->lane, 1u);
  EXPECT_NEAR(nearer->s, 50, 1e-3);
  // 1 m beside lane 0 and 3 m above it: score 2.5, too far for r = 2.
  EXPECT_FALSE(nearest_footway_lane(*graph, {50, 3, -1}, 2));
  // The radius is inclusive: a score of exactly 2.5 still counts. Height weighs half, 1 + 3 * 0.5
  // = 2.5.
  EXPECT_TRUE(nearest_footway_lane(*graph, {50, 3, -1}, 2.5f));
  EXPECT_FALSE(nearest_footway_lane(FootwayGraph{}, {0, 0, 0}, 100));
}

TEST(FootwayQueries, CellsNearWalkXThenZAndAHugeRadiusCostsTheGraph) {
  const auto graph = two_lanes();
  std::vector<LanePointRef> small, huge;
  footway_cells_near(*graph, {50, 0, 5}, 30, small);
  // A radius this large can't be walked cell by cell over its square, so the search has to be
  // bounded by the cells the graph holds. The count below shows that no reference is lost or
  // listed twice.
  footway_cells_near(*graph, {50, 0, 5}, 1e30f, huge);
  EXPECT_FALSE(small.empty());
  std::size_t all = 0;
  for (const auto& [cell, refs] : graph->cells) all += refs.size();
  EXPECT_EQ(huge.size(), all);
  std::vector<LanePointRef> none;
  footway_cells_near(*graph, {50, 0, 5}, -1, none);
  EXPECT_TRUE(none.empty());
}

TEST(Placement, PlaceAdvanceAndSnap) {
  const auto graph = one_lane();
  Ped p;
  // Each argument is brought into range: 120 is cut to the lane's length and the lateral 3 to 1.1.
  // The lateral offset belongs to the lane and doesn't flip with the walking direction, so z is
  // +1.1 even with dir -1.
  place_on_lane(p, *graph, 0, 120, -1, 3);
  EXPECT_EQ(p.lane, 0u);
  EXPECT_FLOAT_EQ(p.s, graph->lanes[0].length);
  EXPECT_EQ(p.dir, -1.0f);
  EXPECT_FLOAT_EQ(p.lat, 1.1f);
  EXPECT_NEAR(p.pos.z, 1.1f, 1e-4);
  EXPECT_NEAR(p.heading, -std::numbers::pi_v<float> / 2, 1e-5);
  // A NaN direction counts as forward.
  place_on_lane(p, *graph, 0, 10, std::numeric_limits<float>::quiet_NaN(), 0);
  EXPECT_EQ(p.dir, 1.0f);
  EXPECT_FALSE(advance_on_lane(p, *graph, {5, 0, 0}));
  EXPECT_NEAR(p.s, 15, 1e-3);
  EXPECT_TRUE(advance_on_lane(p, *graph, {500, 0, 0}));
  EXPECT_FLOAT_EQ(p.s, graph->lanes[0].length);
  // The lane is 300 m away, past the 10 m limit. A failed snap clears the lane but leaves the
  // position alone.
  p.pos = {40, 0, 300};
  p.heading = std::numbers::pi_v<float>;
  EXPECT_FALSE(snap_to_footway(p, *graph, 10));
  EXPECT_FALSE(p.lane);
  EXPECT_EQ(p.pos, (Vec3{40, 0, 300}));
  // Now the lane is 2 m away. The direction comes from the heading, here along -x, and the lateral
  // -2 is cut to -1.1, while home_lat keeps its own value.
  p.pos = {40, 0, -2};
  p.heading = -std::numbers::pi_v<float> / 2;
  p.home_lat = 0.3f;
  ASSERT_TRUE(snap_to_footway(p, *graph, 10));
  EXPECT_NEAR(p.s, 40, 1e-3);
  EXPECT_EQ(p.dir, -1.0f);
  EXPECT_NEAR(p.lat, -1.1f, 1e-6);
  EXPECT_EQ(p.home_lat, 0.3f);
  Ped off;
  EXPECT_FALSE(advance_on_lane(off, *graph, {1000, 0, 0}));
  EXPECT_EQ(off.s, 0);
}

TEST(Placement, TurnTowardHeadingTakesTheShortWayAtItsRate) {
  Ped p;
  p.state_time = 1;
  p.heading = std::numbers::pi_v<float> - 0.1f;
  // The short way is 0.2 rad across the wrap at pi. A whole second allows far more than that, so
  // the turn must stop at the target without overshooting.
  turn_toward_heading(p, -std::numbers::pi_v<float> + 0.1f, 1);
  EXPECT_NEAR(p.heading, -std::numbers::pi_v<float> + 0.1f, 1e-5);
  p.heading = 0;
  turn_toward_heading(p, 3, 0.1f);
  // The rate is 4 pi per second: 0.1 s gives 0.4 pi, about 1.26 rad, short of the 3 rad asked for.
  EXPECT_NEAR(p.heading, 0.4f * std::numbers::pi_v<float>, 1e-5);
  p.state_time = 0.1f;  // halved in a fresh activity
  p.heading = 0;
  turn_toward_heading(p, 3, 0.1f);
  EXPECT_NEAR(p.heading, 0.2f * std::numbers::pi_v<float>, 1e-5);
}

TEST(Placement, SteerLimitsTheAccelerationAndEasesOntoTheLaneHeight) {
  const auto graph = one_lane();
  Ped p;
  place_on_lane(p, *graph, 0, 10, 1, 0);
  p.pos.y = 1;
  // From rest, 0.1 s at 8 m/s² gives 0.8 m/s, and the move uses this new speed: 0.8 * 0.1 = 0.08
  // m. The wanted vertical speed is dropped; height instead decays toward the lane by exp(-12 *
  // 0.1).
  const Vec3 moved = steer_ped(p, {10, 5, 0}, 0.1f, *graph);
  EXPECT_NEAR(p.vel.x, 0.8f, 1e-5);
  EXPECT_EQ(p.vel.y, 0);
  EXPECT_NEAR(moved.x, 0.08f, 1e-6);
  EXPECT_NEAR(p.walked, 0.08f, 1e-6);
  EXPECT_NEAR(p.pos.y, std::exp(-1.2f), 1e-5);
}

TEST(Placement, CommandsSetTheirActivities) {
  const auto graph = one_lane();
  Ped p;
  p.pos = {30, 0, 4};
  p.timidity = 0.92f;
  p.waypoint = Vec3{};
  p.state_time = 3;
  apply_ped_command(p, ped_commands::Flee{{1, 2, 3}}, *graph);
  EXPECT_EQ(p.lane, 0u);  // snapped within 15 m
  EXPECT_FLOAT_EQ(p.fear, 30 * 0.92f);
  EXPECT_EQ(p.state, PedActivity(activity::Flee{{1, 2, 3}}));
  EXPECT_FALSE(p.waypoint);
  EXPECT_EQ(p.state_time, 0);
  apply_ped_command(p, ped_commands::OutOfCar{CarId{4}, 9, 2.5f, {5, 0, 5}, true, true}, *graph);
  EXPECT_FALSE(p.lane);
  EXPECT_EQ(p.ground, 2.5f);
  EXPECT_EQ(p.vitals.health, 0);
  const auto& out = std::get<activity::OutOfCar>(p.state);
  EXPECT_EQ(out.motion, (ClipMotion{9, 0, 2.5f, true, CarId{4}, false}));
  EXPECT_TRUE(out.corpse);
}

TEST(Placement, RemapFailsWhenTheActivityLaneIsLost) {
  Ped p;
  p.lane = 2;
  p.state = activity::Cross{{}, {}, Turn{5, 1, true, 8, {}}, cross_pace::Walk{}};
  const LaneRemap keep_two = [](std::uint32_t l) -> std::optional<std::uint32_t> {
    if (l == 2) return 7;
    return std::nullopt;
  };
  // The lane of the turn being crossed, 5, has no new number, so the remap fails. The pedestrian's
  // own lane has already become 7 by then, so a failure doesn't leave the record unchanged.
  EXPECT_FALSE(ped_remap_ids(p, keep_two));
  EXPECT_EQ(p.lane, 7u);
  p.lane = 2;
  p.state = activity::Walk{};
  EXPECT_TRUE(ped_remap_ids(p, keep_two));
  EXPECT_EQ(p.lane, 7u);
}

// A lane end with one plain turn and one crossing to choose from.
FootwayGraph fork() {
  FootwayGraph g = *one_lane();
  PavementLane plain = g.lanes[0], crossing = g.lanes[0];
  for (auto& p : plain.points) p = {100 + p.x * 0.5f, 0, p.x * 0.0f + 0.0f};
  for (auto& p : crossing.points) p = {100, 0, 10 + p.x * 0.5f};
  g.lanes.push_back(plain);     // 1: straight on along +x
  g.lanes.push_back(crossing);  // 2: across, along +z starting 10 m aside
  // The crossing is listed first, so a walker that simply took the first turn would fail the
  // odd-id test.
  g.lanes[0].end_turns = {Turn{2, 1, true, 10, {}}, Turn{1, 1, false, 0, {}}};
  return g;
}

TEST(ChooseTurn, OddIdsTakeThePlainTurnWithoutDrawing) {
  const FootwayGraph g = fork();
  Ped p;
  place_on_lane(p, g, 0, 100, 1, 0);
  p.id = PedId{3};
  core::XorShift64Star rng = core::XorShift64Star::seeded(48879);
  const auto before = rng.state;
  const auto t = choose_turn(p, g, rng, std::nullopt, nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->to, 1u);
  EXPECT_EQ(rng.state, before);
  // Excluding the plain turn leaves the crossing; nothing left gives none.
  const auto only = choose_turn(p, g, rng, std::nullopt, [](const Turn& u) { return !u.crossing; });
  ASSERT_TRUE(only);
  EXPECT_EQ(only->to, 2u);
  EXPECT_FALSE(choose_turn(p, g, rng, std::nullopt, [](const Turn&) { return true; }));
  // With an away-from point a single candidate needs no test.
  const auto away = choose_turn(p, g, rng, Vec3{200, 0, 0}, [](const Turn& u) { return !u.crossing; });
  EXPECT_EQ(away->to, 2u);
  // Two candidates: the one whose look-ahead lies farther from the point.
  EXPECT_EQ(choose_turn(p, g, rng, Vec3{100, 0, 40}, nullptr)->to, 1u);
  // Even at their entries the crossing is slightly farther from this point, about 60.8 m against
  // 60 m, and looking ahead widens the gap.
  EXPECT_EQ(choose_turn(p, g, rng, Vec3{160, 0, 0}, nullptr)->to, 2u);
}

// A crossing straight ahead (entry 10 m on along +x) and a plain turn 10 m to the right,
// running away along -z.
FootwayGraph ahead_and_right() {
  FootwayGraph g = *one_lane();
  PavementLane crossing = g.lanes[0], plain = g.lanes[0];
  for (auto& p : crossing.points) p = {110 + p.x * 0.5f, 0, 0};
  for (auto& p : plain.points) p = {100, 0, -10 - p.x * 0.5f};
  g.lanes.push_back(crossing);  // 1
  g.lanes.push_back(plain);     // 2
  g.lanes[0].end_turns = {Turn{1, 1, true, 10, {}}, Turn{2, 1, false, 0, {}}};
  return g;
}

TEST(ChooseTurn, EvenIdsDrawTwiceAndTakeTheTurnTheirDirectionPointsAt) {
  const FootwayGraph g = ahead_and_right();
  Ped p;
  place_on_lane(p, g, 0, 100, 1, 0);
  p.id = PedId{4};
  bool crossed = false, turned = false;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    core::XorShift64Star rng = core::XorShift64Star::seeded(seed);
    core::XorShift64Star replay = rng;
    // The replay must draw in the same order, quarter turns first and then the chance. Both are
    // drawn even when f < 0.5 leaves k unused, so the generator moves on equally for either
    // outcome.
    const std::uint64_t k = replay.next() & 3;
    const float f = replay.uniform();
    const auto t = choose_turn(p, g, rng, std::nullopt, nullptr);
    EXPECT_EQ(rng.state, replay.state);
    ASSERT_TRUE(t);
    // Unturned (or turned by 0) the direction points at the crossing's entry; turned right it
    // points down the plain turn; turned back or left nothing passes and the plain turn is taken.
    const std::uint32_t expected = f < 0.5f || k == 0 ? 1u : 2u;
    EXPECT_EQ(t->to, expected) << "seed " << seed;
    (expected == 1 ? crossed : turned) = true;
  }
  EXPECT_TRUE(crossed && turned);
}

TEST(TurnBlocked, ClosedLanesAndCutCrossings) {
  const FootwayGraph g = ahead_and_right();
  const auto open = testkit::sim::flat_floor();
  // The crossing runs from x = 100 to its entry at x = 110, so a wall at 105 cuts it. The plain
  // turn stays at x = 100 and is stopped only by closing its lane, 2.
  const auto walled = testkit::sim::wall(105);
  const Turn crossing{1, 1, true, 10, {}}, plain{2, 1, false, 0, {}};
  const Vec3 at{100, 0, 0};
  EXPECT_FALSE(turn_blocked({}, g, open, at, crossing));
  EXPECT_TRUE(turn_blocked({}, g, walled, at, crossing));
  EXPECT_FALSE(turn_blocked({}, g, walled, at, plain));
  EXPECT_TRUE(turn_blocked({2}, g, open, at, plain));
}

}  // namespace
}  // namespace brenvik::game
