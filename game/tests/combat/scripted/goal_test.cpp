/*
 * Checks where choose_goal sends a scripted NPC: it writes into npc.goal a node, such as a cover,
 * a junction or a plain point, with its parameter t on the current route. The behaviour code in
 * npc.beh picks the rule, which works on the route's steps and junctions, the threat's position,
 * the context and a random generator. Other tests call cover_candidates, tier_junction and
 * should_stop directly. Goal and behaviour stay in the NPC between calls and can change the next
 * choice, so several tests clear or set them before choosing again.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/goal.hpp"
#include "fixture.hpp"

namespace brenvik::game {
namespace {

using namespace scripted_fixture;
namespace ss = script_step;

constexpr float pi = 3.14159265f;

// Covers at 0.2 (2 m), 0.5 (5 m) and 0.8 (8 m) of a 10 m route along +x.
Route three_covers(std::uint32_t id = 1) {
  return straight_route(id, 10, {{ss::Cover{}, 0.2f}, {ss::Cover{}, 0.5f}, {ss::Cover{}, 0.8f}});
}

// 99 matches no step index used here, so a missing or different goal fails the caller's comparison
// too. The function returns a value, which rules out the ASSERT macros; hence the guards against
// an absent goal.
std::size_t cover_goal(const ArmedNpc& npc) {
  EXPECT_TRUE(npc.goal.has_value());
  const auto* c = npc.goal ? std::get_if<route_node::Cover>(&npc.goal->node) : nullptr;
  EXPECT_NE(c, nullptr) << (npc.goal ? debug_text(npc.goal->node) : "none");
  return c ? c->step : 99;
}

TEST(CoverCandidates, FacingCoversNeedAnArmedNpcAwayFromAThreatTheyFace) {
  // Cover 0 faces +x (toward a threat at x = 20), cover 1 faces -x, cover 2 has no facing.
  const Route route = straight_route(1, 10,
                                     {{ss::Cover{.facing = pi / 2}, 0.5f}, {ss::Cover{.facing = -pi / 2}, 0.5f},
                                      {ss::Cover{}, 0.5f}});
  const ScriptContext context = context_for({}, {});
  const ArmedNpc armed = scripted_npc(1, route, {0, 0, 0});
  const ArmedNpc unarmed = scripted_npc(2, route, {0, 0, 0}, false);
  auto steps = [](const std::vector<CoverCandidate>& c) {
    std::vector<std::size_t> out;
    for (const CoverCandidate& k : c) out.push_back(k.step);
    return out;
  };
  EXPECT_EQ(steps(cover_candidates(armed, route, {20, 0, 0}, context)), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(steps(cover_candidates(unarmed, route, {20, 0, 0}, context)), (std::vector<std::size_t>{2}));
  // Seen from x = 5, cover 1 does face a threat at x = 3.5, so it is distance that keeps it out
  // here. Cover 2, having no facing, passes in all three calls.
  EXPECT_EQ(steps(cover_candidates(armed, route, {3.5f, 0, 0}, context)), (std::vector<std::size_t>{2}))
      << "within 4 m of the threat";
  // 25 degrees off still faces it, 35 degrees does not.
  const Route off = straight_route(1, 10, {{ss::Cover{.facing = pi / 2 - 0.436f}, 0.5f},
                                           {ss::Cover{.facing = pi / 2 - 0.611f}, 0.5f}});
  EXPECT_EQ(steps(cover_candidates(armed, off, {20, 0, 0}, context)), (std::vector<std::size_t>{0}));
}

TEST(CoverCandidates, ACoverTakenByAnotherNpcIsNotACandidate) {
  const Route route = three_covers();
  ScriptContext context = context_for({}, {});
  context.taken_covers = {{.npc = 2, .route_id = 1, .step = 1}, {.npc = 1, .route_id = 1, .step = 2},
                          {.npc = 3, .route_id = 9, .step = 0}};
  const ArmedNpc npc = scripted_npc(1, route);
  const auto c = cover_candidates(npc, route, {20, 0, 0}, context);
  ASSERT_EQ(c.size(), 2u) << "its own entry and another route's do not count";
  EXPECT_EQ(c[0].step, 0u);
  EXPECT_EQ(c[1].step, 2u);
}

TEST(ChooseGoal, CoverSearchTakesTheNearestOrFarthestCover) {
  const Route route = three_covers();
  const ScriptContext context = context_for({}, {});
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  struct Case {
    std::uint8_t beh;
    std::size_t cover;
  };
  // With the threat at x = 20 the covers lie 18, 15 and 12 m from it: behaviours 0 and 13 take
  // step 2, the nearest, while 1 and 14 take step 0, the farthest.
  for (const Case c : {Case{0, 2}, Case{13, 2}, Case{1, 0}, Case{14, 0}}) {
    ArmedNpc npc = scripted_npc(1, route, {5, 0, 0});
    npc.beh = c.beh;
    Route r = route;
    r.t = 0.5f;
    choose_goal(npc, r, {20, 0, 0}, 100, context, rng);
    EXPECT_EQ(cover_goal(npc), c.cover) << "behaviour " << int(c.beh);
  }
}

TEST(ChooseGoal, AStopOnTheWayTakesTheNearestStoppingCover) {
  // Behaviour 2 heads for the cover nearest the threat (0.8) but stops at covers on the way
  // while its gun is loaded: the nearest of those to where it stands (0.5, not 0.2 behind it).
  Route route = straight_route(1, 10, {{ss::Cover{}, 0.2f}, {ss::Cover{}, 0.5f}, {ss::Cover{}, 0.8f}});
  route.t = 0.3f;
  const ScriptContext context = context_for({}, {});
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  ArmedNpc npc = scripted_npc(1, route, {3, 0, 0});
  npc.beh = 2;
  choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
  EXPECT_EQ(cover_goal(npc), 1u);
  npc.weapon->rounds = 0;
  // Clearing the goal makes the second call choose afresh; a goal left in place can be kept, as
  // behaviour 7 shows in the next test.
  npc.goal.reset();
  choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
  EXPECT_EQ(cover_goal(npc), 2u) << "an empty gun does not stop";
  // A hold condition at a cover's parameter stops any behaviour.
  route.steps.push_back({ss::HoldWhileCalm{}, 0.5f});
  // step_reached and step_clocks run parallel to steps, so a step added by hand needs an entry in
  // both.
  route.step_reached.push_back(0);
  route.step_clocks.push_back(never_fired);
  npc.goal.reset();
  // The gun is still empty, so it is the hold step at 0.5 that makes the NPC stop.
  choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
  EXPECT_EQ(cover_goal(npc), 1u);
}

TEST(ChooseGoal, NearestCoverAlongTheRouteKeepsAStillUsableCover) {
  Route route = three_covers();
  route.t = 0.45f;
  const ScriptContext context = context_for({}, {});
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  ArmedNpc npc = scripted_npc(1, route, {4.5f, 0, 0});
  npc.beh = 7;
  choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
  EXPECT_EQ(cover_goal(npc), 1u);
  // From t = 0.45 the covers are 2.5, 0.5 and 3.5 m away. Step 2 is the farthest, so getting it
  // back shows that it was kept and not chosen again.
  npc.goal = RouteGoal{route_node::Cover{2}, 0.8f};
  choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
  EXPECT_EQ(cover_goal(npc), 2u) << "a cover still usable is kept";
  const Route bare = straight_route(1, 10);
  npc.goal.reset();
  choose_goal(npc, bare, {20, 0, 0}, 100, context, rng);
  ASSERT_TRUE(npc.goal);
  EXPECT_TRUE(std::holds_alternative<route_node::Point>(npc.goal->node));
}

TEST(ChooseGoal, TheEndBehaviourTakesAJunctionAtTheEndOrThePointThere) {
  Route route = straight_route(1, 10);
  route.junctions = {{.usable = 1, .route_id = 2, .target_t = 0, .t = 0.4f}, {.usable = 1, .route_id = 2, .target_t = 0, .t = 0.99f}};
  const ScriptContext context = context_for({}, {});
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  ArmedNpc npc = scripted_npc(1, route);
  npc.beh = 28;
  // Neither junction is at the end: even t = 0.99 is 0.1 m short, so the goal is the bare end
  // point.
  choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
  ASSERT_TRUE(npc.goal);
  EXPECT_TRUE(std::holds_alternative<route_node::Point>(npc.goal->node));
  EXPECT_EQ(npc.goal->t, 1.0f);
  route.junctions.push_back({.usable = 1, .route_id = 2, .target_t = 0, .t = 1.0f});
  choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
  ASSERT_TRUE(npc.goal);
  const auto* j = std::get_if<route_node::Junction>(&npc.goal->node);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->junction, 2u);
}

// Route 1 runs along x from 0 to 10; routes 2 and 3 are reached from its middle and hold
// covers at their far ends.
struct JunctionWorld {
  std::vector<Route> routes;
  // The arguments are the levels of routes 1 to 3, lower meaning nearer the player. Junction 0
  // leads to route 2 and junction 1 to route 3, and goals report that junction index, not the
  // route id. The far covers stand at (5, 0, 10) and (6, 0, 20).
  JunctionWorld(std::uint8_t level1, std::uint8_t level2, std::uint8_t level3) {
    Route a = straight_route(1, 10);
    a.level = level1;
    a.junctions = {{.usable = 1, .route_id = 2, .target_t = 0, .t = 0.5f}, {.usable = 1, .route_id = 3, .target_t = 0, .t = 0.6f}};
    Route b = make_route(2, {{5, 0, 0}, {5, 0, 10}}, {{ss::Cover{}, 1.0f}});
    b.level = level2;
    b.capacity = 4;
    Route c = make_route(3, {{6, 0, 0}, {6, 0, 20}}, {{ss::Cover{}, 1.0f}});
    c.level = level3;
    c.capacity = 4;
    routes = {a, b, c};
  }
};

TEST(ChooseGoal, JunctionsCompeteByDistanceOnEqualLevelsAndABetterLevelWins) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  // From here route 2's cover is 20 m away, route 3's about 10 m, and the cover put on route 1 at
  // x = 1 about 30 m.
  const Vec3 threat{5, 0, 30};
  // Equal levels: the cover nearest the threat wins, here route 3's (20 m out).
  {
    const JunctionWorld w(2, 2, 2);
    const ScriptContext context = context_for({}, w.routes);
    ArmedNpc npc = scripted_npc(1, w.routes[0]);
    npc.beh = 0;
    Route r = w.routes[0];
    r.steps = {{ss::Cover{}, 0.1f}};
    r.step_reached = {0};
    r.step_clocks = {never_fired};
    choose_goal(npc, r, threat, 100, context, rng);
    ASSERT_TRUE(npc.goal);
    const auto* j = std::get_if<route_node::Junction>(&npc.goal->node);
    ASSERT_NE(j, nullptr) << debug_text(npc.goal->node);
    EXPECT_EQ(j->junction, 1u);
    // The goal's t is where the junction leaves the current route, not target_t on the route it
    // leads to.
    EXPECT_EQ(npc.goal->t, 0.6f);
  }
  // Route 2 one level nearer the player than this route: its cover wins though farther.
  {
    const JunctionWorld w(2, 1, 2);
    const ScriptContext context = context_for({}, w.routes);
    ArmedNpc npc = scripted_npc(1, w.routes[0]);
    npc.beh = 0;
    Route r = w.routes[0];
    r.steps = {{ss::Cover{}, 0.1f}};
    r.step_reached = {0};
    r.step_clocks = {never_fired};
    // Route 3 sits on the same level as this route: it still competes by distance and its
    // cover is nearer than route 2's, but route 2's better level was seen first and route 3
    // only replaces a best that it beats by distance.
    choose_goal(npc, r, threat, 100, context, rng);
    ASSERT_TRUE(npc.goal);
    const auto* j = std::get_if<route_node::Junction>(&npc.goal->node);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->junction, 1u);
    // With route 3 a level further away it cannot take part: route 2 wins.
    std::vector<Route> routes = w.routes;
    // Level 3 is one more than the NPC's own 2, which rules the route out however near its cover
    // is to the threat.
    routes[2].level = 3;
    const ScriptContext far = context_for({}, routes);
    npc.goal.reset();
    choose_goal(npc, r, threat, 100, far, rng);
    ASSERT_TRUE(npc.goal);
    j = std::get_if<route_node::Junction>(&npc.goal->node);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->junction, 0u);
  }
}

TEST(ChooseGoal, AClosedOrFullTargetRouteIsNoJunctionGoal) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  JunctionWorld w(2, 1, 1);
  w.routes[1].flags = 1;     // closed
  w.routes[2].capacity = 1;  // full below
  // This NPC has route 3 as its script, so context_for counts one occupant there, which uses up
  // the capacity of 1.
  ArmedNpc other = scripted_npc(5, w.routes[2], {6, 0, 1});
  const ScriptContext context = context_for({other}, w.routes);
  ArmedNpc npc = scripted_npc(1, w.routes[0]);
  npc.beh = 4;  // a random point toward the threat, junctions compete
  choose_goal(npc, w.routes[0], {5, 0, 30}, 100, context, rng);
  ASSERT_TRUE(npc.goal);
  EXPECT_FALSE(std::holds_alternative<route_node::Junction>(npc.goal->node));
}

TEST(ChooseGoal, ExitBehaviourFallsBackToTiersWhenBlocked) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  JunctionWorld w(2, 2, 2);
  // Route 1 sits between the other two, tier 2 against 1 and 3, so just junction 1 leads upward.
  w.routes[1].tier = 1;
  w.routes[2].tier = 3;
  w.routes[0].tier = 2;
  w.routes[0].steps = {{ss::Handover{}, 0.9f}, {ss::Cover{}, 0.3f}};
  w.routes[0].step_reached = {0, 0};
  w.routes[0].step_clocks = {never_fired, never_fired};
  const ScriptContext context = context_for({}, w.routes);
  ArmedNpc npc = scripted_npc(1, w.routes[0]);
  npc.beh = 16;
  choose_goal(npc, w.routes[0], {5, 0, 30}, 100, context, rng);
  ASSERT_TRUE(npc.goal);
  EXPECT_EQ(npc.goal->t, 0.9f) << "the hand-over point";
  npc.blocked = true;
  // Once blocked, behaviour 16 gives up the hand-over: choose_goal rewrites npc.beh itself, to 31
  // when a higher tier can be reached and to 7 when not.
  choose_goal(npc, w.routes[0], {5, 0, 30}, 100, context, rng);
  EXPECT_EQ(npc.beh, 31);
  ASSERT_TRUE(npc.goal);
  const auto* j = std::get_if<route_node::Junction>(&npc.goal->node);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->junction, 1u) << "the higher tier";
  // No higher tier: behaviour 7, the nearest cover along the route.
  std::vector<Route> routes = w.routes;
  routes[2].tier = 0;
  const ScriptContext low = context_for({}, routes);
  // The call above left 31 behind, so 16 is set again; blocked is still true.
  npc.beh = 16;
  choose_goal(npc, routes[0], {5, 0, 30}, 100, low, rng);
  EXPECT_EQ(npc.beh, 7);
  EXPECT_EQ(cover_goal(npc), 1u);
}

TEST(ChooseGoal, RandomPointsLeanTowardOrAwayFromTheThreat) {
  Route route = straight_route(1, 10);
  route.t = 0.5f;
  const ScriptContext context = context_for({}, {});
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    for (std::uint8_t beh : {std::uint8_t{4}, std::uint8_t{5}}) {
      const bool towards = beh == 4;  // group K leans toward the threat at +x, group S away
      core::XorShift64Star rng = core::XorShift64Star::seeded(seed);
      ArmedNpc npc = scripted_npc(1, route, {5, 0, 0});
      npc.beh = beh;
      choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
      ASSERT_TRUE(npc.goal);
      EXPECT_EQ(npc.goal->t, 0.5f) << "without a goal: the point where it stands";
      EXPECT_EQ(rng.state, core::XorShift64Star::seeded(seed).state) << "and no draw";
      // Drawing from a copy shows the next number without advancing rng, so choose_goal must draw
      // the same u.
      core::XorShift64Star copy = rng;
      const float u = copy.uniform();
      choose_goal(npc, route, {20, 0, 0}, 100, context, rng);
      // The draw counts only if it falls on the side the behaviour leans to. With behaviour 4, u =
      // 0.7 moves the goal to 0.7, while u = 0.3 leaves it at 0.5; behaviour 5 does the reverse.
      const bool moves = towards ? u > 0.5f : u < 0.5f;
      EXPECT_EQ(npc.goal->t, moves ? u : 0.5f) << int(beh) << " u " << u;
    }
  }
}

TEST(TierJunction, HighestOrLowestTierThenTheFullerTarget) {
  std::vector<Route> routes = JunctionWorld(0, 0, 0).routes;
  routes[0].tier = 2;
  routes[1].tier = 5;
  routes[2].tier = 5;
  routes[2].capacity = 2;  // fewer free places than route 2's 4
  ScriptContext context = context_for({}, routes);
  // Both targets are tier 5, so free places decide: 2 on route 3 against 4 on route 2, and the
  // fuller one wins. The result is a junction index.
  EXPECT_EQ(tier_junction(routes[0], context, true), std::optional<std::size_t>(1));
  // No target lies below the route's own tier 2, so asking for the lowest finds nothing.
  EXPECT_EQ(tier_junction(routes[0], context, false), std::nullopt);
  routes[1].tier = 1;
  routes[2].tier = 0;
  context = context_for({}, routes);
  EXPECT_EQ(tier_junction(routes[0], context, false), std::optional<std::size_t>(1)) << "the lowest tier";
}

TEST(ShouldStop, ByBehaviourCode) {
  const Route route = three_covers();
  const ScriptContext context = context_for({}, {});
  struct Case {
    std::uint8_t beh;
    // Each setup alters a freshly made, armed NPC, so no case sees the changes of another.
    std::function<void(ArmedNpc&)> setup;
    bool stops;
  };
  // Behaviour 3 needs a gun, 9 stops once alert_time reaches 30, 10 needs some targeted_time, and
  // 12 stops with no setup. Behaviour 4 does not stop by itself, but a StopWait of {1, 0.5f} makes
  // it; a second value of 0, or 2 as the first, does not.
  const Case cases[] = {
      {3, [](ArmedNpc&) {}, true},
      {3, [](ArmedNpc& n) { n.weapon.reset(); }, false},
      {9, [](ArmedNpc& n) { n.alert_time = 30; }, true},
      {9, [](ArmedNpc& n) { n.alert_time = 29.9f; }, false},
      {10, [](ArmedNpc& n) { n.targeted_time = 1; }, true},
      {10, [](ArmedNpc&) {}, false},
      {12, [](ArmedNpc&) {}, true},
      {4, [](ArmedNpc&) {}, false},
      {4, [](ArmedNpc& n) { n.stop_wait = StopWait{1, 0.5f}; }, true},
      {4, [](ArmedNpc& n) { n.stop_wait = StopWait{1, 0}; }, false},
      {4, [](ArmedNpc& n) { n.stop_wait = StopWait{2, 3}; }, false},
  };
  for (const Case& c : cases) {
    ArmedNpc npc = scripted_npc(1, route);
    npc.beh = c.beh;
    c.setup(npc);
    EXPECT_EQ(should_stop(npc, route, 1, 0.5f, 100, context), c.stops) << int(c.beh);
  }
}

}  // namespace
}  // namespace brenvik::game
