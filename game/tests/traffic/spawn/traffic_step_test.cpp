/*
 * Drives traffic_step with hand-built states and checks what each call leaves behind in the
 * TrafficState. The state carries everything from one call to the next: the leftover time, the
 * spawn timer, the cars and riders, and the lists of events, hits and contacts. Two clocks run
 * side by side, fixed steps of 1/120 s for movement and a countdown of 0.25 s for the spawn pass.
 * Several tests therefore call with a dt of 0, which runs no movement step but still does the work
 * done once per call.
 */
#include "brenvik/game/traffic/spawn/traffic_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/car_choice.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using test::car_model;
using test::state_on;
using test::straight_street;

// Two triangles form a square floor at height 0, 4000 units on a side. It is static because
// input_at hands out its address, which must outlive the inputs.
const testkit::sim::FakeFrameCollision& flat_floor() {
  static const testkit::sim::FakeFrameCollision floor({
      {{-2000, 0, -2000}, {2000, 0, -2000}, {2000, 0, 2000}},
      {{-2000, 0, -2000}, {2000, 0, 2000}, {-2000, 0, 2000}},
  });
  return floor;
}

TrafficStepInput input_at(Vec3 at) {
  TrafficStepInput in;
  in.world = &flat_floor();
  in.focus_position = at;
  return in;
}

// A state with no spawnable model: the steps run without new cars.
TrafficState quiet_state() {
  TrafficState s = state_on(straight_street());
  add_traffic_model(s, car_model("saloon"));
  return s;
}

// Time is added to the accumulator and taken out in whole steps, so a remainder waits for the next
// call. Two ticks of 0.005 s show it: the first is below 1/120 s and runs nothing, the second
// brings the sum to 0.01 s, which runs one step and leaves about 0.00167 s.
TEST(TrafficStep, WholeStepsOfTheAccumulatedTimeAtMost24) {
  struct Case {
    const char* name;
    std::vector<float> ticks;
    std::uint64_t steps;
    float accumulator, tolerance;
  };
  const float step = 1.0f / 120;
  // In the 0.5 s case 59 whole steps leave the accumulator, though 24 of them run, so a long frame
  // builds up no backlog. Just under one step, about 0.0083 s, remains. The clock counts the steps
  // that ran, not the time passed in.
  const std::vector<Case> cases = {
      {"0.05 s: six steps", {0.05f}, 6, 0, 1e-7f},
      {"0.5 s: 24 run, 35 lost", {0.5f}, 24, 0.5f - 59 * step, 1e-7f},
      {"0.005 s twice", {0.005f, 0.005f}, 1, 0.01f - step, 1e-7f},
      {"negative dt adds nothing", {-1.0f}, 0, 0, 0},
      {"not a number counts as 0", {std::numeric_limits<float>::quiet_NaN(), 0.02f}, 2, 0.02f - 2 * step, 1e-7f},
      {"infinity counts as 0", {std::numeric_limits<float>::infinity(), 0.02f}, 2, 0.02f - 2 * step, 1e-7f},
  };
  for (const auto& c : cases) {
    TrafficState s = quiet_state();
    for (const float dt : c.ticks) traffic_step(s, dt, input_at({}));
    EXPECT_EQ(s.steps_total, c.steps) << c.name;
    EXPECT_NEAR(s.accumulator, c.accumulator, c.tolerance) << c.name;
    EXPECT_NEAR(s.clock, static_cast<double>(c.steps) / 120, 1e-9) << c.name;
  }
}

// The timer counts down by dt and is set to 0.25 when it runs out, with no overshoot carried over.
// With ticks of 0.1 s it reads 0.25, 0.15, 0.05 and then passes below 0, which gives a pass on
// ticks 0, 3 and 6.
TEST(TrafficStep, TheSpawnPassRunsFirstThenEveryQuarterSecond) {
  TrafficState s = quiet_state();
  std::vector<int> passes;
  for (int t = 0; t < 8; ++t) {
    const float before = s.spawn_timer;
    traffic_step(s, 0.1f, input_at({}));
    // A timer of exactly 0.25 marks a pass in this tick, since the countdown by 0.1 does not
    // otherwise land on that value.
    if (s.spawn_timer == 0.25f && before <= 0.1f) passes.push_back(t);
  }
  EXPECT_EQ(passes, (std::vector<int>{0, 3, 6}));
  // A negative dt moves the timer back.
  traffic_step(s, -1.0f, input_at({}));
  EXPECT_GT(s.spawn_timer, 1.0f);
  // A tick of no number leaves the timer as it was: the first pass still runs, and the next.
  TrafficState t = quiet_state();
  traffic_step(t, std::numeric_limits<float>::quiet_NaN(), input_at({}));
  EXPECT_EQ(t.spawn_timer, 0.25f);
  traffic_step(t, 0.3f, input_at({}));
  EXPECT_EQ(t.spawn_timer, 0.25f);
}

// Of five cars, the first and last are ambient and not kept, so they go. The other three are
// spared for different reasons: one by its kept flag, two by their mode.
TEST(TrafficStep, SwitchOffRemovesOnlyUnkeptAmbientCars) {
  TrafficSettings off;
  off.on = 0;
  TrafficState s = state_on(straight_street(), off);
  add_traffic_model(s, car_model("saloon"));
  const SegmentId lane = s.road_graph->lane_by_link.at(0);
  for (float along : {20.0f, 60.0f, 100.0f, 140.0f, 180.0f}) new_lane_car(s, *s.road_graph, 0, lane, along, {});
  s.cars[1].kept = 1;
  s.cars[2].mode = mode_police;
  s.cars[3].mode = mode_placed;
  // Ids are copied before the step because removal shifts the positions in the vector.
  const CarId kept = s.cars[1].id, police = s.cars[2].id, placed = s.cars[3].id;
  // Cleared so that the count of kind 4 events below covers this step alone, one for each car
  // removed.
  s.events.clear();
  EXPECT_EQ(traffic_step(s, 0, input_at({100, 0, 0})), 3u);
  std::set<std::uint32_t> left;
  for (const TrafficCar& car : s.cars) left.insert(car.id.value);
  EXPECT_EQ(left, (std::set<std::uint32_t>{kept.value, police.value, placed.value}));
  EXPECT_EQ(std::ranges::count_if(s.events, [](const TrafficEvent& e) { return e.kind() == 4; }), 2);
  EXPECT_EQ(s.car_count, 3u);
}

TEST(TrafficStep, CarsStandingAheadOfThePlayersCarAreHurried) {
  struct Case {
    const char* name;
    float ahead, v;
    bool alert, with_car, hurried;
  };
  const std::vector<Case> cases = {
      {"20 m ahead, 1 m/s", 20, 1, true, true, true},
      {"26 m ahead", 26, 1, true, true, false},
      {"moving at 2 m/s", 20, 2, true, true, false},
      {"no alert", 20, 1, false, true, false},
      {"no player's car", 20, 1, true, false, false},
  };
  for (const auto& c : cases) {
    TrafficState s = quiet_state();
    TrafficCar car = new_traffic_car(s, next_id(s), 0, 0, mode_ambient, order::None{}, {0}, 0);
    KinematicPose pose;
    pose.position = {c.ahead, 0, 0};
    car.motion = LanePoint{pose};
    car.v = c.v;
    s.cars.push_back(std::move(car));
    VehicleState player;
    // A quaternion for a quarter turn about the y axis: the sine and cosine take half the angle,
    // 0.7853982, which is pi/4.
    player.orientation = {0, std::sin(0.7853982f), 0, std::cos(0.7853982f)};  // facing +x
    TrafficStepInput in = input_at({});
    in.player_alert = c.alert ? 1 : 0;
    in.player_car = c.with_car ? &player : nullptr;
    // The direct call tests distance and speed by themselves. The fields are then reset, so that
    // what traffic_step writes shows whether it also asked for the alert and the player's car.
    hurry_cars_ahead(s, player);  // the function alone always hurries
    EXPECT_EQ(s.cars[0].waiting >= 12.0f, c.ahead < 25 && c.v < 2) << c.name;
    s.cars[0].waiting = 0;
    s.cars[0].speed_factor = 1;
    // A dt of 0 runs no movement step, so the values can be compared exactly.
    traffic_step(s, 0, in);
    EXPECT_EQ(s.cars[0].waiting == 12.0f, c.hurried) << c.name;
    EXPECT_EQ(s.cars[0].speed_factor == 1.2f, c.hurried) << c.name;
  }
}

// Entries present when a step ends have had their one tick and are dropped by the next step. Those
// appended in between survive it, so section 9 stays while section 4 goes.
TEST(TrafficStep, AppendedListsAreReadForOneTick) {
  TrafficState s = quiet_state();
  s.spawned_riders = {1, 2};
  s.released_riders = {3};
  s.hits = {{CarId{5}, 1}};
  ObjectHit contact;
  contact.section_number = 4;
  s.contacts = {contact};
  traffic_step(s, 0, input_at({}));
  EXPECT_EQ(s.spawned_riders, (std::vector<std::uint32_t>{1, 2}));  // there before the first call
  EXPECT_EQ(s.released_riders, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(s.hits.size(), 1u);
  ASSERT_EQ(s.contacts.size(), 1u);
  s.spawned_riders.push_back(7);  // appended between two steps, as a frame move does
  contact.section_number = 9;
  s.contacts.push_back(contact);
  traffic_step(s, 0, input_at({}));
  EXPECT_EQ(s.spawned_riders, (std::vector<std::uint32_t>{7}));
  EXPECT_TRUE(s.released_riders.empty());
  EXPECT_TRUE(s.hits.empty());
  ASSERT_EQ(s.contacts.size(), 1u);
  EXPECT_EQ(s.contacts[0].section_number, 9u);
}

TEST(TrafficStep, FocusGridFromFivePointsAndRidersReleasedWhenOff) {
  TrafficState s = quiet_state();
  RiderSettings riders;
  riders.count = 0;
  riders.speed_low = 10;
  riders.speed_high = 12;
  s.rider_settings = riders;
  // Three others and the focus itself make four points, too few for a grid; the fourth other
  // brings the total to five.
  std::vector<FocusPoint> others(3);
  TrafficStepInput in = input_at({});
  in.focus_others = others;
  traffic_step(s, 0, in);
  EXPECT_FALSE(s.focus_grid);
  others.resize(4);
  in.focus_others = others;
  traffic_step(s, 0, in);
  ASSERT_TRUE(s.focus_grid);
  EXPECT_EQ(s.focus_grid->cell_size, 128.0f);
  TrafficRider r;
  r.id = 8;
  r.path = {0};
  s.riders = {r};
  s.rider_settings.reset();
  // The earlier calls left the timer running, and this call has a dt of 0, so the pass that
  // releases riders would not come without setting it to 0.
  s.spawn_timer = 0;
  traffic_step(s, 0, in);
  EXPECT_TRUE(s.riders.empty());
  EXPECT_EQ(s.released_riders.back(), 8u);
}

}  // namespace
}  // namespace brenvik::game::traffic

namespace brenvik::game::traffic {
namespace {

TEST(TrafficStep, DrivesTheCarsAlongTheirLanes) {
  TrafficState s = quiet_state();
  const SegmentId lane = s.road_graph->lane_by_link.at(0);
  new_lane_car(s, *s.road_graph, 0, lane, 20, {});
  const float v = s.cars[0].v;
  // The bounds below scale with v, so a car starting at rest would leave no room between them.
  ASSERT_GT(v, 1.0f);
  // Each tick of 1/30 s is worth four steps, which gives the 120 checked below.
  for (int i = 0; i < 30; ++i) traffic_step(s, 1.0f / 30, input_at({100, 0, -30}));
  EXPECT_EQ(s.steps_total, 120u);
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_GT(s.cars[0].s, 20 + 0.5f * v);  // about a second at its speed
  EXPECT_LT(s.cars[0].s, 20 + 2.0f * v);
  EXPECT_GT(s.drive_seconds, 0.0);
}

// The kept flag, not the police mode, holds the car while nobody is near. Once released it still
// has its mode, yet the next spawn pass takes it.
TEST(TrafficStep, AReleasedPoliceCarDrivesOnAndIsDespawnedOutOfSight) {
  TrafficState s = quiet_state();
  add_traffic_model(s, car_model("panda", 2, 3, "police"));
  CarSpawnRequest r;
  r.model = "panda";
  r.position = {30, 0, 1.5f};
  r.kept = 1;
  r.mode = mode_police;
  const CarId police = queue_and_spawn(s, r);
  ASSERT_EQ(s.cars.size(), 1u);
  s.cars[0].v = 8;
  const TrafficStepInput far = input_at({-500, 0, 0});  // nobody near or looking
  // From a timer at 0, passes fall on ticks 0 and 8, and after these 15 ticks about 0.05 s is
  // left. The single tick after the release brings that to about 0.017 s, and the one after it
  // triggers the pass.
  for (int i = 0; i < 15; ++i) traffic_step(s, 1.0f / 30, far);
  ASSERT_EQ(s.cars.size(), 1u);  // kept: spared by the spawn passes
  release_car(s, police);
  const float at_release = s.cars[0].s;
  traffic_step(s, 1.0f / 30, far);  // drives one more tick; the spawn timer has not run out
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_GT(s.cars[0].s, at_release);
  EXPECT_EQ(s.cars[0].mode, mode_police);
  for (int i = 0; i < 8; ++i) traffic_step(s, 1.0f / 30, far);
  EXPECT_TRUE(s.cars.empty());
  EXPECT_TRUE(std::ranges::any_of(s.events, [&](const TrafficEvent& e) { return e.kind() == 4 && e.id == police.value; }));
}

}  // namespace
}  // namespace brenvik::game::traffic
