/*
 * Checks how police units choose and change tactics while chasing a player, and how their cars
 * follow. A test places units around the player, overwrites the positions, timers or flags that
 * matter, runs pursuit_step through step, then reads back the tactic, the car's order and its
 * pursuit point and speed. The step does not refresh a unit's position from its car, so a test
 * that drives over many ticks calls pose before each step and traffic_step after it. Many cases
 * sit in pairs just either side of a limit, which pins its value.
 */
#include "brenvik/game/police/pursuit/pursuit.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/spawn/traffic_step.hpp"
#include "police/police_scene.hpp"

namespace brenvik::game {
namespace {

using test::PoliceScene;

constexpr float east = 1.5707964f;   // heading facing +x
constexpr float west = -1.5707964f;  // facing -x

// The shared scene plus an optional camera, empty unless a test sets one, so the tests without it
// exercise the rules that apply when there is no view to check against.
struct Pursuit : PoliceScene {
  std::optional<PoliceCamera> camera;
  void step(float dt = test::scene_tick) { pursuit_step(police, dt, traffic, combat, floor, suspect, camera); }
  // Looks the unit up afresh by its place in the list, and at() throws on a bad index. A step can
  // dismiss units and shorten the list, so don't hold on to the reference across a step that may
  // do so.
  PoliceUnit& unit(std::size_t i) { return police.units.at(i); }
};

// Returns a copy, so an order taken here stays as it was when the unit later changes tactic.
traffic::DrivingOrder order_of(Pursuit& s, std::size_t i) { return s.car(i).order; }

// False for an order other than Pursue and for a Pursue whose target is not a Position. The
// coordinates are compared exactly, which works because the expected point is the player's own
// position and not a computed one.
bool pursues_position(const traffic::DrivingOrder& order, const Vec3& p) {
  const auto* pursue = std::get_if<traffic::order::Pursue>(&order);
  if (pursue == nullptr) return false;
  const auto* at = std::get_if<traffic::pursuit::Position>(&pursue->target);
  return at != nullptr && at->x == p.x && at->y == p.y && at->z == p.z;
}

TEST(PursuitTactic, SetUnitTacticSendsEachTacticsOrderToTheCar) {
  Pursuit s;
  s.driving(10);
  const std::size_t u = s.unit_at({60, 0, 1.5f}, east, tactic::Patrol{});
  struct Case {
    PoliceTactic tactic;
    std::size_t order_index;
  };
  // The order of the rows matters. Setting the variant a unit already holds keeps its age and
  // order, so no two neighbouring rows may share a variant, and the first must not be Patrol,
  // which the unit starts with. Index 3 is Pursue and 6 is Controls, as the checks below read
  // them.
  const Case cases[] = {
      {tactic::Chase{}, 3},       {tactic::BoxIn{0}, 3},          {tactic::Patrol{}, 0},
      {tactic::Alongside{1, 0}, 3}, {tactic::CutIn{-1, 0}, 3},    {tactic::DropBack{}, 3},
      {tactic::UTurn{2, -1}, 6},  {tactic::Block{1.5f, 1}, 6},    {tactic::Trail{0, 40}, 3},
      {tactic::Stopped{0, true, false}, 5}, {tactic::CrewOut{true}, 5}, {tactic::Blocking{}, 5},
      {tactic::Leave{}, 0},
  };
  for (const Case& c : cases) {
    // A non-zero age, so that the zero expected after the change proves a reset.
    s.unit(u).age2 = 3;
    set_unit_tactic(s.police.units, u, c.tactic, s.traffic, s.suspect);
    EXPECT_EQ(s.unit(u).tactic, c.tactic);
    EXPECT_EQ(s.unit(u).age2, 0.0f) << debug_text(c.tactic);
    const traffic::DrivingOrder order = order_of(s, u);
    ASSERT_EQ(order.index(), c.order_index) << debug_text(c.tactic);
    if (c.order_index == 3) {
      EXPECT_TRUE(pursues_position(order, s.suspect.position)) << debug_text(c.tactic);
    }
  }
  // The controls of a turn and a block.
  set_unit_tactic(s.police.units, u, tactic::UTurn{2, -1}, s.traffic, s.suspect);
  // The third value carries the side given in the tactic: -1 for this turn, +1 for the block
  // below.
  EXPECT_EQ(std::get<traffic::order::Controls>(order_of(s, u)).input, (DriveInput{0.6f, 0, -1, 1.0f, 0}));
  set_unit_tactic(s.police.units, u, tactic::Block{1.5f, 1}, s.traffic, s.suspect);
  EXPECT_EQ(std::get<traffic::order::Controls>(order_of(s, u)).input, (DriveInput{0, 1.0f, 1, 0.3f, 0}));
  // The same variant only takes the new values: no new order, age kept.
  set_unit_tactic(s.police.units, u, tactic::Chase{}, s.traffic, s.suspect);
  // A marker that nothing else in the test would write. If setting Chase again issued a new order,
  // the marker and the age of 4 would not both survive.
  s.car(u).pursuit_point = Vec3{1, 2, 3};
  s.unit(u).age2 = 4;
  set_unit_tactic(s.police.units, u, tactic::Chase{}, s.traffic, s.suspect);
  EXPECT_EQ(s.unit(u).age2, 4.0f);
  EXPECT_EQ(s.car(u).pursuit_point, (Vec3{1, 2, 3}));
  // The scene has one unit, so index 5 breaks the precondition. The statement runs in a child
  // process, and the death must print text matching "police unit".
  EXPECT_DEATH(set_unit_tactic(s.police.units, 5, tactic::Chase{}, s.traffic, s.suspect), "police unit");
}

TEST(PursuitTactic, APatrolSpotsThePlayerOnlyWhenAlertAndWanted) {
  Pursuit s;
  s.on_foot();
  // The farther unit, 30 m away, is added first and the nearer, 10 m away, second. List order and
  // distance order therefore differ, and the event order checked below can only come from sorting
  // by distance.
  const std::size_t far = s.unit_at({70, 0, 1.5f}, east, tactic::Patrol{});
  const std::size_t near = s.unit_at({90, 0, 1.5f}, east, tactic::Patrol{});
  for (PoliceUnit& u : s.police.units) u.sees = true;
  s.step();  // no alarm, no heat: stays
  EXPECT_TRUE(std::holds_alternative<tactic::Patrol>(s.unit(near).tactic));
  EXPECT_TRUE(s.police.events.empty());
  s.police.alarms[1] = 1.0f;  // the police alarm: alert, and an alarm runs
  s.step();
  EXPECT_TRUE(std::holds_alternative<tactic::Chase>(s.unit(near).tactic));
  EXPECT_TRUE(std::holds_alternative<tactic::Chase>(s.unit(far).tactic));
  // Joined after the loop, nearest first.
  ASSERT_EQ(s.police.events.size(), 2u);
  EXPECT_EQ(s.police.events[0], PoliceEvent(police_event::JoinedChase{s.unit(near).car}));
  EXPECT_EQ(s.police.events[1], PoliceEvent(police_event::JoinedChase{s.unit(far).car}));
  EXPECT_TRUE(pursues_position(order_of(s, near), s.suspect.position));
}

TEST(PursuitTactic, ChaseRules) {
  struct Case {
    const char* name;
    bool in_car;
    float speed;        // the player's, along +x
    float unit_x;       // the unit on the street, the player at x 100
    float heading;      // the unit's
    std::uint8_t crew;
    std::size_t expected;  // tactic index
  };
  // Neighbouring rows isolate one input where they can: facing the player, 10 m ahead gives index
  // 7 but 60 m ahead keeps 1; behind the player, 10 m gives 3 but 40 m keeps 1. The player stands
  // at x 100, so the distance is unit_x minus 100.
  const Case cases[] = {
      {"no crew", true, 20, 80, east, 0, 9},
      {"on foot", false, 0, 80, east, 2, 2},
      {"slow and near", true, 5, 80, east, 2, 2},
      {"ahead facing away", true, 20, 130, east, 2, 6},
      {"ahead facing, near", true, 20, 110, west, 2, 7},
      {"ahead facing, far", true, 20, 160, west, 2, 1},
      {"behind, near: alongside", true, 20, 90, east, 2, 3},
      {"behind, far", true, 20, 60, east, 2, 1},
  };
  for (const Case& c : cases) {
    Pursuit s;
    if (c.in_car)
      s.driving(c.speed);
    else
      s.on_foot();
    // Without any road block sites, the outcome depends on the row's own values alone.
    s.police.road_block_sites.clear();
    const std::size_t u = s.unit_at({c.unit_x, 0, 1.5f}, c.heading, tactic::Chase{}, c.crew);
    s.unit(u).in_view = true;
    s.step();
    EXPECT_EQ(s.unit(u).tactic.index(), c.expected) << c.name << ": " << debug_text(s.unit(u).tactic);
    // The alarm is held at 2 whichever tactic the chase turns into, including the unit with no
    // crew.
    EXPECT_EQ(s.police.alarms[1], 2.0f) << c.name;
  }
}

TEST(PursuitTactic, AChaseAheadDrivesToTheSidePointAndOneBehindToThePlayer) {
  Pursuit s;
  s.driving(20);
  const std::size_t ahead = s.unit_at({160, 0, 1.5f}, west, tactic::Chase{});
  const std::size_t behind = s.unit_at({60, 0, 1.5f}, east, tactic::Chase{});
  s.unit(ahead).in_view = s.unit(behind).in_view = true;
  s.step();
  // Open ground on both sides: the side point is 3 m to the positive side.
  const Vec3 side_point = s.suspect.position + Vec3{0, 0, 3};
  EXPECT_EQ(s.car(ahead).pursuit_point, side_point);
  // Speeds are worked out in units of 0.0612 m/s, so the player's 20 m/s is about 326.8. With 200
  // added that is 526.8, still under the 600 cap in the next formula.
  const float u = 20 / 0.0612f;
  const float dist_a = std::hypot(60.0f, s.unit(ahead).position.z - 1.5f);
  // Taking the distance as 60 m: 10 x 60 + 526.8 = 1126.8 units, about 69 m/s. The real distance
  // uses the unit's own z, since the car need not stand exactly at 1.5.
  EXPECT_NEAR(*s.car(ahead).pursuit_speed, 0.0612f * (10 * dist_a + std::fmin(u + 200, 600.0f)), 1e-2f);
  EXPECT_EQ(s.car(behind).pursuit_point, s.suspect.position);
  const float dist_b = std::hypot(40.0f, s.unit(behind).position.z - 1.5f);
  // Taking the distance as 40 m: 526.8 + 1600 = 2126.8, well above the floor of 400, then 400 more
  // for the distance gives 2526.8 units, about 154.6 m/s. A chaser behind is thus asked for far
  // more speed than one ahead.
  const float a = std::fmax(u + 200 + 100 * dist_b / 2.5f, 400.0f) + 100 * dist_b / 10;
  EXPECT_NEAR(*s.car(behind).pursuit_speed, a * 0.0612f, 1e-2f);
  // Both keep pursuing their own player's position.
  EXPECT_TRUE(pursues_position(order_of(s, ahead), s.suspect.position));
}

TEST(PursuitTactic, BoxInSlotsAndArrival) {
  // Nine units on foot around the player: eight take the slots, the ninth drives to the player.
  {
    Pursuit s;
    s.on_foot();
    for (int k = 0; k < 9; ++k) {
      // Steps of 45 degrees, so the ninth unit (k = 8) has gone full circle and stands where the
      // first does. The 0.1 turns the whole ring slightly off the axes.
      const float a = static_cast<float>(k) * 0.785398f + 0.1f;
      const std::size_t u = s.unit_at({100 + 40 * std::cos(a), 0, 1.5f + 40 * std::sin(a)}, 0, tactic::BoxIn{0});
      s.unit(u).in_view = true;
    }
    s.step();
    int at_player = 0;
    for (std::size_t i = 0; i < 9; ++i) {
      ASSERT_TRUE(s.car(i).pursuit_point) << i << " " << debug_text(s.unit(i).tactic);
      if (*s.car(i).pursuit_point == s.suspect.position) ++at_player;
    }
    // Exactly one unit falls back to the player's position. Two would mean a slot was left
    // unfilled, none that a slot was handed out twice. Which unit it is does not matter here.
    EXPECT_EQ(at_player, 1);
  }
  // In a car: within 2 m of the slot before 5 s stops with wait 1; after 5 s the radius is 10 m.
  struct Case {
    float time;
    float slot_gap;
    std::optional<float> wait;  // none: still boxing in
  };
  const Case cases[] = {{4.9f, 1.9f, 1.0f}, {4.9f, 2.1f, std::nullopt}, {5.1f, 9.9f, 0.0f},
                        {5.1f, 10.1f, std::nullopt}};
  for (const Case& c : cases) {
    Pursuit s;
    s.driving(1);  // slow: the player's u is below 200
    // Slot 0 lies 5 m along +x of the player; the unit stands `slot_gap` beyond it.
    const std::size_t u = s.unit_at({105 + c.slot_gap, 0, 1.5f}, west, tactic::BoxIn{c.time - test::scene_tick});
    s.unit(u).position = {105 + c.slot_gap, 0, 1.5f};
    s.unit(u).in_view = true;
    s.suspect.velocity = {-1, 0, 0};  // the unit lies behind the driving player
    s.suspect.heading = {-1, 0, 0};
    s.step();
    if (c.wait) {
      ASSERT_TRUE(std::holds_alternative<tactic::Stopped>(s.unit(u).tactic)) << c.time << " " << c.slot_gap;
      EXPECT_EQ(std::get<tactic::Stopped>(s.unit(u).tactic), (tactic::Stopped{*c.wait, true, false}));
    } else {
      ASSERT_TRUE(std::holds_alternative<tactic::BoxIn>(s.unit(u).tactic)) << debug_text(s.unit(u).tactic);
      // A unit that has not arrived still steers for the slot at x 105, not for the player at x
      // 100.
      EXPECT_NEAR(s.car(u).pursuit_point->x, 105, 1e-4f);
    }
  }
}

TEST(PursuitTactic, AlongsideSqueezedTurnsToDropBackAfterHalfASecond) {
  Pursuit s;
  s.driving(20);
  // A wall 2 m to the positive side of the player's path: that side's room is under 2.5 m.
  s.floor = testkit::sim::FakeFrameCollision([] {
    std::vector<testkit::sim::FakeTriangle> t = testkit::sim::flat_floor().triangles();
    testkit::sim::add_wall(t, {0, 0, 3.5f}, {400, 0, 3.5f}, 5);
    return t;
  }());
  // The squeeze timer starts at 0.45 s. The first step of 0.04 s brings it to 0.49, still below
  // half a second; the next 0.02 s brings it to 0.51 and the unit drops back.
  const std::size_t u = s.unit_at({95, 0, 1.5f}, east, tactic::Alongside{1, 0.45f});
  s.unit(u).in_view = true;
  s.step(0.04f);
  ASSERT_TRUE(std::holds_alternative<tactic::Alongside>(s.unit(u).tactic));
  EXPECT_NEAR(std::get<tactic::Alongside>(s.unit(u).tactic).squeeze, 0.49f, 1e-6f);
  s.step(0.02f);
  EXPECT_EQ(s.unit(u).tactic, PoliceTactic(tactic::DropBack{}));
}

TEST(PursuitTactic, AlongsideWhoseSideAnotherCarHoldsTurnsToDropBack) {
  Pursuit s;
  s.driving(20);
  // Open ground: the positive side has room. Both units hold Alongside on it; the later one in
  // the list keeps the claim, so the nearer is squeezed out although the room is there.
  const std::size_t squeezed = s.unit_at({96, 0, 1.5f}, east, tactic::Alongside{1, 0.45f});
  const std::size_t holder = s.unit_at({90, 0, 1.5f}, east, tactic::Alongside{1, 0});
  s.unit(squeezed).in_view = s.unit(holder).in_view = true;
  s.step(0.04f);
  ASSERT_TRUE(std::holds_alternative<tactic::Alongside>(s.unit(squeezed).tactic))
      << debug_text(s.unit(squeezed).tactic);
  EXPECT_NEAR(std::get<tactic::Alongside>(s.unit(squeezed).tactic).squeeze, 0.49f, 1e-6f);
  // The holder's squeeze stays at 0: only the unit that lost the claim counts up, so two cars on
  // one side do not push each other out.
  EXPECT_EQ(s.unit(holder).tactic, PoliceTactic(tactic::Alongside{1, 0}));
  s.step(0.02f);
  EXPECT_EQ(s.unit(squeezed).tactic, PoliceTactic(tactic::DropBack{}));
  EXPECT_EQ(s.unit(holder).tactic, PoliceTactic(tactic::Alongside{1, 0}));
}

TEST(PursuitTactic, CutInGivesUp) {
  struct Case {
    const char* name;
    float time;
    float unit_x;
    float unit_z;
    float unit_speed;
    std::size_t expected;
  };
  // The player at (100, 1.5) drives +x at 20 m/s; the unit drives +x too.
  const Case cases[] = {
      {"holds", 1, 90, 1.5f, 20, 4},
      {"just under 5 s", 4.99f, 90, 1.5f, 20, 4},
      {"past 5 s", 5.01f, 90, 1.5f, 20, 5},
      {"out of the cone", 1, 97, 5.0f, 20, 1},
      {"beyond 20 m", 1, 79, 1.5f, 20, 1},
      {"below 100 units", 1, 90, 1.5f, 6.0f, 1},
  };
  for (const Case& c : cases) {
    Pursuit s;
    s.driving(20);
    const std::size_t u = s.unit_at({c.unit_x, 0, c.unit_z}, east, tactic::CutIn{1, c.time - test::scene_tick});
    s.unit(u).position = {c.unit_x, 0, c.unit_z};
    s.unit(u).velocity = {c.unit_speed, 0, 0};
    s.unit(u).forward = {1, 0, 0};
    s.unit(u).in_view = true;
    s.step();
    // Index 4 means CutIn was kept. Running out of time leads to index 5, while losing the
    // position or the speed leads to index 1, so the two ways of giving up must stay distinct.
    EXPECT_EQ(s.unit(u).tactic.index(), c.expected) << c.name << ": " << debug_text(s.unit(u).tactic);
  }
}

TEST(PursuitTactic, BlockSteersForItsFirstSixTenthsThenStops) {
  struct Case {
    float timer_after;  // the timer after this test::scene_tick
    std::optional<DriveInput> controls;
  };
  // Started 0.5 s ago: steering at 0.3; 0.6: still; past 0.6: no steer, 1.0; below 0: Stopped.
  const Case cases[] = {{1.0f, DriveInput{0, 1.0f, -1, 0.3f, 0}},
                        {0.9f, DriveInput{0, 1.0f, -1, 0.3f, 0}},
                        {0.8f, DriveInput{0, 1.0f, 0, 1.0f, 0}},
                        {-0.01f, std::nullopt}};
  for (const Case& c : cases) {
    Pursuit s;
    s.driving(20);
    const std::size_t u = s.unit_at({110, 0, 1.5f}, west, tactic::Block{c.timer_after + 0.1f, -1});
    s.unit(u).velocity = {-5, 0, 0};  // moving forward: brakes
    s.unit(u).in_view = true;
    s.step(0.1f);
    if (c.controls) {
      // Adding and subtracting 0.1 looks redundant but repeats the rounding the step goes through;
      // comparing with timer_after itself could fail on the last bit.
      EXPECT_EQ(s.unit(u).tactic, PoliceTactic(tactic::Block{c.timer_after + 0.1f - 0.1f, -1}));
      EXPECT_EQ(std::get<traffic::order::Controls>(s.car(u).order).input, *c.controls) << c.timer_after;
    } else {
      EXPECT_EQ(s.unit(u).tactic, PoliceTactic(tactic::Stopped{2.0f, true, false}));
      EXPECT_TRUE(std::holds_alternative<traffic::order::Halt>(s.car(u).order));
    }
  }
}

TEST(PursuitTactic, TwoUnitsBehindClaimOneSide) {
  Pursuit s;
  s.driving(20);
  const std::size_t nearer = s.unit_at({91, 0, 1.5f}, east, tactic::Chase{});
  const std::size_t second = s.unit_at({89, 0, 1.5f}, east, tactic::Chase{});
  s.unit(nearer).in_view = s.unit(second).in_view = true;
  s.step();
  // Equal rooms: the nearer takes the positive side; the second keeps chasing the player.
  EXPECT_EQ(s.unit(nearer).tactic, PoliceTactic(tactic::Alongside{1, 0}));
  // The negative side is just as open, yet the second unit does not take it. This fits the claim
  // rule that a car without a preferred side tries only the roomier one, with equal rooms counting
  // as positive.
  EXPECT_EQ(s.unit(second).tactic, PoliceTactic(tactic::Chase{}));
  EXPECT_EQ(s.car(second).pursuit_point, s.suspect.position);
}

TEST(PursuitTactic, CommonChecks) {
  struct Case {
    const char* name;
    bool targetable;
    bool wrecked;
    float stuck;
    PoliceTactic expected;
    float alarm;
  };
  // The stuck limit is strict: exactly 2.0 s keeps the chase and 2.1 s ends it. Only the
  // untargetable player leaves the alarm at 0; a wrecked or stuck unit still raises it to 2.
  const Case cases[] = {
      {"not targetable", false, false, 0, tactic::Leave{}, 0},
      {"wrecked", true, true, 0, tactic::Stopped{0, false, false}, 2},
      {"stuck", true, false, 2.1f, tactic::Stopped{0, true, false}, 2},
      {"stuck 2 s", true, false, 2.0f, tactic::Chase{}, 2},
  };
  for (const Case& c : cases) {
    Pursuit s;
    s.driving(20);
    s.suspect.targetable = c.targetable;
    const std::size_t u = s.unit_at({60, 0, 1.5f}, east, tactic::Chase{});
    s.unit(u).in_view = true;
    s.unit(u).wrecked = c.wrecked;
    s.unit(u).stuck_time = c.stuck;
    s.step();
    EXPECT_EQ(s.unit(u).tactic, c.expected) << c.name;
    EXPECT_EQ(s.police.alarms[1], c.alarm) << c.name;
  }
}

TEST(PursuitTactic, SurplusUnitsBehindStopButNotTheNearestTwo) {
  Pursuit s;
  s.driving(20);
  // The units stand 60, 70 and 80 m behind the player, all hidden equally long, so distance alone
  // picks the third as surplus.
  for (float x : {40.0f, 30.0f, 20.0f}) {
    const std::size_t u = s.unit_at({x, 0, 1.5f}, east, tactic::Chase{});
    s.unit(u).hidden_time = 2.5f;
    s.unit(u).in_view = true;
  }
  s.step();
  EXPECT_FALSE(std::holds_alternative<tactic::Stopped>(s.unit(0).tactic));
  EXPECT_FALSE(std::holds_alternative<tactic::Stopped>(s.unit(1).tactic));
  EXPECT_EQ(s.unit(2).tactic, PoliceTactic(tactic::Stopped{0, false, false}));
}

TEST(PursuitTactic, DismissalWithAndWithoutACamera) {
  struct Case {
    const char* name;
    PoliceTactic tactic;
    float x;
    bool camera_away;
    bool camera;
    bool dismissed;
  };
  // The player at x 100, the camera behind him looking +x (or away, -x).
  const Case cases[] = {
      {"patrol in view, 80 m", tactic::Patrol{}, 180, false, true, false},
      {"patrol out of view, 80 m", tactic::Patrol{}, 180, true, true, true},
      {"patrol out of view, 70 m", tactic::Patrol{}, 170, true, true, false},
      {"patrol without camera, 200 m", tactic::Patrol{}, 300, false, false, false},
      {"leave out of view, 121 m", tactic::Leave{}, -21, false, true, true},
      {"leave out of view, 119 m", tactic::Leave{}, -19, false, true, false},
      {"leave without camera, 251 m", tactic::Leave{}, -151, false, false, true},
  };
  for (const Case& c : cases) {
    Pursuit s;
    s.driving(20);
    const std::size_t u = s.unit_at({c.x, 0, 1.5f}, east, c.tactic);
    s.unit(u).position = {c.x, 0, 1.5f};
    if (c.camera) s.camera = PoliceCamera{{95, 2, 1.5f}, {c.camera_away ? -1.0f : 1.0f, 0, 0}};
    // Counts the one unit placed, so that 0 afterwards shows its place in the pool was given back.
    s.police.police_pool.active = 1;
    // Taken before the step, because a dismissed unit is no longer in the list to ask. The car
    // itself stays in the traffic.
    const CarId car = s.unit(u).car;
    s.step();
    EXPECT_EQ(s.police.units.empty(), c.dismissed) << c.name;
    if (c.dismissed) {
      EXPECT_EQ(s.police.police_pool.active, 0u) << c.name;
      EXPECT_EQ(s.car_of(car)->kept, 0) << c.name;  // released to the traffic
    }
  }
}

TEST(PursuitTactic, AChaserOutOfViewBeyond120MetresIsDismissed) {
  struct Case {
    const char* name;
    float behind;  // metres behind the player
    bool in_view;
    bool dismissed;
  };
  // Being in view protects a chaser at 121 m but not at 251 m, so there is an outer limit that
  // sight does not lift.
  const Case cases[] = {
      {"121 m, out of view", 121, false, true},
      {"119 m, out of view", 119, false, false},
      {"121 m, in view", 121, true, false},
      {"251 m, in view", 251, true, true},
  };
  for (const Case& c : cases) {
    Pursuit s;
    s.driving(20);
    const float x = s.suspect.position.x - c.behind;
    const std::size_t u = s.unit_at({x, 0, 1.5f}, east, tactic::Chase{});
    s.unit(u).position = {x, 0, s.suspect.position.z};
    s.unit(u).in_view = c.in_view;
    s.step();
    EXPECT_EQ(s.police.units.empty(), c.dismissed) << c.name;
  }
}

TEST(PursuitTactic, AUnitDismissedAndGivenATacticIsStillRemoved) {
  Pursuit s;
  s.driving(20);
  // Crew out with every officer gone, far out of sight: given CrewOut { reboard: false } and
  // dismissed in the same test::scene_tick.
  const std::size_t u = s.unit_at({-60, 0, 1.5f}, east, tactic::CrewOut{true}, 0);
  s.unit(u).position = {-60, 0, 1.5f};
  s.camera = PoliceCamera{{95, 2, 1.5f}, {1, 0, 0}};
  s.police.witnesses = true;
  s.step();
  EXPECT_TRUE(s.police.units.empty());
}

TEST(PursuitTactic, TrailFollowingPlacesThePhysicsCarAlongTheTrail) {
  Pursuit s;
  s.driving(20);
  s.suspect.position = {150, 0, 1.5f};
  // A point every 10 m, ending at the player, so the unit at x 42 starts between two points and
  // not on one.
  for (float x = 0; x <= 150; x += 10) s.police.trail.push_back({x, 0, 1.5f});
  const std::size_t u = s.unit_at({42, 0, 1.5f}, east, tactic::Trail{1, 200});
  s.unit(u).hidden_time = 3;
  s.police.chased_seen = true;
  s.step(0.25f);
  // The distance stored is 150 - 42 = 108 m, measured from where the unit was before its car was
  // moved. The old 200 is replaced.
  ASSERT_EQ(s.unit(u).tactic, PoliceTactic(tactic::Trail{1.25f, std::hypot(108.0f, s.unit(u).position.z - 1.5f)}));
  const VehicleState& body = *std::get<traffic::Body>(s.car(u).motion).state;
  // 0.25 s at 0.7 x 30 m/s from x 42 along the trail: at x 47.25, facing +x, moving at 21 m/s.
  const Vec3 origin = traffic::body_origin(body);
  EXPECT_NEAR(origin.x, 42 + 0.25f * 21, 1e-3f);
  EXPECT_NEAR(origin.z, 1.5f, 1e-4f);
  EXPECT_NEAR(body.velocity.x, 21, 1e-4f);
  // The previous position is moved along with the current one, so the placement does not look like
  // a 5 m jump within one step.
  EXPECT_EQ(body.prev_position, body.position);
  EXPECT_NEAR(traffic::body_forward(body).x, 1, 1e-5f);
}

TEST(PursuitTactic, LeavingTrailCapsThePhysicsCarsSpeed) {
  Pursuit s;
  s.driving(20);
  const std::size_t u = s.unit_at({90, 0, 1.5f}, east, tactic::Trail{1, 10});
  VehicleState& body = s.body_of(u);
  body.velocity = {40, 0, 0};
  body.angular_velocity = {0, 1, 0};
  s.unit(u).in_view = true;  // seen: back to Chase
  s.step();
  ASSERT_EQ(s.unit(u).tactic, PoliceTactic(tactic::Chase{}));
  const float dist = std::hypot(10.0f, s.unit(u).position.z - 1.5f);
  // The cap is the player's 20 m/s plus a part that grows with distance: 10 m gives 66.7 units,
  // about 4.1 m/s, so the 40 m/s body is cut to roughly 24.1.
  const float cap = 20 + dist * 100 / 15 * 0.0612f;
  EXPECT_NEAR(length(body.velocity), cap, 1e-3f);
  EXPECT_EQ(body.angular_velocity, (Vec3{}));
}

// The driving step: a chasing car drives to its own player, whom it pursues by position, while
// another player walks near it (the traffic's chase target).
TEST(PursuitDriving, AChasingCarDrivesToItsOwnDrivingPlayerNotToAWalker) {
  Pursuit s;
  s.driving(0.5f);
  s.suspect.position = {150, 0, -1.5f};
  const std::size_t u = s.unit_at({60, 0, -1.5f}, east, tactic::Chase{});
  // The walker stands behind the unit, which starts at x 60 facing +x. Getting past x 100
  // therefore means driving away from him. The input keeps only a span over this object, so it
  // must outlive the loop.
  const traffic::Obstacle walker{{40, 0, 6}, {}, 0.3f, 0.3f, 1};
  traffic::TrafficStepInput input;
  input.world = &s.floor;
  input.obstacles = std::span(&walker, 1);
  for (int t = 0; t < 150; ++t) {
    // The order within a tick matters: pose copies the car's place to the unit, step decides from
    // it and writes the pursuit point and speed, and traffic_step then drives the car by them.
    s.pose(s.unit(u));
    s.unit(u).in_view = true;
    s.step();
    traffic::traffic_step(s.traffic, test::scene_tick, input);
  }
  s.pose(s.unit(u));
  EXPECT_GT(s.unit(u).position.x, 100.0f);
  EXPECT_LT(flat_distance(s.unit(u).position, s.suspect.position), 40.0f);
}

TEST(PursuitDriving, APursuedPointsSpeedIsNeverExceeded) {
  Pursuit s;
  s.suspect.position = {150, 0, -1.5f};
  const std::size_t u = s.unit_at({20, 0, -1.5f}, east, tactic::Chase{});
  s.body_of(u).velocity = {};
  traffic::TrafficCar& car = s.car(u);
  // Set by hand, and pursuit_step is never called here, so nothing replaces the point or the speed
  // and only the traffic's own control is tested.
  car.pursuit_point = Vec3{80, 0, -1.5f};
  car.pursuit_speed = 5.0f;
  traffic::TrafficStepInput input;
  input.world = &s.floor;
  float top = 0;
  for (int t = 0; t < 300; ++t) {
    traffic::traffic_step(s.traffic, test::scene_tick, input);
    const auto pose = traffic::car_pose_by_id(s.traffic, s.unit(u).car);
    ASSERT_TRUE(pose);
    // Keeps the highest horizontal speed over all ticks, so a brief overshoot counts even if the
    // car settles later. Vertical movement is left out.
    top = std::fmax(top, std::hypot(pose->velocity.x, pose->velocity.z));
  }
  // The controller holds the cap: what is left is the body's sideways drift, under 1 cm/s.
  EXPECT_LE(top, 5.0f + 0.01f);
  EXPECT_GT(top, 3.0f);  // it did drive towards the point
}

}  // namespace
}  // namespace brenvik::game
