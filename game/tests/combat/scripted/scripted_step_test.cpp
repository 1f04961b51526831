/*
 * Runs the whole scripted step for one NPC: sensing, alertness, surrender, holds, movement, issued
 * commands and the debug line. Stepper holds the NPC with everything the step reads or writes, and
 * repeated calls let clocks, the route inside the NPC and the command list build up as they would
 * over frames. The later tests call the parts directly, among them view_test, surrender_score,
 * slide_curve, slide_body, turn_toward and apply_order. Most are tables whose rows lie close to a
 * range, an angle or a time limit.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/scripted/scripted_step.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "fixture.hpp"

namespace brenvik::game {
namespace {

using namespace scripted_fixture;
namespace ss = script_step;

const auto floor0 = testkit::sim::flat_floor();
constexpr float pi = 3.14159265f;

// An aggregate without a constructor: tests fill the leading members in braces and the rest take
// their defaults, so reordering the members would break those initialisers. The controls and
// commands are not cleared between steps, which is why command counts below are totals.
struct Stepper {
  ArmedNpc npc;
  TargetView view{};
  ScriptSense sense{};
  ScriptContext context = context_for({}, {});
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  std::vector<IssuedCommand> commands{};
  NpcControls out{};

  void step(float dt = 0.1f) {
    scripted_npc_step(out, npc, view, sense, context, floor0, rng, dt, commands);
  }
};

TEST(ScriptedStep, WithoutAWalkableRouteTheNpcStandsWithItsFacing) {
  // The exit lies right at the start, so a step that still followed a broken route would be likely
  // to issue a command and fail the empty check.
  const Route good = straight_route(1, 10, {{ss::Exit{}, 0.0f}});
  std::vector<std::pair<const char*, std::optional<Route>>> cases = {{"no route", std::nullopt}};
  Route r = good;
  r.points.resize(1);
  cases.push_back({"one point", r});
  r = good;
  r.step_reached.clear();
  cases.push_back({"short step_reached", r});
  r = good;
  r.step_clocks.clear();
  cases.push_back({"short step_clocks", r});
  r = good;
  r.points[1].x = NAN;
  cases.push_back({"NaN point", r});
  for (auto& [name, route] : cases) {
    Stepper s{scripted_npc(1, good), target_at({3, 0, 0}), {}};
    // The route is replaced after the NPC is built, since the NPC itself is made from the good
    // one.
    s.npc.script = route;
    s.npc.facing = 0.7f;
    s.npc.alert_time = 5;
    // Senses that would normally give the NPC a target and make it look round, so their lack of
    // effect shows that the step stops before using them.
    s.sense.hostile = s.sense.look_turn_now = s.sense.loud = true;
    s.step();
    EXPECT_EQ(s.out.yaw, 0.7f) << name;
    EXPECT_EQ(s.out.move_x, 0) << name;
    EXPECT_EQ(s.out.move_z, 0) << name;
    // On a walkable route this clock would have run down by 0.1.
    EXPECT_EQ(s.npc.alert_time, 5) << name << ": nothing else changes";
    EXPECT_FALSE(s.npc.target) << name;
    EXPECT_EQ(s.npc.look_turn, 0u) << name;
    EXPECT_TRUE(s.commands.empty()) << name;
    EXPECT_EQ(s.npc.script.has_value(), route.has_value()) << name << ": the route stays as it was";
  }
}

TEST(ScriptedStep, AnExitFiresOnEnteringItsReachAndABehaviourStepRewritesEveryStep) {
  // On this 10 m route the exit is 0.5 m ahead of the NPC, the behaviour step is at its feet and
  // the trigger is 5 m away.
  Stepper s{scripted_npc(1, straight_route(1, 10, {{ss::Exit{}, 0.05f}, {ss::Behaviour{13}, 0.0f}, {ss::Trigger{7}, 0.5f}}))};
  s.npc.att = Attitude::Calm;
  s.step();
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(s.commands[0].kind, 1u);
  EXPECT_EQ(s.npc.beh, 13);
  // Overwritten to show that the behaviour step sets 13 again on later steps, while the exit acts
  // just once per entry.
  s.npc.beh = 4;
  for (int i = 0; i < 5; ++i) s.step();
  EXPECT_EQ(s.commands.size(), 1u) << "inside its reach the exit does not fire again";
  EXPECT_EQ(s.npc.beh, 13);
  // Out of reach and back: the exit fires again; the trigger at 5 m stays out of reach.
  s.npc.pos = s.npc.body.position = {4, 0, 0};
  s.step();
  s.npc.pos = s.npc.body.position = {0.2f, 0, 0};
  s.npc.script->t = 0;
  s.step();
  ASSERT_EQ(s.commands.size(), 2u);
  EXPECT_EQ(s.commands[1].kind, 1u);
}

TEST(ScriptedStep, AnAlertedActStartsOnceAndRecordsTheRouteClock) {
  Route route = straight_route(1, 10, {{ss::Act{12, Attitude::Alerted, false}, 0.02f}});
  route.calms = 1;
  Stepper s{scripted_npc(1, route)};
  s.npc.att = Attitude::Alerted;
  s.npc.alert_time = 10;
  s.step(0.1f);
  ASSERT_TRUE(s.npc.action);
  EXPECT_EQ(s.npc.action->code, 12);
  EXPECT_EQ(s.npc.action->mode, 0);
  // The route clock is advanced before the act is recorded, so the first step of 0.1 s stores 0.1
  // and not 0.
  EXPECT_FLOAT_EQ(s.npc.script->step_clocks[0], 0.1f);
  EXPECT_FLOAT_EQ(s.npc.script->t, 0.02f);
  // The walk-to action waits 3 s at the point, then ends; the step does not fire again.
  for (int i = 0; i < 40; ++i) s.step(0.1f);
  EXPECT_FALSE(s.npc.action);
  EXPECT_FLOAT_EQ(s.npc.script->step_clocks[0], 0.1f);
}

TEST(ScriptedStep, FirstSightBarksAndAStartleHoldsTheNpcAlertedBeforeItMoves) {
  Route route = straight_route(1, 20, {{ss::Cover{}, 0.5f}});
  route.calms = 1;
  Stepper s{scripted_npc(1, route), target_at({10, 0, 0})};
  s.npc.startles = true;
  s.npc.beh = 0;
  s.sense.hostile = s.sense.loud = s.sense.look_turn_now = true;
  s.step(0.1f);
  EXPECT_TRUE(s.npc.target);
  EXPECT_EQ(s.npc.att, Attitude::Alerted);
  // Noticing a hostile sets the alert clock to its full 30 s and raises the attitude straight to
  // Alerted.
  EXPECT_EQ(s.npc.alert_time, 30.0f);
  ASSERT_EQ(s.npc.barks, std::vector<std::uint8_t>{8});
  EXPECT_EQ(s.npc.pending.kind, 0) << "a startle of kind weapon_threat = 0";
  s.sense.look_turn_now = false;
  // Starts at 0.1 because the step that began the startle is already part of it. The limit of 5 s
  // ends the loop if the startle never does.
  float startled = 0.1f;
  while (s.npc.pending.kind == 0 && startled < 5) {
    EXPECT_TRUE(std::holds_alternative<npc_state::Alerted>(s.npc.state));
    EXPECT_EQ(s.out.move_x, 0);
    EXPECT_EQ(s.out.move_z, 0);
    s.step(0.1f);
    startled += 0.1f;
  }
  // The tolerance is one step of 0.1 s plus rounding, as the end of the startle can only be seen
  // at a step.
  EXPECT_NEAR(startled, 2.7f, 0.11f);
  EXPECT_EQ(s.npc.barks, std::vector<std::uint8_t>{8}) << "no second first-sight bark";
}

TEST(ScriptedStep, OnARouteThatNeverCalmsTheAlertClockRunningOutStartsAgainAtOneSecond) {
  struct Case {
    const char* name;
    std::uint8_t calms;
    float alert;
    float after;
  };
  // The clock loses 0.1 in a step. From 0.05 it reaches zero, and a route with calms at 0 then
  // puts it back to 1. That happens just when it runs out, so a clock already at 0 stays there.
  // The attitude remains Alerted in each row.
  const Case cases[] = {
      {"runs out in this step", 0, 0.05f, 1.0f},
      {"runs out, the route calms", 1, 0.05f, 0.0f},
      {"already out: the NPC stays at rest", 0, 0.0f, 0.0f},
      {"still running", 0, 0.5f, 0.4f},
  };
  for (const Case& c : cases) {
    Route route = straight_route(1, 10);
    route.calms = c.calms;
    Stepper s{scripted_npc(1, route)};
    s.npc.att = Attitude::Alerted;
    s.npc.alert_time = c.alert;
    s.step(0.1f);
    EXPECT_NEAR(s.npc.alert_time, c.after, 1e-6f) << c.name;
    EXPECT_EQ(s.npc.att, Attitude::Alerted) << c.name;
  }
}

TEST(ScriptedStep, ATargetCloseAheadOnTheWayBlocksTheNpc) {
  struct Case {
    const char* name;
    Vec3 target;
    bool hostile;
    bool blocked;
  };
  // A hostile never blocks here, and neither does anyone behind. At 30 degrees to the side a
  // target blocks from 0.9 m but not from 1.2 m: (0.779, 0.45) and (1.039, 0.6) are those two
  // distances.
  const Case cases[] = {
      {"a bystander a metre ahead", {1, 0, 0}, false, true},
      {"a hostile a metre ahead", {1, 0, 0}, true, false},
      {"30 degrees off at 1.2 m", {1.039f, 0, 0.6f}, false, false},
      {"30 degrees off at 0.9 m", {0.779f, 0, 0.45f}, false, true},
      {"behind", {-1, 0, 0}, false, false},
      {"two metres away", {2, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    Route route = straight_route(1, 10);
    route.calms = 1;
    Stepper s{scripted_npc(1, route), target_at(c.target)};
    s.npc.att = Attitude::Alerted;
    s.npc.alert_time = 10;
    // Without a goal ahead the NPC might stand still anyway, and the rows that expect it to walk
    // on would fail.
    s.npc.beh = 28;  // the route's end, 10 m ahead
    s.sense.hostile = c.hostile;
    s.step(0.1f);
    EXPECT_EQ(s.npc.blocked, c.blocked) << c.name;
    if (c.blocked) {
      EXPECT_EQ(s.out.move_x, 0) << c.name;
      EXPECT_EQ(s.out.move_z, 0) << c.name;
      EXPECT_EQ(s.npc.gait, 0) << c.name;
    } else {
      EXPECT_GT(std::hypot(s.out.move_x, s.out.move_z), 0) << c.name << ": it walks on";
    }
  }
}

TEST(ViewTest, RangesConesAndTheFreshAlert) {
  const Route route = straight_route(1, 10);
  struct Case {
    const char* name;
    Attitude att;
    float alert;
    Vec3 point;
    bool narrow, no_close, sees;
  };
  // The NPC's eye at (0, 1.6, 0), facing +x.
  const Case cases[] = {
      {"behind, far, freshly alerted", Attitude::Calm, 20, {-35, 1.6f, 0}, false, false, true},
      {"behind, far", Attitude::Alerted, 19.8f, {-35, 1.6f, 0}, false, false, false},
      {"within a metre", Attitude::Calm, 0, {-0.9f, 1.6f, 0}, false, false, true},
      {"within a metre without close notice", Attitude::Calm, 0, {-0.9f, 1.6f, 0}, false, true, false},
      {"calm beyond 1.8 m", Attitude::Calm, 0, {1.9f, 1.6f, 0}, false, false, false},
      {"alert ahead at 29 m", Attitude::Alert, 0, {29, 1.6f, 0}, false, false, true},
      {"alert at 31 m", Attitude::Alert, 0, {31, 1.6f, 0}, false, false, false},
      {"alert 60 degrees off within 3 m", Attitude::Alert, 0, {1.25f, 1.6f, 2.165f}, false, false, true},
      {"alert 60 degrees off at 4 m", Attitude::Alert, 0, {2, 1.6f, 3.464f}, false, false, false},
      {"alert 60 degrees off, narrow notice", Attitude::Alert, 0, {1.25f, 1.6f, 2.165f}, true, false, false},
      {"alerted 40 degrees off at 39 m", Attitude::Alerted, 0, {29.9f, 1.6f, 25.1f}, false, false, true},
  };
  for (const Case& c : cases) {
    ArmedNpc npc = scripted_npc(1, route);
    npc.att = c.att;
    npc.alert_time = c.alert;
    npc.no_close_notice = c.no_close;
    EXPECT_EQ(view_test(npc, pi / 2, {0, 1.6f, 0}, c.point, c.narrow), c.sees) << c.name;
  }
}

TEST(ScriptedStep, AnUnarmedNpcThreatenedWhileAlertedSurrendersForAtLeastOneAndAHalfSeconds) {
  Route route = straight_route(1, 10);
  route.calms = 1;
  // The last argument makes the NPC unarmed, which the surrender score below depends on.
  Stepper s{scripted_npc(1, route, {}, false), target_at({5, 0, 0})};
  s.npc.att = Attitude::Alerted;
  s.npc.alert_time = 10;
  s.sense.hostile = s.sense.loud = s.sense.look_turn_now = s.sense.weapon_threat = s.sense.weapon_shown = true;
  s.sense.player_faction = 4;
  s.step(0.1f);
  EXPECT_GE(surrender_score(s.npc, s.view, s.sense, 5), 100u) << "unarmed, its target in sight";
  EXPECT_TRUE(std::holds_alternative<npc_state::Surrender>(s.npc.state));
  // The clock is set to its full length in the step that starts the surrender and begins to run
  // down afterwards.
  EXPECT_EQ(s.npc.surrender_clock, 1.5f);
  ASSERT_FALSE(s.npc.barks.empty());
  EXPECT_EQ(s.npc.barks.back(), 1);
  // The threat ends: the NPC keeps surrendering until its clock runs out.
  s.sense.weapon_threat = s.sense.weapon_shown = false;
  float held = 0;
  while (std::holds_alternative<npc_state::Surrender>(s.npc.state) && held < 5) {
    s.step(0.1f);
    held += 0.1f;
  }
  EXPECT_NEAR(held, 1.5f, 0.11f);
  // The surrender bark is given once at the start and not repeated while the state lasts.
  EXPECT_EQ(std::count(s.npc.barks.begin(), s.npc.barks.end(), 1), 1);
}

TEST(SurrenderScore, TermsOfTheScore) {
  const Route route = straight_route(1, 10);
  ScriptSense sense;
  sense.hostile = sense.weapon_shown = true;
  const TargetView view = target_at({5, 0, 0});  // faces -x, toward the NPC at the origin
  ArmedNpc npc = scripted_npc(1, route);
  npc.target = true;
  npc.alert_time = 1;
  // Being faced by the weapon's holder adds 10. The distance is the argument, not taken from the
  // view, so 1.4 in the next call removes the 10 although the target has not moved.
  EXPECT_EQ(surrender_score(npc, view, sense, 5), 10u) << "faced from beyond 1.5 m";
  EXPECT_EQ(surrender_score(npc, view, sense, 1.4f), 0u) << "faced from close by";
  // Losing half its health adds 5, making 15. The superior focus and the faction flag then add 110
  // together, and yields another 100, for 225.
  npc.vitals.health = 3;
  EXPECT_EQ(surrender_score(npc, view, sense, 5), 15u) << "half hurt";
  sense.focus_superior = true;
  sense.player_faction_one = true;
  EXPECT_EQ(surrender_score(npc, view, sense, 5), 125u);
  npc.yields = true;
  EXPECT_EQ(surrender_score(npc, view, sense, 5), 225u);
  npc.beh = 16;
  // Behaviour 16 overrides the whole sum, and being blocked restores it in full. A target that is
  // not hostile brings the score to 0 whatever else is set.
  EXPECT_EQ(surrender_score(npc, view, sense, 5), 0u) << "the exit behaviour does not surrender";
  npc.blocked = true;
  EXPECT_EQ(surrender_score(npc, view, sense, 5), 225u) << "unless blocked";
  sense.hostile = false;
  EXPECT_EQ(surrender_score(npc, view, sense, 5), 0u);
}

// The time is in seconds and the result in metres: one thirtieth gives 3.2 cm. At 1.5 thirtieths
// the result is 4.85 cm, so the curve also has values between whole thirtieths. Side 2 returns the
// same distance with the sign reversed.
TEST(SlideCurve, CentimetresPerThirtiethMirroredOnSideTwo) {
  EXPECT_NEAR(slide_curve(6, 0).first, 0, 1e-7f);
  EXPECT_NEAR(slide_curve(6, 1.0f / 30).first, 0.032f, 1e-6f);
  EXPECT_NEAR(slide_curve(6, 1.5f / 30).first, 0.0485f, 1e-6f);
  EXPECT_NEAR(slide_curve(2, 1.5f / 30).first, -0.0485f, 1e-6f);
  EXPECT_NEAR(slide_curve(6, 0.57f).first, 0.8804f, 1e-5f);
  // Past the end of the curve the last distance is kept, and a negative time gives 0.
  EXPECT_NEAR(slide_curve(6, 10).first, 0.899f, 1e-5f);
  EXPECT_EQ(slide_curve(6, -1).first, 0);
  EXPECT_EQ(slide_curve(6, 0.3f).second, 0);
}

TEST(SlideBody, MovesInTheBodysFrameShortOfAWall) {
  const Route route = straight_route(1, 10);
  ArmedNpc npc = scripted_npc(1, route);  // faces +x: its side x is (0, 0, -1)
  // The second argument slides sideways and the third forward. Facing +x, a sideways 0.5 therefore
  // lands at z = -0.5 and a forward 1 at x = 1.
  slide_body(npc, 0.5f, 0, floor0);
  EXPECT_NEAR(npc.pos.x, 0, 1e-6f);
  EXPECT_NEAR(npc.pos.z, -0.5f, 1e-6f);
  slide_body(npc, 0, 1, floor0);
  EXPECT_NEAR(npc.pos.x, 1, 1e-6f);
  const auto walled = testkit::sim::wall(1.5f);
  // A slide of 2 from x = 1 would pass the wall at 1.5, so the NPC is stopped with its edge
  // against it.
  slide_body(npc, 0, 2, walled);
  EXPECT_NEAR(npc.pos.x, 1.5f - npc.body.radius, 1e-4f) << "stops its radius short of the wall";
  // The slide must write both copies of the position.
  EXPECT_EQ(npc.body.position.x, npc.pos.x);
}

TEST(TurnToward, AtMostThreePiPerSecondTheShortWay) {
  const Route route = straight_route(1, 10);
  ArmedNpc npc = scripted_npc(1, route);
  // From 3 to -3 the short way runs through pi and measures 2 * pi - 6, about 0.283. That is under
  // the 0.942 allowed in 0.1 s, so the turn is completed and the result is wrapped back to -3.
  npc.body.yaw = 3.0f;
  turn_toward(npc, -3.0f, 0.1f);
  EXPECT_NEAR(npc.body.yaw, 3.0f + 0.28318f - 2 * pi, 1e-4f) << "through pi, reaching it";
  npc.body.yaw = 0;
  // 2 rad is more than one step allows, so the yaw stops at 3 * pi * 0.1, about 0.942.
  turn_toward(npc, 2.0f, 0.1f);
  EXPECT_NEAR(npc.body.yaw, 3 * pi * 0.1f, 1e-5f);
}

TEST(ApplyOrder, OrdersGivenToAHeldNpc) {
  const Route route = straight_route(1, 10);
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  struct Case {
    std::uint8_t order;
    bool held_after;
    int mode;  // -1 no action
    std::uint8_t side, code, request_after;
  };
  // Orders 6 and 7 leave the NPC held and the others release it. Order 6 also starts an action and
  // changes the request to 9, and 9 is an order that releases. Orders 4 and 7 start no action at
  // all.
  const Case cases[] = {
      {1, false, 1, 6, 4, 1}, {2, false, 1, 2, 4, 2}, {3, false, 2, 0, 5, 3},
      {6, true, 2, 0, 5, 9},  {4, false, -1, 0, 0, 4}, {9, false, 0, 0, 18, 9}, {7, true, -1, 0, 0, 7},
  };
  for (const Case& c : cases) {
    ArmedNpc npc = scripted_npc(1, route);
    npc.held = npc.held_orders = true;
    npc.crouch = true;
    npc.order_request = c.order;
    apply_order(npc, rng);
    // The order is an 8-bit number, which would be printed as a character without the conversion.
    EXPECT_EQ(npc.held, c.held_after) << int(c.order);
    EXPECT_EQ(npc.order_request, c.request_after) << int(c.order);
    // Crouching survives order 7 alone; the other orders make the NPC stand.
    EXPECT_EQ(npc.crouch, c.order == 7) << int(c.order);
    ASSERT_EQ(npc.action.has_value(), c.mode >= 0) << int(c.order);
    // Rows without an action have nothing further to compare, and reading the empty optional would
    // be undefined.
    if (c.mode < 0) continue;
    EXPECT_EQ(npc.action->mode, c.mode) << int(c.order);
    EXPECT_EQ(npc.action->code, c.code) << int(c.order);
    // The side is compared for mode 1 only, where orders 1 and 2 differ in nothing else but it.
    if (c.mode == 1) {
      EXPECT_EQ(npc.action->side, c.side) << int(c.order);
    }
  }
  ArmedNpc free = scripted_npc(1, route);
  // Order 4 releases an NPC in the table above, so staying held here comes down to held_orders not
  // being set.
  free.order_request = 4;
  free.held = true;
  apply_order(free, rng);
  EXPECT_TRUE(free.held) << "orders act only with held_orders";
}

TEST(ScriptedStatus, TheDebugLineOncePerSecondOnlyWithDebugLogging) {
  Route route = straight_route(42, 10, {{ss::Cover{.facing = 1.5f, .crouch = true}, 0.5f},
                                         {ss::HoldWhileCalm{}, 0.5f}, {ss::Exit{}, 0.5f}});
  Stepper s{scripted_npc(3, route)};
  {
    // The block ends this sink's life before the second one is created, so the two captures stay
    // apart.
    core::log::CaptureSink sink;
    core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
    for (int i = 0; i < 25; ++i) s.step(0.1f);
    EXPECT_TRUE(sink.records().empty());
  }
  core::log::CaptureSink sink;
  core::log::set_filter(core::log::parse_filter("info,brenvik_game::combat::scripted=debug", core::log::Level::info));
  // With the clock at 0 the first step writes a line. The 25 steps span 2.5 s, so two more follow,
  // a second apart, for three in total.
  s.npc.debug_clock = 0;
  for (int i = 0; i < 25; ++i) s.step(0.1f);
  // The filter is shared by the whole program. It is put back before the assertions, because a
  // failed ASSERT returns at once and would leave debug logging on for later tests.
  core::log::set_filter(core::log::parse_filter("info", core::log::Level::info));
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, core::log::Level::debug);
    EXPECT_EQ(r.target, "brenvik_game::combat::scripted");
    // Searching backward from position 0 can match just at the start, so this tests the prefix.
    // Route id 42 is 0x2a.
    EXPECT_EQ(r.text.rfind("DBGNPC ActorId(3) path 0x2a pos (", 0), 0u) << r.text;
  }

  // The whole line for a known NPC.
  ArmedNpc npc = scripted_npc(5, route, {1.234f, 0, -2});
  npc.goal = RouteGoal{route_node::Cover{0}, 0.5f};
  // The hold is stored as a step index, but the line prints that step's parameter and name: index
  // 1 becomes 0.500 HoldWhileCalm.
  npc.hold = 1;
  npc.stop_wait = StopWait{0, 2.5f};
  npc.beh = 26;
  npc.gait = 2;
  npc.glide = 0.25f;
  npc.vitals.health = 3;
  // Set after the NPC took its copy of the route, so the 0.125 in the line comes from the route
  // argument.
  route.t = 0.125f;
  const ScriptContext context = context_for({}, {});
  // Behaviour 26 appears as 0x1a, and numbers are rounded, as with 1.234 to 1.23. The bracketed
  // list names the cover and the hold at the goal's parameter, with the hold's current answer, but
  // not the exit step that shares the point.
  EXPECT_EQ(scripted_status_line(npc, route, 0.1234f, true, false, 80, context),
            "DBGNPC ActorId(5) path 0x2a pos (1.23, 0.00, -2.00) t 0.125 body_t 0.123 state Idle beh 0x1a att 1 "
            "alert 0.0 sees true target false gait 2 move false goal 0.500 Cover(0) [Cover { facing: Some(1.5), "
            "crouch: true, hide_in_pause: false, hide_when_aimed: false }, HoldWhileCalm=HOLDS] arrived false "
            "stop_wait Some((0, 2.5)) hold 0.500 HoldWhileCalm held false blocked false glide Some(0.25) stairs 0 "
            "hp 50%");
}

}  // namespace
}  // namespace brenvik::game
