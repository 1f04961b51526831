/*
 * Puts a pedestrian straight into one activity, or gives it a command, then advances a small scene
 * in steps of 1/30 s and checks which activity follows. Position, heading, velocity, fear and
 * timers are checked where they show how the change came about. Time limits are tested from both
 * sides: a run that stops just short of the limit, then a short one that crosses it. Where the two
 * kinds of walker leave an activity differently, the test runs once with each configuration.
 */
#include "brenvik/game/peds/brain/step/activities.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "peds/brain/step/handler_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace handler_fixtures;

// Sets only the switch for the other walker; the remaining settings keep their defaults. A default
// PedsConfig gives the hop walker.
PedsConfig alt_walker() {
  PedsConfig c;
  c.alt_walker = 1;
  return c;
}

TEST(Flee, FearGoneAtTheStartOfTheStepEndsTheFleeInThatStep) {
  for (const bool alt : {true, false}) {
    SCOPED_TRACE(alt);
    Scene scene(one_lane(), alt ? alt_walker() : PedsConfig{});
    scene.state.populated_lanes[0] = true;
    Ped& p = scene.walker(0, 50);
    p.state = activity::Flee{{50, 0, 5}};
    // So little fear that the decay within a single step uses it up, and the same step must
    // already act on its absence.
    p.fear = 0.01f;
    scene.step();
    // This walker goes straight back to walking, while the hop walker may first have to find its
    // way to the pavement.
    if (alt) EXPECT_TRUE(is<activity::Walk>(p));
    else EXPECT_TRUE(is<activity::ToPavement>(p) || is<activity::Walk>(p));
    EXPECT_FALSE(is<activity::Flee>(p));
  }
}

TEST(Flee, AfraidWalkersRunAwayFromTheThreat) {
  for (const bool alt : {true, false}) {
    SCOPED_TRACE(alt);
    Scene scene(one_lane(), alt ? alt_walker() : PedsConfig{});
    Ped& p = scene.walker(0, 50, 1);
    p.state = activity::Flee{{56, 0, 0}};
    p.threat = {56, 0, 0};
    p.fear = 20;
    // A hash divisible by 7 could make the pedestrian cower instead of run, so the id is picked to
    // rule that out.
    p.id = PedId{id_where([](std::uint32_t, std::uint32_t h) { return h % 7 != 0; })};
    scene.run(2);
    EXPECT_TRUE(is<activity::Flee>(p));
    EXPECT_LT(p.pos.x, 50 - 2.0f);  // ran away from x = 56
  }
}

// Cowering needs both a hash divisible by 7 and completely full health. The hash also sets how
// long it lasts: 8 s when h % 5 is 0, 9.6 s when it is 4.
TEST(Flee, ACorneredFullHealthPedestrianOfOneInSevenCowers) {
  struct Case {
    std::uint32_t id;
    float health;  // share of the full health
    bool cowers;
    float timer;
  };
  const std::uint32_t eight = id_where([](std::uint32_t, std::uint32_t h) { return h % 7 == 0 && h % 5 == 0; });
  const std::uint32_t nine6 = id_where([](std::uint32_t, std::uint32_t h) { return h % 7 == 0 && h % 5 == 4; });
  const std::uint32_t never = id_where([](std::uint32_t, std::uint32_t h) { return h % 7 == 3; });
  // The third case reuses the id of the first, so 1% of missing health is all that stops it from
  // cowering. The fourth has full health but the wrong hash.
  for (const Case c : {Case{eight, 1, true, 8.0f}, Case{nine6, 1, true, 9.6f}, Case{eight, 0.99f, false, 0},
                       Case{never, 1, false, 0}}) {
    SCOPED_TRACE(c.id);
    Scene scene(one_lane());
    Ped& p = scene.at({0, 0, 0}, 0);
    p.id = PedId{c.id};
    p.vitals.health = c.health * p.vitals.max_health;
    p.fear = 20;
    p.state = activity::Flee{{0, 0, 2}};
    scene.step();
    EXPECT_EQ(is<activity::Cower>(p), c.cowers);
    if (c.cowers) {
      // The timer is still full here, so the step that starts the cowering does not count it down.
      EXPECT_NEAR(std::get<activity::Cower>(p.state).timer, c.timer, 1e-5);
      EXPECT_EQ(p.vel, (Vec3{}));
    }
  }
}

TEST(Cower, FacesTheThreatThenFleesOrWalks) {
  Scene scene(one_lane());
  Ped& p = scene.walker(0, 50);
  p.heading = 0;
  p.state_time = 1;
  p.state = activity::Cower{{60, 0, 0}, 0.1f};
  scene.step();
  // Turning runs at 4 pi rad/s, which is about 0.42 rad in one step. The threat lies toward +x, a
  // heading of pi/2 or about 1.57, so the turn is still under way.
  EXPECT_NEAR(p.heading, 4 * std::numbers::pi_v<float> / 30, 1e-5);
  // Fear left when the timer runs out leads to fleeing; with none left, as below, the pedestrian
  // walks on.
  p.fear = 3;
  scene.run(0.1f);
  EXPECT_TRUE(is<activity::Flee>(p));
  p.fear = 0;
  p.state = activity::Cower{{60, 0, 0}, 0.01f};
  scene.step();
  EXPECT_TRUE(is<activity::Walk>(p));
}

TEST(HandsUp, RaisedHandsTurnToThePlayerAndEndInFleeingFromThem) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0}, 0);
  scene.input.own.player.presence = 1;
  scene.input.own.player.position = {5, 0, 0};
  // Lasts two steps: after the first about 0.017 s remain, and the second uses them up.
  p.state = activity::HandsUp{0.05f};
  p.state_time = 1;
  scene.step();
  EXPECT_GT(p.heading, 0);
  EXPECT_TRUE(is<activity::HandsUp>(p));
  scene.step();
  ASSERT_TRUE(is<activity::Flee>(p));
  EXPECT_EQ(std::get<activity::Flee>(p.state).from, (Vec3{5, 0, 0}));
  // Compared exactly: the fear is set when the hands go down, and nothing has worn off it by the
  // end of that step.
  EXPECT_EQ(p.fear, 30 * p.timidity - 0.0f);
  EXPECT_EQ(p.threat, (Vec3{5, 0, 0}));
}

TEST(Curious, WalksToTheSceneWatchesAndAWomanKeepsAwayFromACorpse) {
  for (const bool woman : {true, false}) {
    SCOPED_TRACE(woman);
    Scene scene(one_lane());
    scene.state.populated_lanes[0] = true;
    Ped& p = scene.at({10, 0, 2}, 0);
    p.woman = woman ? 1 : 0;
    p.lane = 0;
    p.state = activity::Curious{{16, 0, 2}, 1.5f, false, std::nullopt};
    scene.run(4);
    ASSERT_TRUE(is<activity::Curious>(p));
    // This refers into p.state, so it may only be read before the next run, which can replace the
    // activity.
    const auto& c = std::get<activity::Curious>(p.state);
    // The watch stays empty on the way there and gets its value on arrival.
    ASSERT_TRUE(c.watch.has_value());
    EXPECT_FALSE(p.lane.has_value());
    EXPECT_LE(peds_math::distance(p.pos, {16, 0, 2}), 1.5f + 0.15f);
    // The watch ends during these 8 s, and only then do the woman and the man behave differently.
    scene.run(8);
    if (woman) {
      ASSERT_TRUE(is<activity::KeepAway>(p) || is<activity::Walk>(p) || is<activity::ToPavement>(p));
      // The keep-away of 10 s started when the watch ended: still under way 4 s later.
      EXPECT_TRUE(is<activity::KeepAway>(p));
    } else {
      EXPECT_TRUE(is<activity::ToPavement>(p) || is<activity::Walk>(p));
    }
  }
}

TEST(Curious, APedestrianThatHasNotArrivedAfter10sGivesUp) {
  Scene scene(one_lane());
  scene.state.populated_lanes[0] = true;
  Ped& p = scene.at({10, 0, 2}, 0);
  // The target is 390 m away, out of reach in 10 s, so only the time limit can end the walk.
  p.state = activity::Curious{{400, 0, 2}, 1.5f, true, std::nullopt};
  scene.run(9.9f);
  EXPECT_TRUE(is<activity::Curious>(p));
  scene.run(0.2f);
  EXPECT_FALSE(is<activity::Curious>(p));
}

TEST(GoToAndHold, AGoToWalksToItsTargetAndHolds) {
  Scene scene(one_lane());
  Ped& p = scene.walker(0, 10);
  apply_ped_command(p, ped_commands::GoTo{{14, 0, 3}, false}, footways_of(scene.state));
  scene.run(8);
  ASSERT_TRUE(is<activity::Hold>(p));
  // Arrival counts from 0.4 m; the other 0.05 m is slack.
  EXPECT_LE(peds_math::distance_2d(p.pos, {14, 0, 3}), 0.4f + 0.05f);
  const Vec3 held = p.pos;
  scene.run(3);
  EXPECT_TRUE(is<activity::Hold>(p));
  EXPECT_LE(peds_math::distance_2d(p.pos, held), 0.2f);

  Ped& q = scene.at({30, 0, 3});
  apply_ped_command(q, ped_commands::GoTo{{30.3f, 0, 3}, true}, footways_of(scene.state));
  scene.step(1);
  EXPECT_TRUE(is<activity::Hold>(q));  // within 0.4 m: holds at once
}

TEST(StepAside, StepsToItsPointAndDivesForAFastCarOnlyTenSecondsAfterTheLastDive) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 0}, 0);
  p.state = activity::StepAside{{2, 0, 0}, 2};
  int steps = 0;
  // The cap on steps keeps a pedestrian that never arrives from hanging the test.
  while (is<activity::StepAside>(p) && steps < 100) {
    scene.step();
    ++steps;
  }
  EXPECT_LT(steps, 60);  // arrived before the 2 s ran out
  EXPECT_LE(peds_math::distance_2d(p.pos, {2, 0, 0}), 0.2f + 0.11f);

  for (const float since : {10.0f, 9.0f}) {
    SCOPED_TRACE(since);
    Scene s(one_lane());
    Ped& q = s.at({0, 0, 0}, 0);
    q.since_dive = since;
    q.state = activity::StepAside{{2, 0, 0}, 2};
    // The car comes from behind and covers the 10 m in 1.25 s. Its line passes 0.5 m to the +x
    // side, so the dive must go toward -x even though the step aside was heading for x = 2.
    s.cars = {car_at({0.5f, 0, -10}, {0, 0, 8}, {0, 0, 1})};
    s.step();
    EXPECT_EQ(is<activity::Dive>(q), since >= 10);
    if (since >= 10) {
      EXPECT_EQ(q.vel, (Vec3{-4, 0, 0}));  // away from the car's line, which runs at x = 0.5
      // The dive restarts the clock that holds back the next one.
      EXPECT_EQ(q.since_dive, 0);
    }
  }
}

TEST(Blocked, TheLaneWalkerTurnsAroundAfter4sWhileTheCarStays) {
  Scene scene(one_lane(), alt_walker());
  Ped& p = scene.walker(0, 50, 1);
  p.state = activity::Blocked{0, true};
  scene.cars = {car_at({54, 0, 0}, {}, {0, 0, 1})};
  int steps = 0;
  while (is<activity::Blocked>(p) && steps < 300) {
    scene.step();
    ++steps;
  }
  // The wait must exceed 4 s, and 120 steps only just reach it.
  EXPECT_EQ(steps, 121);  // t > 4 s after 121 steps of 1/30 s
  EXPECT_EQ(p.dir, -1.0f);

  // With no car in the way the wait ends early, and the walker keeps its direction.
  Scene gone(one_lane(), alt_walker());
  Ped& q = gone.walker(0, 50, 1);
  q.state = activity::Blocked{0, true};
  gone.run(0.55f);
  EXPECT_TRUE(is<activity::Walk>(q));
  EXPECT_EQ(q.dir, 1.0f);
}

TEST(Blocked, TheHopWalkerLooksForThePavementAfterItsOwnPatience) {
  Scene scene(one_lane());
  scene.state.populated_lanes[0] = true;
  Ped& p = scene.walker(0, 50, 1);
  // The patience depends on the hash; this remainder gives one that ends between 2.9 and 3.1 s.
  p.id = PedId{id_where([](std::uint32_t, std::uint32_t h) { return h % 10 == 2; })};
  p.state = activity::Blocked{0, true};
  scene.run(2.9f);
  EXPECT_TRUE(is<activity::Blocked>(p));
  scene.run(0.2f);
  EXPECT_FALSE(is<activity::Blocked>(p));
}

TEST(IdleAndWatch, PausesEndInWalking) {
  Scene scene(one_lane());
  Ped& p = scene.walker(0, 50);
  p.state = activity::Idle{IdleKind::Yawn, 0.1f};
  scene.step();
  EXPECT_TRUE(is<activity::Idle>(p));
  scene.run(0.1f);
  EXPECT_TRUE(is<activity::Walk>(p));
  p.state = activity::Watch{{50, 0, 10}, 1};
  // Starts facing +x, a quarter turn away from the point to watch.
  p.heading = std::numbers::pi_v<float> / 2;
  scene.run(0.9f);
  EXPECT_TRUE(is<activity::Watch>(p));
  EXPECT_NEAR(p.heading, 0, 0.01f);  // turned to look toward +z
  scene.run(0.2f);
  EXPECT_TRUE(is<activity::Walk>(p));
}

TEST(KeepAway, MovesAwayThenFleesWhileAfraidOrWalksOn) {
  for (const bool alt : {true, false}) {
    SCOPED_TRACE(alt);
    Scene scene(one_lane(), alt ? alt_walker() : PedsConfig{});
    scene.state.populated_lanes[0] = true;
    Ped& p = scene.walker(0, 50);
    p.state = activity::KeepAway{{54, 0, 0}, 1};
    scene.run(0.9f);
    ASSERT_TRUE(is<activity::KeepAway>(p));
    // The timer counts down in seconds: 1 s less the 0.9 s just run.
    EXPECT_NEAR(std::get<activity::KeepAway>(p.state).timer, 0.1f, 0.02f);
    EXPECT_LT(p.pos.x, 50);
    p.fear = 5;
    scene.run(0.2f);
    EXPECT_TRUE(is<activity::Flee>(p));
    p.fear = 0;
    // Shorter than one step, so the activity ends in the next one, this time without fear.
    p.state = activity::KeepAway{{54, 0, 0}, 0.01f};
    scene.step();
    if (alt) EXPECT_TRUE(is<activity::Walk>(p));
    else EXPECT_TRUE(is<activity::ToPavement>(p) || is<activity::Walk>(p));
  }
}

TEST(ToPavement, TheWalkBackArrivesOnTheLaneOrStartsAgainAfter15s) {
  Scene scene(one_lane());
  scene.state.populated_lanes[0] = true;
  Ped& p = scene.at({20, 0, 6}, 0);
  // Carries the lane and direction to take up on arrival, here lane 0 and -1. The first waypoint
  // is the pedestrian's own position, so a new one has to be chosen at once.
  p.state = activity::ToPavement{0, 20, -1, {20, 0, 0}, {20, 0, 6}, 0, false};
  scene.run(8);
  ASSERT_TRUE(is<activity::Walk>(p) || !is<activity::ToPavement>(p));
  EXPECT_EQ(p.lane, 0u);
  EXPECT_EQ(p.dir, -1.0f);

  // Behind a wall at z = 3 the walk back cannot arrive; after 15 s the search starts afresh.
  std::vector<testkit::sim::FakeTriangle> t = floor_over(-100, 100).triangles();
  testkit::sim::add_wall(t, {-50, 0, 3}, {90, 0, 3}, 3);
  Scene walled(one_lane(), {}, testkit::sim::FakeFrameCollision(std::move(t)));
  walled.state.populated_lanes[0] = true;
  Ped& q = walled.at({20, 0, 6}, 0);
  // The timer starts 0.1 s short of the limit: one step leaves it at about 14.93 s, and the next
  // 0.2 s take it past 15.
  q.state = activity::ToPavement{0, 20, -1, {20, 0, 0}, {20, 0, 6}, 14.9f, false};
  walled.step();
  EXPECT_TRUE(is<activity::ToPavement>(q));
  walled.run(0.2f);
  ASSERT_TRUE(is<activity::ToPavement>(q) || is<activity::Walk>(q));
  if (is<activity::ToPavement>(q)) {
    // Without a fresh start the timer would stand at about 15.1 s.
    EXPECT_LT(std::get<activity::ToPavement>(q.state).timer, 1.0f);
  }
}

TEST(ToPavement, TheNextWaypointFollowsTheWallTouchedOrHeadsStraightForAPointInSight) {
  // From (20, 0, 6) toward the lane point (20, 0, 0): straight ahead is -z.
  struct Case {
    const char* name;
    bool touched;
    std::uint8_t side;  // the detour side
    Vec3 direction;     // of the new waypoint, before normalising
    float reach;        // how far along it the waypoint lies
  };
  for (const Case c : {Case{"pushed by a wall whose normal is +x, side 0: along it toward -z", true, 0,
                            {-0.05f, 0, -1}, 1.5f},
                       Case{"the same wall on side 1: along it toward +z", true, 1, {-0.05f, 0, 1}, 1.5f},
                       Case{"no wall, the point in sight: straight at it", false, 0, {0, 0, -1}, 2.0f}}) {
    SCOPED_TRACE(c.name);
    Scene scene(one_lane());
    scene.state.populated_lanes[0] = true;
    Ped& p = scene.at({20, 0, 6}, 0);
    p.state = activity::ToPavement{0, 20, -1, {20, 0, 0}, {20, 0, 6}, 0, false};
    // The contact is written in directly, with no wall in the scene, so that only the choice of
    // waypoint is tested.
    p.walls.touched = c.touched;
    p.walls.streak = c.touched ? 3 : 0;
    p.walls.contact_normal = {1, 0, 0};
    p.detour_side = c.side;
    const std::uint64_t draws_before = scene.state.rng.state;
    scene.step();
    ASSERT_TRUE(is<activity::ToPavement>(p));
    const float l = std::hypot(c.direction.x, c.direction.z);
    // For the wall on side 0 the direction has length 1.00125, which puts the waypoint at about
    // (19.925, 0, 4.502); the slight lean in x points into the wall. The straight case gives (20,
    // 0, 4).
    const Vec3 expected{20 + c.direction.x / l * c.reach, 0, 6 + c.direction.z / l * c.reach};
    const Vec3 waypoint = std::get<activity::ToPavement>(p.state).waypoint;
    EXPECT_NEAR(waypoint.x, expected.x, 1e-4);
    EXPECT_NEAR(waypoint.z, expected.z, 1e-4);
    // Only the straight choice draws from the generator (for the detour side's flip).
    EXPECT_EQ(scene.state.rng.state != draws_before, !c.touched);
  }
}

TEST(Unstick, WalksToItsWaypointThenBackToTheFootway) {
  Scene scene(one_lane());
  scene.state.populated_lanes[0] = true;
  Ped& p = scene.at({20, 0, 4}, 0);
  p.state = activity::Unstick{{20, 0, 6}, 1.5f};
  scene.step();
  EXPECT_TRUE(is<activity::Unstick>(p));
  // The lane lies toward -z, so moving toward +z shows that the waypoint comes before the way
  // back.
  EXPECT_GT(p.vel.z, 0);
  // By now the 1.5 s have run out, so the activity must be over whether or not the waypoint was
  // reached.
  scene.run(1.5f);
  EXPECT_FALSE(is<activity::Unstick>(p));
}

}  // namespace
}  // namespace brenvik::game
