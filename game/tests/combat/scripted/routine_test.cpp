/*
 * Checks what an NPC does on its route when it is not fighting: patrolling a stretch, waiting,
 * holding, facing, acting and changing route at a junction. Walker calls route_routine and then
 * moves the body along the resulting stick, so the next step starts from where the NPC really
 * went. Nothing is patrolled unless the route has a stretch for the NPC's current attitude, which
 * is why most tests set one first. Step indices, clocks and the cursor t live in the route and
 * persist between steps.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/movement.hpp"
#include "fixture.hpp"

namespace brenvik::game {
namespace {

using namespace scripted_fixture;
namespace ss = script_step;

constexpr float pi = 3.14159265f;

struct Walker {
  ArmedNpc npc;
  Route route;
  ScriptContext context = context_for({}, {});
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  NpcControls out;

  // The NPC is built from r before r is moved, which relies on npc being declared ahead of route.
  // Its own copy of the route is then dropped in favour of the route member.
  Walker(Route r, Vec3 at, Attitude att = Attitude::Alert) : npc(scripted_npc(1, r, at)), route(std::move(r)) {
    npc.att = att;
    npc.script.reset();
  }
  // One routine step, then the body moves along the stick as a perfect walker would.
  void step(float dt = 0.1f, float speed = 1.5f) {
    out = NpcControls{};
    out.yaw = npc.facing;
    const std::uint8_t previous = npc.gait;
    // The last gait is passed on separately and the stored one cleared, so a gait found after the
    // step was set by that step.
    npc.gait = 0;
    route_routine(npc, route, 100, previous, context, rng, dt, out);
    const float s = std::sin(out.yaw), c = std::cos(out.yaw);
    // Turns the stick from the NPC's frame into the world: forward is (s, -c) and sideways is (c,
    // s).
    const float wx = out.move_z * s + out.move_x * c, wz = -out.move_z * c + out.move_x * s;
    npc.pos.x += wx * speed * dt;
    npc.pos.z += wz * speed * dt;
    // Position is kept in two places, and both must agree before the next step.
    npc.body.position = npc.pos;
  }
};

// Sets the stretch for one attitude. The bounds are fractions of the route, so 0.25 to 0.75 on 20
// m is 5 m to 15 m.
void patrol(Route& r, Attitude a, float lo, float hi) { r.patrol[static_cast<int>(a)] = {true, lo, hi}; }

TEST(RouteRoutine, WithoutAPatrolForItsAttitudeTheNpcStays) {
  Route r = straight_route(1, 10);
  // The stretch is given for Alerted while Walker defaults to Alert, so the NPC finds none of its
  // own and must neither move nor turn.
  patrol(r, Attitude::Alerted, 0, 1);
  Walker w(r, {2, 0, 0});
  w.npc.body.yaw = 0.3f;
  w.step();
  EXPECT_EQ(w.out.move_x, 0);
  EXPECT_EQ(w.out.move_z, 0);
  EXPECT_EQ(w.npc.body.yaw, 0.3f);
}

TEST(RouteRoutine, PatrolsUpAndDownItsStretch) {
  Route r = straight_route(1, 20);
  patrol(r, Attitude::Alert, 0.25f, 0.75f);  // 5 m to 15 m
  r.t = 0.25f;
  Walker w(r, {5, 0, 0});
  float min_x = 5, max_x = 5;
  int turns = 0;
  float dir = w.route.dir;
  // 400 steps of 0.1 s at 1.5 m/s cover up to 60 m, six times the 10 m stretch, which leaves ample
  // room for two turns. The bounds below allow about 0.6 m of overshoot at the ends.
  for (int i = 0; i < 400; ++i) {
    w.step();
    min_x = std::min(min_x, w.npc.pos.x);
    max_x = std::max(max_x, w.npc.pos.x);
    if (w.route.dir != dir) {
      ++turns;
      dir = w.route.dir;
    }
  }
  EXPECT_GE(turns, 2);
  EXPECT_GT(max_x, 14.0f);
  EXPECT_LT(max_x, 15.6f);
  EXPECT_GT(min_x, 4.4f);
}

TEST(RouteRoutine, AStretchShorterThanHalfAMetreStandsAtItsLowerEnd) {
  Route r = straight_route(1, 20);
  patrol(r, Attitude::Alert, 0.5f, 0.51f);  // 10 m to 10.2 m
  r.t = 0.5f;
  Walker w(r, {10, 0, 0});
  for (int i = 0; i < 50; ++i) w.step();
  // The body may stand a little off the point, but the cursor must stay exactly on the lower end.
  EXPECT_NEAR(w.npc.pos.x, 10, 0.35f);
  EXPECT_EQ(w.route.t, 0.5f);
}

TEST(RouteRoutine, ALoopedRouteCoveredWholeIsWalkedRoundWithoutTurning) {
  // A square of 4 x 10 m whose last point repeats the first. The stretch from 0.001 to 0.999
  // counts as the whole loop, so its ends are not turning points.
  Route r = make_route(1, {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}, {0, 0, 0}});
  r.looped = true;
  patrol(r, Attitude::Alert, 0.001f, 0.999f);
  Walker w(r, {0, 0, 0});
  float last_t = 0;
  int wraps = 0;
  for (int i = 0; i < 400; ++i) {
    w.step(0.1f, 2.0f);
    EXPECT_EQ(w.route.dir, 1.0f);
    // A fall of t by more than half the route is a passage from its end to its start, not a small
    // correction of the cursor.
    if (w.route.t < last_t - 0.5f) ++wraps;
    last_t = w.route.t;
  }
  EXPECT_GE(wraps, 1) << "80 m walked on a 40 m loop";
}

TEST(RouteRoutine, WaitsOnceAtAWaitStepOfItsAttitudeThenWalksOn) {
  Route r = straight_route(1, 20, {{ss::Wait{1.0f, 1}, 0.5f}, {ss::Wait{5.0f, 2}, 0.5f}});
  patrol(r, Attitude::Alert, 0.25f, 0.75f);
  r.t = 0.5f;
  Walker w(r, {10, 0, 0});
  w.step();
  ASSERT_EQ(w.route.waiting, std::optional<std::size_t>(0)) << "the attitude 1 wait, not the attitude 2 one";
  // The first step starts the wait at its full second, and the ten steps of 0.1 s that follow use
  // it up.
  EXPECT_EQ(w.route.wait_clock, 1.0f);
  for (int i = 0; i < 10; ++i) {
    w.step();
    EXPECT_EQ(w.out.move_z, 0);
  }
  EXPECT_EQ(w.route.wait_clock, 0) << "1 s waited";
  int walked = 0;
  // The NPC is still at the wait point when the wait ends, so this loop would catch it starting
  // the same wait again instead of leaving.
  for (int i = 0; i < 30; ++i) {
    w.step();
    if (w.out.move_z != 0) ++walked;
    EXPECT_NE(w.route.waiting, std::optional<std::size_t>(0)) << "not the same wait twice in a row";
  }
  EXPECT_GT(walked, 20);
}

TEST(RouteRoutine, AnAlertedNpcIgnoresWaitsForAttitudeOne) {
  Route r = straight_route(1, 20, {{ss::Wait{1.0f, 1}, 0.5f}});
  patrol(r, Attitude::Alerted, 0.25f, 0.75f);
  r.t = 0.5f;
  Walker w(r, {10, 0, 0}, Attitude::Alerted);
  w.step();
  EXPECT_FALSE(w.route.waiting);
}

TEST(RouteRoutine, TwoHoldConditionsAtOneParameterHoldWhenEitherHolds) {
  // At alert time 0 the calm condition, index 1, holds; at 5 the alerted one, index 0, does. One
  // of the two is true in both runs, so the NPC must stand still each time.
  for (float alert : {0.0f, 5.0f}) {
    Route r = straight_route(1, 20, {{ss::HoldWhileAlerted{}, 0.5f}, {ss::HoldWhileCalm{}, 0.5f}});
    patrol(r, Attitude::Alert, 0.25f, 0.75f);
    r.t = 0.5f;
    Walker w(r, {10, 0, 0});
    w.npc.alert_time = alert;
    w.step();
    EXPECT_EQ(w.npc.hold, std::optional<std::size_t>(alert > 0 ? 0 : 1)) << alert;
    EXPECT_EQ(w.out.move_x, 0) << alert;
    EXPECT_EQ(w.out.move_z, 0) << alert;
  }
}

TEST(RouteRoutine, HoldsAtAHoldStepAndFacesTheNearestMate) {
  Route r = straight_route(1, 20, {{ss::HoldWhileCalm{}, 0.5f}, {ss::FaceMates{5}, 0.5f}, {ss::Face{1.0f, 1}, 0.5f}});
  patrol(r, Attitude::Alert, 0.25f, 0.75f);
  r.t = 0.45f;
  Walker w(r, {10, 0, 0.2f});
  w.npc.body.yaw = 0;
  // Entry 1 is the NPC itself, and entry 6 is nearest but on another route. That leaves 5, under 3
  // m away, ahead of 4 at more than 4 m.
  w.context.mates = {{.id = 1, .route_id = 1}, {.id = 4, .route_id = 1, .position = {10, 0, -4}},
                     {.id = 5, .route_id = 1, .position = {10, 0, 3}}, {.id = 6, .route_id = 2, .position = {10, 0, 1}}};
  w.step(1.0f);
  EXPECT_EQ(w.npc.hold, std::optional<std::size_t>(0));
  EXPECT_EQ(w.route.t, 0.5f);
  EXPECT_EQ(w.npc.gait, 0);
  // Body yaw is atan2(dx, dz), with 0 toward +z, unlike the control yaw, where 0 looks toward -z.
  EXPECT_NEAR(w.npc.body.yaw, 0, 1e-5f) << "turned toward the mate at +z (heading 0)";
  // The yaw already matched in the check above, so it is turned away here to make the NPC really
  // turn.
  w.npc.body.yaw = -2;
  w.step(1.0f);
  EXPECT_NEAR(w.npc.body.yaw, std::atan2(0.0f, 3 - w.npc.pos.z), 1e-4f);
  // No mate near: the Face step's heading.
  w.context.mates.resize(1);
  w.step(1.0f);
  EXPECT_NEAR(w.npc.body.yaw, 1.0f, 1e-5f);
  // The condition released: no hold, and the NPC walks on.
  w.npc.alert_time = 5;
  w.step();
  EXPECT_FALSE(w.npc.hold);
}

TEST(RouteRoutine, AJunctionAtRestNeedsARouteThatTakesTheAttitude) {
  for (bool accepts : {false, true}) {
    Route a = straight_route(1, 20);
    patrol(a, Attitude::Alert, 0.25f, 0.75f);
    a.junctions = {{.usable = 1, .route_id = 2, .target_t = 1.0f, .t = 0.5f}};
    a.t = 0.5f;
    // Route 2 ends at the junction point (10, 0, 0). Entering at its end, t = 1, leaves nothing
    // ahead, so the NPC has to walk it backward.
    Route b = make_route(2, {{10, 0, 10}, {10, 0, 0}});
    b.capacity = 3;
    // Slot 1 belongs to Alert, the walker's attitude. The capacity leaves room in both runs, so
    // this entry alone decides.
    b.rest_entry[1] = accepts ? 1 : 0;
    const std::vector<Route> routes = {a, b};
    Walker w(a, {10, 0, 0});
    w.context = context_for({}, routes);
    w.step();
    if (accepts) {
      EXPECT_EQ(w.route.id, 2u);
      EXPECT_EQ(w.route.t, 1.0f);
      EXPECT_EQ(w.route.dir, -1.0f) << "joined at its end";
      ASSERT_TRUE(w.route.entered_at);
      // Back on route 1's junction point: the entry point keeps it from turning back at once.
    } else {
      EXPECT_EQ(w.route.id, 1u);
    }
  }
}

TEST(RouteRoutine, ActsAtRestOnceWithTheWalkToTheStep) {
  Route r = straight_route(1, 20, {{ss::Act{9, Attitude::Calm, false}, 0.5f}, {ss::Act{8, Attitude::Alerted, false}, 0.5f}});
  patrol(r, Attitude::Alert, 0.25f, 0.75f);
  r.t = 0.45f;
  r.clock = 3;
  Walker w(r, {10.5f, 0, 0});
  w.step();
  ASSERT_TRUE(w.npc.action);
  EXPECT_EQ(w.npc.action->code, 9);
  // The step stores the route clock, still 3, as the time it fired. The Alerted act at the same
  // point is passed over and stays never_fired.
  EXPECT_EQ(w.route.step_clocks[0], 3.0f);
  EXPECT_EQ(w.route.step_clocks[1], never_fired);
  // Without clearing the action, the next step could not show whether the act would start again.
  w.npc.action.reset();
  w.step();
  EXPECT_FALSE(w.npc.action) << "once only";
}

}  // namespace
}  // namespace brenvik::game
