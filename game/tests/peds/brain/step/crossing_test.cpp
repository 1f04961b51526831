/*
 * Checks how a walker waits at a kerb, judges the lights and the cars, crosses, and joins the lane
 * on the far side. Several tests share one small footway graph with a near lane and two far lanes:
 * they put a walker in the wait or cross activity, set the signal clock or a car, and run brain
 * steps, so the handlers are exercised through the step itself. The signal window and the
 * clear-road rule are also called directly, which pins their limits without a walker. A turn goes
 * from the waiting activity into the crossing one, whose pace then changes with the cars.
 */
#include "brenvik/game/peds/brain/step/crossing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/traffic/decide/signals.hpp"
#include "peds/brain/step/handler_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace handler_fixtures;

// Lane 0 along +x from (0, 0) to (10, 0); the far lanes start 2.5 m and 2.6 m across, at
// (10, 2.5) and (10, 2.6).
struct Kerb {
  std::shared_ptr<const FootwayGraph> graph;
  std::uint32_t near = 0, far_25 = 0, far_26 = 0;
};
Kerb kerb() {
  testkit::world::NetBuilder b;
  b.footway(b.node(0, 0), b.node(10, 0), 0, 0, 10, 0);
  b.footway(b.node(10, 2.5), b.node(20, 2.5), 10, 2.5, 20, 2.5);
  b.footway(b.node(10, 2.6), b.node(20, 2.6), 10, 2.6, 20, 2.6);
  Kerb k{graph_of(b.spec())};
  // Lanes are recognised by their first point, so the tests do not depend on how the graph numbers
  // them. The equality with 2.5 works because 2.5 is exact in a float; 2.6 is not, so that lane is
  // taken by the last branch. A fourth footway added here would fall into that branch too and
  // overwrite far_26.
  for (std::uint32_t l = 0; l < k.graph->lanes.size(); ++l) {
    const Vec3 a = k.graph->lanes[l].points.front();
    if (a.x == 0) k.near = l;
    else if (a.z == 2.5f) k.far_25 = l;
    else k.far_26 = l;
  }
  return k;
}

// With the default signals, four zeros, the crossing has no lights: its window is 96 s whatever
// the clock says, so the cars alone decide.
Turn crossing_to(std::uint32_t lane, std::array<std::uint8_t, 4> signals = {}) {
  Turn t;
  t.to = lane;
  t.dir = 1;
  t.crossing = true;
  t.signals = signals;
  return t;
}

// A walker waiting at the end of the near lane, on the lane line, walking 1 m/s.
Ped& waiting(Scene& scene, const Kerb& k, const Turn& turn, float timer = 0) {
  // Lateral offset 0 keeps the crossing on the line from (10, 0) straight over to the far lane,
  // and 1 m/s makes its length in metres equal its time in seconds: 2.5 s to far_25, 2.6 s to
  // far_26.
  Ped& p = scene.walker(k.near, 10, 1, 0);
  p.home_lat = 0;
  p.walk_speed = 1.0f;
  p.state = activity::Wait{turn, timer};
  return p;
}

TEST(CrossingWindow, SecondsUntilALightLetsItsRoadMove) {
  struct Case {
    std::array<std::uint8_t, 4> signals;
    float clock;
    float window;
  };
  // The first signals give 2 s at clock 94 and 46 s at clock 50, so both windows end at clock 96.
  // A window of 0 means the road may move now. A clock that is not finite also gives 0 where there
  // are signals, but does not matter where there are none.
  for (const Case c : {Case{{0, 0, 0, 0}, 3, 96}, Case{{1, 0, 0, 0}, 94, 2.0f}, Case{{1, 0, 0, 0}, 50, 46.0f},
                       Case{{1, 0, 0, 0}, 5, 0.0f}, Case{{0x81, 0, 0, 0}, 70, 14.0f}, Case{{0, 1, 0, 0x80}, 70, 14.0f},
                       Case{{0, 0, 4, 0}, 13.9f, 10.25f}, Case{{1, 0, 0, 0}, NAN, 0},
                       Case{{1, 0, 0, 0}, INFINITY, 0}, Case{{0, 0, 0, 0}, NAN, 96}}) {
    SCOPED_TRACE(c.clock);
    EXPECT_EQ(crossing_window(c.signals, c.clock), c.window);
  }
}

TEST(CrossingWindow, TheStateCacheGivesTheSameWindowsAndKeepsOnlyTheLatestClock) {
  Scene scene(one_lane());
  const std::array<std::array<std::uint8_t, 4>, 5> lights{{{1, 0, 0, 0}, {0x81, 4, 0, 0}, {0, 0, 0, 0}, {255, 1, 2, 3}, {0x10, 0, 0, 0x20}}};
  for (float clock = 0; clock < 200; clock += 0.37f) {
    // The second pass asks for the same lights at the same clock, so it must be answered from the
    // windows already kept. The count below then equals the number of different lights: a repeat
    // adds nothing, and the windows of the previous clock are gone.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& l : lights) ASSERT_EQ(crossing_window_cached(scene.state, l, clock), crossing_window(l, clock));
    EXPECT_EQ(scene.state.crossing_windows.clock, clock);
    EXPECT_EQ(scene.state.crossing_windows.windows.size(), lights.size());
  }
}

TEST(WaitCross, ACrossingWithoutSignalsOrCarsStartsOnTheFirstStep) {
  const Kerb k = kerb();
  Scene scene(k.graph);
  Ped& p = waiting(scene, k, crossing_to(k.far_25));
  scene.step();
  ASSERT_TRUE(is<activity::Cross>(p));
  // The crossing line is fixed when the crossing starts: from the walker's place at the near kerb
  // to the start of the far lane, 2.5 m across.
  const auto& c = std::get<activity::Cross>(p.state);
  EXPECT_NEAR(c.from.x, 10, 1e-4);
  EXPECT_NEAR(c.to.z, 2.5f, 1e-4);
  EXPECT_TRUE(std::holds_alternative<cross_pace::Walk>(c.pace));
}

TEST(WaitCross, GoesOnlyWhenTheLightsHoldTheRoadForEightTenthsOfTheCrossing) {
  const Kerb k = kerb();
  // The light turns in 2.0 s: enough for 2.5 s of crossing (2.0 needed), not for 2.6 s (2.08).
  for (const auto& [lane, goes] : {std::pair{k.far_25, true}, std::pair{k.far_26, false}}) {
    // Clock 94 leaves a window of exactly 2.0 s. The 2.5 m lane needs 0.8 * 2.5 = 2.0 s, so
    // meeting the limit exactly is enough to go.
    Scene scene(k.graph);
    scene.input.own.signal_clock = 94;
    Ped& p = waiting(scene, k, crossing_to(lane, {1, 0, 0, 0}));
    scene.step();
    EXPECT_EQ(is<activity::Cross>(p), goes);
    if (!goes) {
      // A refused walker keeps waiting, and its timer has grown from 0 by one step of 1/30 s.
      EXPECT_EQ(std::get<activity::Wait>(p.state).timer, 1.0f / 30);
    }
  }
}

TEST(WaitCross, ASignalClockThatIsNotFiniteLetsNoOneCrossAtTheLights) {
  const Kerb k = kerb();
  // The clock matters only where there are lights: signals with a NaN clock give a window of 0 s,
  // below the 2.0 s needed, while no signals give 96 s.
  for (const auto& [signals, goes] : {std::pair{std::array<std::uint8_t, 4>{1, 0, 0, 0}, false},
                                     std::pair{std::array<std::uint8_t, 4>{}, true}}) {
    SCOPED_TRACE(goes);
    Scene scene(k.graph);
    scene.input.own.signal_clock = NAN;
    Ped& p = waiting(scene, k, crossing_to(k.far_25, signals));
    scene.step();
    EXPECT_EQ(is<activity::Cross>(p), goes);
    if (!goes) {
      EXPECT_EQ(std::get<activity::Wait>(p.state).timer, 1.0f / 30);
    }
  }
}

TEST(WaitCross, TurnsTowardTheFarKerbAtMost24DegreesAStep) {
  const Kerb k = kerb();
  Scene scene(k.graph);
  scene.input.own.signal_clock = 5;  // the road moves now: no crossing
  Ped& p = waiting(scene, k, crossing_to(k.far_25, {1, 0, 0, 0}));
  p.heading = std::numbers::pi_v<float> / 2;  // facing +x; the far kerb lies toward +z
  p.state_time = 1;
  scene.step();
  // The full turn is 90 degrees, so the limit decides the result: 0.418879 rad is 24 degrees.
  EXPECT_NEAR(p.heading, std::numbers::pi_v<float> / 2 - 0.418879f, 1e-5);
  // The heading is put back because the step above has already turned the walker. The second
  // limit, 0.20944 rad, is 12 degrees.
  p.heading = std::numbers::pi_v<float> / 2;
  p.state_time = 0;  // half the turn in the first 0.2 s
  scene.step();
  EXPECT_NEAR(p.heading, std::numbers::pi_v<float> / 2 - 0.20944f, 1e-5);
}

TEST(WaitCross, WaitingExactly40sDoesNotGiveUpAndTheNextStepDoes) {
  const Kerb k = kerb();
  Scene scene(k.graph);
  scene.input.own.signal_clock = 5;
  // 39.75 and 0.25 are exact in a float, so the first step lands on exactly 40 and shows that
  // giving up takes more than 40 s. The second step would bring the timer to 40.25.
  Ped& p = waiting(scene, k, crossing_to(k.far_25, {1, 0, 0, 0}), 39.75f);
  scene.step(0, 0.25f);
  ASSERT_TRUE(is<activity::Wait>(p));
  EXPECT_EQ(std::get<activity::Wait>(p.state).timer, 40.0f);
  const PavementLane& lane = lane_at(*k.graph, k.near);
  // Giving up takes the first turn at the lane's end that is not a crossing. Where the lane has
  // none, the walker turns round and goes back along its own lane, with direction -1.
  std::optional<Turn> plain;
  for (const Turn& t : lane.end_turns)
    if (!t.crossing) {
      plain = t;
      break;
    }
  scene.step(0, 0.25f);
  ASSERT_TRUE(is<activity::Walk>(p));
  if (plain) {
    EXPECT_EQ(p.lane, plain->to);
    EXPECT_EQ(p.dir, plain->dir);
  } else {
    EXPECT_EQ(p.lane, k.near);
    EXPECT_EQ(p.dir, -1.0f);
  }
}

TEST(RoadClear, StandingAndMovingCarsAgainstTheCrossingLine) {
  // The line runs 10 m along z at x = 0, and the cars are placed abreast of its middle, so their x
  // is their distance from it. The parked pair brackets the clearance: 2.2 m is too close although
  // it is more than R, 2.5 m is enough.
  const Vec3 a{0, 0, 0}, b{0, 0, 10};
  // R = max(half length, half width) = 2.
  EXPECT_TRUE(road_clear(a, b, 3, {}));
  const NearCar parked_far = car_at({2.5f, 0, 5}, {}, {0, 0, 1});
  const NearCar parked_near = car_at({2.2f, 0, 5}, {}, {0, 0, 1});
  EXPECT_TRUE(road_clear(a, b, 3, std::span(&parked_far, 1)));
  EXPECT_FALSE(road_clear(a, b, 3, std::span(&parked_near, 1)));
  // Sweeping 10 m/s for 4.5 s from 40 m away crosses the line; from 60 m it stays 15 m short.
  const NearCar coming = car_at({-40, 0, 5}, {10, 0, 0}, {1, 0, 0});
  const NearCar far = car_at({-60, 0, 5}, {10, 0, 0}, {1, 0, 0});
  // This car is already 5 m past the line and moving off, so its sweep only takes it farther away.
  const NearCar leaving = car_at({5, 0, 5}, {10, 0, 0}, {1, 0, 0});
  EXPECT_FALSE(road_clear(a, b, 3, std::span(&coming, 1)));
  EXPECT_TRUE(road_clear(a, b, 3, std::span(&far, 1)));
  EXPECT_TRUE(road_clear(a, b, 3, std::span(&leaving, 1)));
  // A car whose position is not finite does not block the road, so a broken record cannot keep
  // walkers at the kerb.
  const NearCar broken = car_at({NAN, 0, 5}, {10, 0, 0}, {1, 0, 0});
  EXPECT_TRUE(road_clear(a, b, 3, std::span(&broken, 1)));
}

// A walker crossing along +z from (0, 0, 0) to (0, 0, 10) at 1.1 m/s while a physical car drives
// +x along z = 3 from 10 m away at 10 m/s.
struct CarCase {
  // The distances in the names follow from a car lane reaching 1.8 m to each side of z = 3, from
  // 1.2 to 4.8. A walker at z = 2.8 has 4.8 - 2.8 = 2.0 m ahead and 2.8 - 1.2 = 1.6 m back.
  const char* name;
  float z;           // where the walker stands on the line
  float since_dive;  // seconds since its last dive
  // An index into the alternatives of CrossPace: 0 walks, 1 hurries, 2 holds, 3 steps back, 4
  // dives. Reordering that variant changes what these numbers mean.
  std::size_t pace;  // the pace after the step
};

TEST(Cross, TheCarComingDecidesHurryHoldBackOrDive) {
  // The cases at 2.8 and 2.7 stand 0.1 m apart on either side of the point where hurrying on gives
  // way to stepping back. Their recent dive, 5 s ago, rules out another.
  const CarCase cases[] = {
      {"not yet in the car's lane, 0.7 m short: holds", 0.5f, 100, 2},
      {"1.2 m short of the lane: walks on", 0.0f, 100, 0},
      {"in the lane, 2.0 m ahead and 1.6 m back: hurries", 2.8f, 5, 1},
      {"in the lane, 2.1 m ahead and 1.5 m back: steps back", 2.7f, 5, 3},
      {"in the middle of the lane with a dive long ago: dives", 3.0f, 100, 4},
      {"the same with a dive 9 s ago: hurries", 3.0f, 9, 1},
  };
  for (const CarCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(one_lane());
    Ped& p = scene.at({0, 0, c.z});
    p.walk_speed = 1.0f;
    p.since_dive = c.since_dive;
    p.state = activity::Cross{{0, 0, 0}, {0, 0, 10}, crossing_to(0), cross_pace::Walk{}};
    scene.cars = {car_at({-10, 0, 3}, {10, 0, 0}, {1, 0, 0})};
    scene.step();
    ASSERT_TRUE(is<activity::Cross>(p));
    const CrossPace& pace = std::get<activity::Cross>(p.state).pace;
    EXPECT_EQ(pace.index(), c.pace);
    // The crossing runs along +z, so the sign of the z velocity tells going on from going back,
    // and holding leaves it at exactly 0.
    if (c.pace == 1) {
      EXPECT_GT(p.vel.z, 0);
    }
    if (c.pace == 3) {
      EXPECT_LT(p.vel.z, 0);
    }
    if (c.pace == 2) {
      EXPECT_EQ(p.vel.z, 0);
    }
    if (c.pace == 4) {
      // A dive sets the velocity outright, at 4 m/s along the crossing, and restarts the time
      // since the last dive, which is what holds off the next one.
      EXPECT_EQ(p.vel, (Vec3{0, 0, 4}));
      EXPECT_EQ(p.since_dive, 0);
      EXPECT_EQ(p.pos.z, c.z);  // no movement in the step the dive starts
    }
  }
}

TEST(Cross, ADiveEndsAsAHurryFromWhereItLanded) {
  Scene scene(one_lane());
  Ped& p = scene.at({0, 0, 3});
  p.state = activity::Cross{{0, 0, 0}, {0, 0, 10}, crossing_to(0), cross_pace::Dive{false, 0.9f}};
  p.vel = {0, 0, 4};
  scene.run(0.95f, 0.05f);
  ASSERT_TRUE(is<activity::Cross>(p));
  const auto& c = std::get<activity::Cross>(p.state);
  EXPECT_TRUE(std::holds_alternative<cross_pace::Hurry>(c.pace));
  // The crossing line restarts at the landing place. Had `from` stayed at the near kerb, its z
  // would still be 0.
  EXPECT_GT(c.from.z, 4.0f);
  EXPECT_NEAR(c.from.z, p.pos.z, 0.2f);
}

TEST(Cross, ArrivalPutsTheWalkerOnTheFarLane) {
  const Kerb k = kerb();
  Scene scene(k.graph);
  Ped& p = waiting(scene, k, crossing_to(k.far_25));
  p.home_lat = 0.3f;
  // Six seconds cover the 2.5 s crossing and leave about 3.5 s of walking, too little to reach the
  // end of the 10 m far lane, so the lane checked is still the one arrived on.
  scene.run(6);
  ASSERT_TRUE(p.lane.has_value());
  EXPECT_EQ(*p.lane, k.far_25);
  EXPECT_FALSE(is<activity::Cross>(p));
  EXPECT_FALSE(is<activity::Wait>(p));
}

TEST(Cross, AnAfraidCrosserFleesOnTheFarSide) {
  const Kerb k = kerb();
  Scene scene(k.graph);
  Ped& p = scene.walker(k.near, 10);
  p.fear = 20;
  p.threat = {-20, 0, 0};
  // The activity is set by hand, so its end points come from the same function with the walker's
  // own place, and the line matches the far lane.
  const auto [from, to] = crossing_points(p, k.far_25, 1, *k.graph);
  p.state = activity::Cross{from, to, crossing_to(k.far_25), cross_pace::Walk{}};
  scene.step();
  // One step of 1/30 s at 8 m/s^2 gives 0.267 m/s, so fear raises the speed asked for but not at
  // once. At 3.2 m/s, reached after 0.4 s, the 2.5 m take about 1 s of the 3 s run below.
  EXPECT_NEAR(p.vel.z, 8.0f / 30, 1e-4);  // 3.2 m/s asked, 8 m/s^2 allowed
  scene.run(3);
  EXPECT_EQ(*p.lane, k.far_25);
}

}  // namespace
}  // namespace brenvik::game
