#include "brenvik/game/peds/brain/step/alarm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../../mod/peds_fixtures.hpp"
#include "brenvik/game/peds/mod/placement.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

TEST(AlarmPedsNear, ReachesTheRadiusAndKeepsTheSoonerFearReaction) {
  PedsState s = state_on(one_lane());
  add_ped(s, {30, 0, 0}).real = 1;     // exactly on the radius
  add_ped(s, {30.01f, 0, 0}).real = 1;  // 1 cm beyond
  add_ped(s, {1, 0, 0});                // virtual
  add_ped(s, {2, 0, 0}).real = 1;
  s.peds.back().scripted = 1;
  add_ped(s, {3, 0, 0}).real = 1;
  s.peds.back().state = activity::Down{};
  core::XorShift64Star replay = s.rng;
  alarm_peds_near(s, {0, 0, 0}, 30, true, false);
  const float delay = replay.uniform() * 0.29999998f + 0.05f;
  EXPECT_EQ(s.rng.state, replay.state);  // one draw: only the pedestrian that passed
  EXPECT_EQ(s.peds[0].pending, (PendingReaction{delay, 1, {0, 0, 0}}));
  for (std::size_t i = 1; i < s.peds.size(); ++i) EXPECT_EQ(s.peds[i].pending.kind, no_reaction) << i;
  // A later fear alarm with a longer delay does not replace it; a watch reaction is always replaced.
  s.peds[0].pending.delay = 0.0f;
  alarm_peds_near(s, {0.5f, 0, 0}, 30, true, false);
  EXPECT_EQ(s.peds[0].pending.point, (Vec3{0, 0, 0}));
  s.peds[0].pending.kind = 0;
  alarm_peds_near(s, {1, 0, 0}, 30, false, false);
  EXPECT_EQ(s.peds[0].pending.point, (Vec3{1, 0, 0}));
  EXPECT_EQ(s.peds[0].pending.kind, 0);  // quiet, and not alarmed
  s.peds[0].alarmed = 3.0f;
  s.peds[0].pending.kind = 0;
  alarm_peds_near(s, {2, 0, 0}, 30, false, false);
  EXPECT_EQ(s.peds[0].pending.kind, 1);  // quiet, but alarmed already
  EXPECT_TRUE(s.events.empty());
  alarm_peds_near(s, {0, 0, 0}, 30, true, true);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(std::get<sim_event::Witness>(s.events[0]).crime, Crime::Gunfire);
}

TEST(CheckStuck, FleeingNeedsThreeWindowsAndWalkingFour) {
  for (const bool fleeing : {true, false}) {
    SCOPED_TRACE(fleeing);
    PedsState s = state_on(one_lane());
    Ped& p = add_ped(s, {10, 0, 10}, 0);
    p.real = 1;
    p.state = fleeing ? PedActivity(activity::Flee{{}}) : PedActivity(activity::Walk{});
    p.lane = 0;
    check_stuck(s, 0, 0);  // the saved place is the current one
    int windows = 0;
    bool stuck = false;
    for (int tick = 0; tick < 600 && !stuck; ++tick) {
      s.peds[0].pos.x += 0.001f;  // moving, but far less than 2 m in 3 s
      stuck = check_stuck(s, 0, 0.1f);
      if (s.peds[0].stuck.timer == 0) ++windows;
    }
    ASSERT_TRUE(stuck);
    EXPECT_EQ(windows, fleeing ? 3 : 4);
    const Ped& q = s.peds[0];
    const auto& u = std::get<activity::Unstick>(q.state);
    EXPECT_FALSE(q.lane);
    EXPECT_EQ(u.timer, 1.5f);
    // Away from the facing (+z): 2 m back, scattered by at most 0.75 m.
    EXPECT_NEAR(u.waypoint.z, q.pos.z - 2, 0.75f + 1e-4);
    EXPECT_NEAR(u.waypoint.x, q.pos.x, 0.75f + 1e-4);
    EXPECT_EQ(q.state_time, 0);
  }
}

TEST(CheckStuck, MovingOnOrStandingStillResets) {
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {0, 0, 0});
  p.state = activity::Walk{};
  for (int tick = 0; tick < 400; ++tick) {
    s.peds[0].pos.x += 0.1f;  // 3 m every 3 s
    EXPECT_FALSE(check_stuck(s, 0, 0.1f));
  }
  EXPECT_EQ(s.peds[0].stuck.count, 0u);
  s.peds[0].state = activity::Idle{};
  s.peds[0].stuck.count = 2;
  EXPECT_FALSE(check_stuck(s, 0, 5));
  EXPECT_EQ(s.peds[0].stuck.count, 0u);
  EXPECT_EQ(s.peds[0].stuck.saved, s.peds[0].pos);
}

TEST(LaneDirectionBehind, TheNearestOpenMarkBehind) {
  PedsState s = state_on(two_lanes());
  Ped& p = add_ped(s, {50, 0, 5}, 0);  // facing +z: lane 0 (z = 0) is behind, lane 1 ahead
  (void)p;
  EXPECT_FALSE(lane_direction_behind(s, 0));  // nothing populated
  s.populated_lanes = {{1, true}};
  EXPECT_FALSE(lane_direction_behind(s, 0));  // only marks ahead
  s.populated_lanes = {{0, true}, {1, true}};
  const auto t = lane_direction_behind(s, 0);
  ASSERT_TRUE(t);
  EXPECT_NEAR(t->x, 1, 1e-5);
  EXPECT_EQ(t->y, 0);
  s.closed_lanes = {0};
  EXPECT_FALSE(lane_direction_behind(s, 0));
}

TEST(MoveAwayFrom, FleesStraightAwayWithAScatteredWaypointAndSlowsAfterAWall) {
  const auto floor = testkit::sim::flat_floor();
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {0, 0, 50}, 0);
  p.lane = 0;
  p.walls.free_time = 10;
  core::XorShift64Star replay = s.rng;
  move_away_from(s, 0, 0.1f, &floor, {0, 0, 40}, 3.2f);
  const float u1 = replay.uniform(), u2 = replay.uniform();
  const Ped& q = s.peds[0];
  EXPECT_FALSE(q.lane);
  ASSERT_TRUE(q.waypoint);
  EXPECT_NEAR(q.waypoint->x, 3 * (u1 * 0.5f - 0.25f), 1e-5);
  EXPECT_NEAR(q.waypoint->z, 50 + 3 * (1 + u2 * 0.5f - 0.25f), 1e-4);
  EXPECT_GT(q.vel.z, 0);
  EXPECT_NEAR(std::hypot(q.vel.x, q.vel.z), 0.8f, 1e-4);  // the acceleration limit
  // Just after brushing a wall a runner goes at 2 m/s.
  for (int i = 0; i < 30; ++i) move_away_from(s, 0, 0.1f, &floor, {0, 0, 40}, 3.2f);
  EXPECT_NEAR(std::hypot(s.peds[0].vel.x, s.peds[0].vel.z), 3.2f, 1e-3);
  s.peds[0].walls.free_time = 0.5f;
  for (int i = 0; i < 30; ++i) move_away_from(s, 0, 0.1f, &floor, {0, 0, 40}, 3.2f);
  EXPECT_NEAR(std::hypot(s.peds[0].vel.x, s.peds[0].vel.z), 2.0f, 1e-3);
  // Pushing against a wall three times running, it slides along it.
  Ped& r = s.peds[0];
  r.walls.touched = true;
  r.walls.streak = 3;
  r.walls.contact_normal = {0, 0, -1};
  move_away_from(s, 0, 0.1f, &floor, {0, 0, 40}, 3.2f);
  const Vec3 d{s.peds[0].waypoint->x - s.peds[0].pos.x, 0, s.peds[0].waypoint->z - s.peds[0].pos.z};
  EXPECT_GT(std::fabs(d.x), 2.0f);
  EXPECT_LT(d.z, 0.8f);
}

}  // namespace
}  // namespace brenvik::game
