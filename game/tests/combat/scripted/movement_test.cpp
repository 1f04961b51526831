/*
 * Drives an alerted NPC along a route one step at a time and checks the stick, the yaw, the gait
 * and the state that come out. Mover keeps the NPC, its route and the surroundings together, and
 * its advance call clears the controls before handing them to advance_on_route. The NPC's position
 * is not moved by these steps, so distances stay as a test sets them, while the route cursor t,
 * the goal and the clocks carry over from one call to the next. Junction hand-over, lane choice
 * and walk_toward are checked as well, partly by calling them directly.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/game/combat/scripted/movement.hpp"
#include "fixture.hpp"

namespace brenvik::game {
namespace {

using namespace scripted_fixture;
namespace ss = script_step;

constexpr float pi = 3.14159265f;

struct Mover {
  ArmedNpc npc;
  Route route;
  TargetView view = target_at({30, 0, 0});
  ScriptSense sense;
  ScriptContext context = context_for({}, {});
  core::XorShift64Star rng = core::XorShift64Star::seeded(28282);
  NpcControls out;

  // Members are initialised in the order they are declared, so npc is built from r before r is
  // moved into route. Declaring route ahead of npc would build the NPC from a moved-from route.
  Mover(Route r, Vec3 at) : npc(scripted_npc(1, r, at)), route(std::move(r)) {
    npc.att = Attitude::Alerted;
    npc.alert_time = 10;
    // Drops the NPC's own copy of the route. The route member is the one passed to
    // advance_on_route and the one the tests read.
    npc.script.reset();
  }
  void advance(float dt = 0.1f, bool sees = false, bool ready = false) {
    out = NpcControls{};
    // The yaw starts at the current facing, because the controls were just reset and would
    // otherwise carry a default heading into the step.
    out.yaw = npc.facing;
    const Vec3 eye{npc.pos.x, npc.pos.y + 1.6f, npc.pos.z};
    advance_on_route(npc, route, view, sense, sees, ready, eye, npc.gait, context, rng, dt, out);
  }
};

TEST(AdvanceOnRoute, ArrivesWithinHalfAMetreAndStaysArrivedWithinOne) {
  struct Case {
    float x;
    bool was, is;
  };
  // The goal lies at 5 m. Starting from not arrived, 0.4 m away counts as arrival and 0.6 m does
  // not; once arrived, 0.8 m still counts and 1.1 m does not. The wider limit for leaving stops
  // the flag from flickering near the edge.
  for (const Case c : {Case{4.6f, false, true}, Case{4.4f, false, false}, Case{4.2f, true, true}, Case{3.9f, true, false}}) {
    Mover m(straight_route(1, 10), {c.x, 0, 0});
    m.npc.goal = RouteGoal{route_node::Point{}, 0.5f};
    m.npc.cover_clock = 1;  // keeps the goal
    m.npc.arrived = c.was;
    // The cursor starts short of the goal, so the exact 0.5 checked below shows that arriving
    // snaps it onto the goal.
    m.route.t = 0.45f;
    m.advance();
    EXPECT_EQ(m.npc.arrived, c.is) << c.x;
    if (c.is) {
      EXPECT_EQ(m.route.t, 0.5f) << c.x;
    }
  }
}

TEST(AdvanceOnRoute, TheRoutesOwnGaitCapsTheGait) {
  Mover m(straight_route(1, 10), {0, 0, 0});
  // At 6 m this goal earns a run when the route gait is 3, as the next test shows. The route gait
  // is left at 0 here, and that brings the NPC down to a walk.
  m.npc.goal = RouteGoal{route_node::Point{}, 0.6f};
  m.npc.cover_clock = 1;
  m.advance();
  EXPECT_EQ(m.npc.gait, 1) << "route gait 0 walks";
  EXPECT_EQ(m.out.run, 0);
}

TEST(AdvanceOnRoute, WalksOrRunsByTheDistanceAlongTheRoute) {
  struct Case {
    float goal;
    std::uint8_t gait;
    bool run;
  };
  // On a 10 m route these goals are 6, 3.3 and 1.5 m ahead, giving gaits 3, 2 and 1. The run
  // control goes with gait 3 and stays off at gait 2.
  for (const Case c : {Case{0.6f, 3, true}, Case{0.33f, 2, false}, Case{0.15f, 1, false}}) {
    Mover m(straight_route(1, 10), {0, 0, 0});
    m.npc.goal = RouteGoal{route_node::Point{}, c.goal};
    m.npc.cover_clock = 1;
    m.route.route_gait = 3;
    m.advance();
    EXPECT_EQ(m.npc.gait, c.gait) << c.goal;
    EXPECT_EQ(m.out.run != 0, c.run) << c.goal;
    EXPECT_GT(m.out.move_z, 0) << c.goal;
    // Control yaw is atan2(dx, -dz): 0 looks toward -z and pi/2 toward +x.
    EXPECT_NEAR(m.out.yaw, pi / 2, 1e-4f) << "toward +x";
    EXPECT_TRUE(std::holds_alternative<npc_state::Advance>(m.npc.state)) << c.goal;
  }
}

TEST(AdvanceOnRoute, FiringOnTheMoveWalksOnceAlongTheRouteAndKeepsTheStickOnIt) {
  // The goal is the route's end 10 m ahead (behaviour 28): a run without firing on the move.
  const auto start = [](bool fires_moving) {
    Mover m(straight_route(1, 10), {0, 0, 0});
    m.npc.beh = 28;
    m.npc.fires_moving = fires_moving;
    m.npc.raised = true;
    m.route.route_gait = 3;
    m.view = target_at({3, 0, 8});  // off to the side: aiming turns the yaw away from the route
    m.npc.heard_at = m.view.position;
    return m;
  };
  // The runner gets the same target and the same flags as the firer. Only fires_moving differs, so
  // the drop to walking pace comes from that.
  Mover runner = start(false);
  runner.advance(0.1f, true, true);
  EXPECT_EQ(runner.npc.gait, 3);
  EXPECT_NE(runner.out.run, 0);

  Mover firer = start(true);
  firer.advance(0.1f, true, true);
  EXPECT_EQ(firer.npc.gait, 1) << "walking pace while firing";
  EXPECT_EQ(firer.out.run, 0);
  EXPECT_EQ(firer.out.aim, 1);
  const Vec3 at = firer.view.aim_point;
  // The NPC stands at the origin, so the aim point's coordinates already are the offset to it.
  EXPECT_NEAR(firer.out.yaw, std::atan2(at.x, -(at.z)), 1e-4f) << "facing the target";
  // One walking push of the cursor only: the same push as a lone walking move_along.
  Mover walker = start(true);
  NpcControls walk;
  move_along(walker.npc, walker.route, 1.0f, 1, false, true, walk);
  // A second push, or one at running pace, would leave the firer's cursor further along than the
  // walker's.
  EXPECT_EQ(firer.route.t, walker.route.t);
  // The stick, turned back into the world from the new yaw, still points along the route (+x).
  const float y = firer.out.yaw;
  // Forward for yaw y is (sin y, -cos y) and sideways is (cos y, sin y). At pi/2 that makes
  // forward (1, 0), the route's direction.
  const float wx = firer.out.move_z * std::sin(y) + firer.out.move_x * std::cos(y);
  const float wz = -firer.out.move_z * std::cos(y) + firer.out.move_x * std::sin(y);
  EXPECT_NEAR(std::hypot(wx, wz), std::hypot(walk.move_x, walk.move_z), 1e-5f);
  EXPECT_GT(wx, 0);
  EXPECT_NEAR(wz, 0, 1e-4f);
  EXPECT_TRUE(std::holds_alternative<npc_state::Advance>(firer.npc.state) ||
              std::holds_alternative<npc_state::Attack>(firer.npc.state));
}

// Route 1 along x with a junction at 0.5 onto route 2.
struct HandOver {
  std::vector<Route> routes;
  HandOver() {
    Route a = straight_route(1, 10);
    // The junction sits at 5 m on route 1 and leads to 0.25 of the 8 m route 2, so the entry point
    // is (5, 0, 2).
    a.junctions = {{.usable = 1, .route_id = 2, .target_t = 0.25f, .t = 0.5f}};
    Route b = make_route(2, {{5, 0, 0}, {5, 0, 8}});
    b.capacity = 2;
    routes = {a, b};
  }
};

TEST(AdvanceOnRoute, TheHandOverAtAJunctionNeedsAnOpenRouteWithRoom) {
  // Variant 0 is open, variant 1 is closed by its flag, and variant 2 has two NPCs on a route of
  // capacity 2. The NPC stands 0.3 m from the junction, close enough to arrive in one step.
  for (int variant = 0; variant < 3; ++variant) {
    HandOver w;
    std::vector<ArmedNpc> others;
    if (variant == 1) w.routes[1].flags = 1;
    if (variant == 2) {
      others.push_back(scripted_npc(7, w.routes[1], {5, 0, 2}));
      others.push_back(scripted_npc(8, w.routes[1], {5, 0, 3}));
    }
    Mover m(w.routes[0], {5, 0, 0.3f});
    m.context = context_for(others, w.routes);
    m.npc.goal = RouteGoal{route_node::Junction{0}, 0.5f};
    m.npc.cover_clock = 1;
    m.advance();
    if (variant == 0) {
      EXPECT_EQ(m.route.id, 2u);
      EXPECT_EQ(m.route.t, 0.25f);
      EXPECT_EQ(m.route.dir, 1.0f);
      ASSERT_TRUE(m.route.entered_at);
      EXPECT_NEAR(m.route.entered_at->z, 2, 1e-5f);
      EXPECT_FALSE(m.npc.goal) << "the goal is cleared";
    } else {
      EXPECT_EQ(m.route.id, 1u) << (variant == 1 ? "closed" : "full");
      ASSERT_TRUE(m.npc.goal);
      // A refused hand-over leaves the junction goal in place as well as the route.
      EXPECT_TRUE(std::holds_alternative<route_node::Junction>(m.npc.goal->node));
    }
  }
}

TEST(TakeJunction, TheFirstLaneNoOtherMateUses) {
  HandOver w;
  const RouteJunction& link = w.routes[0].junctions[0];
  // Builds mates on route 2 with the given lane offsets and returns the lane the NPC is given.
  // Their ids start at 10, so none is mistaken for the NPC itself, which is 1.
  auto offset_with = [&](std::vector<float> used) {
    ArmedNpc npc = scripted_npc(1, w.routes[0]);
    ScriptContext context = context_for({}, w.routes);
    std::uint32_t id = 10;
    for (float u : used) context.mates.push_back({.id = id++, .route_id = 2, .lane_offset = u});
    context.mates.push_back({.id = 1, .route_id = 2, .lane_offset = 0});  // itself does not count
    context.mates.push_back({.id = 99, .route_id = 3, .lane_offset = 0.5f});  // another route
    Route r = w.routes[0];
    r.dir = -1;
    take_junction(npc, r, w.routes[1], link, context);
    EXPECT_EQ(r.dir, -1.0f) << "the direction is kept";
    return r.offset;
  };
  // Lanes are tried from the middle outward in half-metre steps, the positive side first: 0, 0.5,
  // -0.5, 1, -1, 1.5.
  EXPECT_EQ(offset_with({}), 0.0f);
  EXPECT_EQ(offset_with({0}), 0.5f);
  EXPECT_EQ(offset_with({0, 0.5f}), -0.5f);
  EXPECT_EQ(offset_with({0, 0.5f, -0.5f, 1.0f, -1.0f}), 1.5f);
  std::vector<float> all;
  // Lists the 16 lanes in the order they are tried. For i = 1 the formula gives 0.5, for i = 2 it
  // gives -0.5, and for i = 15 it gives (7 + 1) * 0.5 = 4. Halves are exact in a float, so lanes
  // can be compared for equality.
  for (int i = 0; i < 16; ++i) all.push_back(i == 0 ? 0.0f : (i % 2 ? 1 : -1) * static_cast<float>(i / 2 + i % 2) * 0.5f);
  EXPECT_EQ(all.back(), 4.0f);
  EXPECT_EQ(offset_with(all), 0.0f) << "every lane taken";
}

TEST(AdvanceOnRoute, ACoverThatHidesWhenAimedAtStaysDownWhileThePlayerAims) {
  Route route = straight_route(1, 10, {{ss::Cover{.facing = std::nullopt, .hide_when_aimed = true}, 0.5f}});
  Mover m(route, {5, 0, 0});
  m.route.t = 0.5f;
  m.npc.beh = 7;
  m.npc.alert_time = 30;  // above 30 x its gain
  m.sense.aimed_at = true;
  m.advance();
  ASSERT_TRUE(m.npc.goal);
  const float clock = m.npc.cover_clock;
  // The hiding time may fall anywhere from 2 up to 4 s, so the test reads it and measures against
  // it. The loop's limit of 10 s stops the test from hanging if the clock never runs down.
  EXPECT_GE(clock, 2.0f);
  EXPECT_LT(clock, 4.0f);
  const auto* cover = std::get_if<npc_state::InCover>(&m.npc.state);
  ASSERT_NE(cover, nullptr);
  EXPECT_FALSE(cover->peeking);
  float hidden = 0;
  while (m.npc.cover_clock > 0 && hidden < 10) {
    m.advance();
    hidden += 0.1f;
    // Fetched again after each step, since a step may replace the state and leave the old pointer
    // invalid.
    cover = std::get_if<npc_state::InCover>(&m.npc.state);
    ASSERT_NE(cover, nullptr);
    EXPECT_FALSE(cover->peeking);
  }
  EXPECT_NEAR(hidden, clock, 0.11f);
  // No longer aimed at: it peeks.
  m.sense.aimed_at = false;
  m.advance();
  cover = std::get_if<npc_state::InCover>(&m.npc.state);
  ASSERT_NE(cover, nullptr);
  EXPECT_TRUE(cover->peeking);
  EXPECT_LE(m.npc.cover_clock, 0);
}

TEST(AdvanceOnRoute, AWaitAtACoverSetsTheStopWait) {
  Route route = straight_route(1, 10, {{ss::Cover{}, 0.5f}, {ss::Wait{3, 0}, 0.5f}});
  Mover m(route, {5, 0, 0});
  m.route.t = 0.5f;
  m.npc.beh = 7;
  m.advance();
  ASSERT_TRUE(m.npc.stop_wait);
  // The stop wait is recorded under the cover's index 0, not under the wait step's index 1. The
  // first step sets the full 3 s, and the time is counted from the next one on.
  EXPECT_EQ(m.npc.stop_wait->step, 0u);
  EXPECT_EQ(m.npc.stop_wait->seconds, 3.0f);
  m.advance(0.5f);
  EXPECT_EQ(m.npc.stop_wait->seconds, 2.5f);
}

TEST(WalkToward, NoStepWithinThirtyCentimetres) {
  const Route route = straight_route(1, 10);
  ArmedNpc npc = scripted_npc(1, route);
  npc.gait = 2;
  NpcControls out;
  // An offset of 0.2 on both axes is about 0.28 m, under the limit, so the NPC stops and its gait
  // drops from 2 to 0.
  walk_toward(npc, 0.2f, 0.2f, out);
  EXPECT_EQ(out.move_z, 0);
  EXPECT_EQ(npc.gait, 0);
  walk_toward(npc, 0, -3, out);
  EXPECT_NEAR(out.yaw, 0, 1e-6f) << "toward -z";
  EXPECT_NEAR(out.move_z, walk_factor(npc.body), 1e-6f);
  EXPECT_NEAR(out.move_x, 0, 1e-6f);
  EXPECT_GT(walk_factor(npc.body), 0.5f);
  EXPECT_LT(walk_factor(npc.body), 1.0f);
}

}  // namespace
}  // namespace brenvik::game
