/*
 * Checks when a scripted NPC must stay at a point of its route, along with the route helpers that
 * decision rests on. Hand-built routes are tested for their length, their per-step tables and
 * whether they can be walked, then for when an act step may fire again. The remaining tests are
 * tables of cases: a row adjusts an NPC, a context or a mate, and step_holds or squad_holds must
 * answer true to hold or false to release. Several rows sit just either side of a limit, so a
 * shifted limit fails under that row's name.
 */
#include <cmath>
#include <functional>
#include <unordered_set>

#include <gtest/gtest.h>

#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/holds.hpp"
#include "fixture.hpp"

namespace brenvik::game {
namespace {

using namespace scripted_fixture;
namespace ss = script_step;

TEST(HandMadeRoute, FillsLengthAndOneEntryPerStep) {
  // The segments measure 5 (a 3-4-5 triangle) and 2, which gives the length 7 expected below.
  const Route r = make_route(7, {{0, 0, 0}, {3, 4, 0}, {3, 4, 2}},
                             {{ss::Exit{}, 0.5f}, {ss::Wait{2, 1}, 0.2f}, {ss::HoldWhileCalm{}, 0.9f}});
  EXPECT_EQ(r.id, 7u);
  EXPECT_FLOAT_EQ(r.length, 7.0f);
  ASSERT_EQ(r.step_reached.size(), 3u);
  ASSERT_EQ(r.step_clocks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.step_reached[i], 0);
    EXPECT_TRUE(act_may_fire(r, i, false)) << "a fresh step has never fired";
  }
  EXPECT_TRUE(route_walkable(r));
}

TEST(HandMadeRoute, MalformedRoutesAreNotWalkable) {
  // A route needs at least two finite points and a clock and a reached entry for its step. Each
  // copy below breaks one of these rules and keeps the others, so a failure points at a single
  // check.
  const Route good = straight_route(1, 10, {{ss::Exit{}, 0.5f}});
  Route one_point = good;
  one_point.points.resize(1);
  Route no_points = good;
  no_points.points.clear();
  Route short_reached = good;
  short_reached.step_reached.clear();
  Route short_clocks = good;
  short_clocks.step_clocks.clear();
  Route nan_point = good;
  nan_point.points[1].z = NAN;
  Route inf_point = good;
  inf_point.points[0].x = INFINITY;
  EXPECT_TRUE(route_walkable(good));
  for (const Route* r : {&one_point, &no_points, &short_reached, &short_clocks, &nan_point, &inf_point})
    EXPECT_FALSE(route_walkable(*r));
}

TEST(ActSteps, RepeatAfterSixSecondsOfRouteClockOnceWithout) {
  Route r = straight_route(1, 10, {{ss::Act{3, Attitude::Alerted, true}, 0.5f}});
  // With the route clock at 10, a step clock of 4.5 leaves 5.5 s, too short to repeat, while 4.0
  // leaves exactly 6 s, which is enough. The last call passes false although the step was built
  // with true, so the argument decides about repeating, not the step's own field.
  r.clock = 10;
  r.step_clocks[0] = 4.5f;
  EXPECT_FALSE(act_may_fire(r, 0, true));
  r.step_clocks[0] = 4.0f;
  EXPECT_TRUE(act_may_fire(r, 0, true));
  EXPECT_FALSE(act_may_fire(r, 0, false)) << "fired once already";
}

// One row of the table: setup changes a fresh NPC and context just before the call, player_pct is
// the target's health in percent, and holds is the expected answer.
struct HoldCase {
  const char* name;
  ScriptStep step;
  std::function<void(ArmedNpc&, ScriptContext&)> setup;
  std::uint32_t player_pct;
  bool holds;
};

TEST(StepHolds, EachConditionHoldsAndReleases) {
  const Route route = straight_route(1, 10);  // P at 0.5 is (5, 0, 0)
  const auto none = [](ArmedNpc&, ScriptContext&) {};
  // Distances are taken from the route point P, not from the NPC at the origin: a player at (5, 0,
  // 9.5) is 9.5 from P and releases a limit of 10, though it is about 10.7 from the NPC. The
  // "recently alerted" rows fit an alert clock that counts down from 30: a 30 s window still holds
  // at 0.01, while a 0 s window releases even at 30. For a clear path, mates on another route do
  // not count, even one standing on P.
  const std::vector<HoldCase> cases = {
      {"player far", ss::HoldWhilePlayerFar{10}, [](ArmedNpc&, ScriptContext& c) { c.player = {5, 0, 10.5f}; }, 100, true},
      {"player near", ss::HoldWhilePlayerFar{10}, [](ArmedNpc&, ScriptContext& c) { c.player = {5, 0, 9.5f}; }, 100, false},
      {"alerted", ss::HoldWhileAlerted{}, [](ArmedNpc& n, ScriptContext&) { n.alert_time = 0.1f; }, 100, true},
      {"not alerted", ss::HoldWhileAlerted{}, none, 100, false},
      {"calm", ss::HoldWhileCalm{}, none, 100, true},
      {"not calm", ss::HoldWhileCalm{}, [](ArmedNpc& n, ScriptContext&) { n.alert_time = 1; }, 100, false},
      {"healthy rounds first", ss::HoldWhileHealthy{50},
       [](ArmedNpc& n, ScriptContext&) {
         // 0.4999995 of 1 is 49.99995 percent, which meets the limit of 50 only when the
         // percentage is rounded before it is compared.
         n.vitals.max_health = 1;
         n.vitals.health = 0.4999995f;
       },
       100, true},
      {"unhealthy", ss::HoldWhileHealthy{50},
       [](ArmedNpc& n, ScriptContext&) {
         n.vitals.max_health = 1;
         n.vitals.health = 0.48f;
       },
       100, false},
      {"NaN health counts as 0", ss::HoldWhileHealthy{1}, [](ArmedNpc& n, ScriptContext&) { n.vitals.health = NAN; }, 100,
       false},
      {"recently alerted 30 s", ss::HoldWhileRecentlyAlerted{30}, [](ArmedNpc& n, ScriptContext&) { n.alert_time = 0.01f; },
       100, true},
      {"recently alerted 30 s ran out", ss::HoldWhileRecentlyAlerted{30}, none, 100, false},
      {"recently alerted 0 s", ss::HoldWhileRecentlyAlerted{0}, [](ArmedNpc& n, ScriptContext&) { n.alert_time = 30; },
       100, false},
      {"untargeted", ss::HoldWhileUntargeted{}, none, 100, true},
      {"targeted", ss::HoldWhileTargeted{}, [](ArmedNpc& n, ScriptContext&) { n.targeted_time = 3; }, 100, true},
      {"untargeted while targeted", ss::HoldWhileUntargeted{}, [](ArmedNpc& n, ScriptContext&) { n.targeted_time = 3; },
       100, false},
      {"target healthy without target", ss::HoldWhileTargetHealthy{10}, none, 100, false},
      {"target healthy", ss::HoldWhileTargetHealthy{50}, [](ArmedNpc& n, ScriptContext&) { n.target = true; }, 50, true},
      {"target hurt", ss::HoldWhileTargetHealthy{50}, [](ArmedNpc& n, ScriptContext&) { n.target = true; }, 49, false},
      {"path clear", ss::HoldWhilePathClear{2},
       [](ArmedNpc&, ScriptContext& c) { c.mates.push_back({.id = 9, .route_id = 2, .position = {5, 0, 0}}); }, 100, true},
      {"path mate near", ss::HoldWhilePathClear{2},
       [](ArmedNpc&, ScriptContext& c) { c.mates.push_back({.id = 9, .route_id = 1, .position = {6, 0, 0}}); }, 100, false},
      {"clear", ss::HoldWhileClear{2}, [](ArmedNpc&, ScriptContext& c) { c.others.push_back({9, {5, 0, 2.5f}}); }, 100,
       true},
      {"someone near", ss::HoldWhileClear{2}, [](ArmedNpc&, ScriptContext& c) { c.others.push_back({9, {5, 0, 1.5f}}); },
       100, false},
      {"itself is not someone", ss::HoldWhileClear{2}, [](ArmedNpc&, ScriptContext& c) { c.others.push_back({1, {5, 0, 0}}); },
       100, true},
      {"not a hold condition", ss::Wait{5, 0}, none, 100, false},
  };
  for (const HoldCase& c : cases) {
    // NPC and context are rebuilt for each row, so what one setup changes cannot reach the next.
    ArmedNpc npc = scripted_npc(1, route);
    ScriptContext context = context_for({}, {});
    c.setup(npc, context);
    EXPECT_EQ(step_holds(npc, route, c.step, 0.5f, c.player_pct, context), c.holds) << c.name;
  }
}

TEST(StepHolds, UntilSetHoldsWhileTheFlagIsNotRaised) {
  const Route route = straight_route(1, 10);
  const ArmedNpc npc = scripted_npc(1, route);
  ScriptContext context = context_for({}, {});
  std::unordered_set<std::uint32_t> flags;
  // The context keeps a pointer to the set, so the inserts below are seen by the next call without
  // rebuilding the context. Raising flag 3 must not release a step that waits for flag 4.
  context.raised_flags = &flags;
  EXPECT_TRUE(step_holds(npc, route, ss::HoldUntilSet{4}, 0.5f, 100, context)) << "empty set";
  flags.insert(3);
  EXPECT_TRUE(step_holds(npc, route, ss::HoldUntilSet{4}, 0.5f, 100, context));
  flags.insert(4);
  EXPECT_FALSE(step_holds(npc, route, ss::HoldUntilSet{4}, 0.5f, 100, context));
}

TEST(StepHolds, PathMateByMovementDirectionProgressAndRank) {
  // Both steps, at 0.2 and 0.4, lie before t = 0.5, which makes the progress 2. The mates'
  // progress values below are compared with that number.
  Route route = straight_route(1, 10, {{ss::Cover{}, 0.2f}, {ss::Cover{}, 0.4f}});
  route.t = 0.5f;  // own progress 2
  ArmedNpc npc = scripted_npc(1, route);
  npc.squad_rank = 2;
  struct Case {
    const char* name;
    ScriptMate mate;
    bool holds;
  };
  // A mate of another group is ignored, and a walking one holds the NPC wherever it is. Otherwise
  // a mate going the other way holds if its rank is above 2. One going the same way holds if it is
  // behind, whatever its rank, and at equal progress if its rank is below 2.
  const Case cases[] = {
      {"other group", {.progress = 0, .id = 2, .route_group = 8}, false},
      {"walking", {.progress = 5, .id = 2, .route_group = 3, .moving = true}, true},
      {"other way, higher rank", {.progress = 5, .id = 2, .direction = -1, .route_group = 3, .squad_rank = 3}, true},
      {"other way, lower rank", {.progress = 5, .id = 2, .direction = -1, .route_group = 3, .squad_rank = 1}, false},
      {"behind", {.progress = 1, .id = 2, .route_group = 3, .squad_rank = 5}, true},
      {"ahead", {.progress = 3, .id = 2, .route_group = 3, .squad_rank = 0}, false},
      {"level, lower rank", {.progress = 2, .id = 2, .route_group = 3, .squad_rank = 1}, true},
      {"level, higher rank", {.progress = 2, .id = 2, .route_group = 3, .squad_rank = 3}, false},
  };
  for (const Case& c : cases) {
    ScriptContext context = context_for({}, {});
    // The NPC's own entry has the right group and progress 0, which is behind 2. If it were read,
    // the rows that expect a release would hold.
    context.mates = {{.progress = 0, .id = 1, .route_group = 3}, c.mate};  // itself first, never read
    EXPECT_EQ(step_holds(npc, route, ss::HoldForPathMate{3}, 0.5f, 100, context), c.holds) << c.name;
  }
}

TEST(SquadHolds, MatesOfTheSquadByDirectionProgressAndRank) {
  Route with_steps = straight_route(1, 10, {{ss::Cover{}, 0.2f}});
  with_steps.t = 0.5f;  // progress 1
  const Route without = straight_route(1, 10);
  ArmedNpc npc = scripted_npc(1, with_steps);
  npc.squad = 4;
  npc.squad_rank = 2;
  struct Case {
    const char* name;
    const Route* route;
    float dir;
    ScriptMate mate;
    bool holds;
  };
  // Walking backward turns the comparison round: a mate with progress 2 against the NPC's 1 is
  // then behind it and holds. A route without steps gives the NPC progress 0, so there a mate at 0
  // is level and rank decides, while a mate at 1 is behind when going backward and ahead when
  // going forward.
  const Case cases[] = {
      {"other squad walking", &with_steps, 1, {.id = 2, .squad = 5, .moving = true}, false},
      {"walking", &with_steps, 1, {.id = 2, .squad = 4, .moving = true}, true},
      {"other way higher rank", &with_steps, 1, {.progress = 1, .id = 2, .direction = -1, .squad = 4, .squad_rank = 3}, true},
      {"other way lower rank", &with_steps, 1, {.progress = 1, .id = 2, .direction = -1, .squad = 4, .squad_rank = 1}, false},
      {"forward, behind", &with_steps, 1, {.progress = 0, .id = 2, .squad = 4, .squad_rank = 3}, true},
      {"forward, level lower rank", &with_steps, 1, {.progress = 1, .id = 2, .squad = 4, .squad_rank = 1}, true},
      {"forward, ahead", &with_steps, 1, {.progress = 2, .id = 2, .squad = 4, .squad_rank = 1}, false},
      {"backward, ahead in progress", &with_steps, -1, {.progress = 2, .id = 2, .direction = -1, .squad = 4, .squad_rank = 3},
       true},
      {"no steps backward, progress", &without, -1, {.progress = 1, .id = 2, .direction = -1, .squad = 4, .squad_rank = 3},
       true},
      {"no steps backward, higher rank", &without, -1, {.progress = 0, .id = 2, .direction = -1, .squad = 4, .squad_rank = 3},
       false},
      {"no steps forward, lower rank", &without, 1, {.progress = 0, .id = 2, .squad = 4, .squad_rank = 1}, true},
      {"no steps forward, lower rank with progress", &without, 1, {.progress = 1, .id = 2, .squad = 4, .squad_rank = 1},
       false},
  };
  for (const Case& c : cases) {
    // The rows share the two const routes, so the direction is set on a copy.
    Route r = *c.route;
    r.dir = c.dir;
    // The own entry is in squad 4 and moving, which would hold the NPC in each row if it were not
    // skipped.
    const std::vector<ScriptMate> mates = {{.id = 1, .squad = 4, .moving = true}, c.mate};  // itself skipped
    EXPECT_EQ(squad_holds(npc, r, mates), c.holds) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::game
