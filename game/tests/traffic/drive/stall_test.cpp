/*
 * Checks how a stalled car is timed, listed and turned round, by calling stall_limit,
 * update_stall_timer and turn_stalled_cars directly instead of driving whole steps. A Scene holds
 * one straight street and the cars added to it. Each update may append the car to a list of stall
 * entries, and turn_stalled_cars uses up such a list: it either gives the car a track onto the
 * oncoming lane or leaves its route alone and takes a second off its timer.
 */
#include "brenvik/game/traffic/drive/stall.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;

// A street 200 m east with a lane each way, 3 m apart (or the eastbound lane alone).
struct Street {
  std::shared_ptr<RoadGraph> g;
  SegmentId east = 0;
  // Empty on the one-way street, so read it only where the street was built with two ways.
  std::optional<SegmentId> west;
};
Street street(bool two_way) {
  testkit::world::RoadNetworkBuilder b;
  // The builder counts in centimetres: 20000 is the 200 m of the street, and the offset of 150
  // below puts the lone lane 1.5 m off the centre line.
  const auto a = b.node(0, 0), c = b.node(20000, 0);
  if (two_way) b.street(a, c);
  else b.link(between(a, c).with_offset(150));
  Street s;
  s.g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
  s.east = s.g->lane_by_link.at(0);
  if (two_way) s.west = s.g->lane_by_link.at(1);
  return s;
}

TrafficModel car_model() {
  TrafficModel m;
  m.name = "saloon";
  // The box is 4.5 m long and 1.8 m wide, so two cars side by side on lanes 3 m apart have 1.2 m
  // between them.
  m.min_z = -2.25f;
  m.max_z = 2.25f;
  m.min_x = -0.9f;
  m.max_x = 0.9f;
  m.cruise_speed = 12;
  m.max_accel = 2;
  m.top_speed = 50;
  m.params.max_steer_angle = 0.6f;
  return m;
}

struct Scene {
  // Must stay declared before s, whose initializer reads st.g.
  Street st;
  TrafficState s;
  explicit Scene(bool two_way = true) : st(street(two_way)), s(new_traffic_state({}, st.g, std::nullopt, 600, 24301)) {
    add_traffic_model(s, car_model());
    // The stall timer stands still without the lane logic, so the scene switches it on.
    s.lane_logic = 1;
  }
  // Returns an index because a later add may reallocate the cars and leave references dangling.
  // Ids count up from 1, and are unique as long as no car is removed.
  std::size_t add(SegmentId lane, float along, float v) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, 0, 0, mode_ambient,
                                     order::None{}, {lane}, along);
    car.v = v;
    move_car_on_lane(car, *st.g, car_axles(s.models[0]), 0, 0, 1, s.settings.axle_motion != 0);
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
};

TEST(StallLimit, IsFifteenSecondsBehindAStayingCarElseFourToEightFromTheIdHash) {
  // The hash as written out: mix, shift-multiply twice, then two shifted copies combined.
  const auto written = [](std::uint32_t id) {
    std::uint32_t x = id ^ 0x2545F491u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    // The xor of a 24-bit and an 8-bit value stays below 2^24 = 16777216, so the result lies from
    // 0 up to but not including 1, which spreads the limits between 4 and 8 s.
    return static_cast<float>((x >> 8) ^ (x >> 24)) * (1.0f / 16777216.0f);
  };
  for (const std::uint32_t id : {1u, 2u, 77u, 0xFFFFFFFFu, 123456789u}) {
    EXPECT_FLOAT_EQ(stall_limit(CarId{id}, false), 4 + 4 * written(id)) << id;
    EXPECT_GE(stall_limit(CarId{id}, false), 4);
    EXPECT_LT(stall_limit(CarId{id}, false), 8);
    EXPECT_EQ(stall_limit(CarId{id}, true), 15);
  }
}

TEST(StallTimer, RunsOnlyWhileTheCarStandsBlockedAndIsResetOtherwise) {
  struct Case {
    const char* name;
    bool blocked, signal_held, halted, shifting, lane_logic;
    float v;
    float expected;  // the timer after one step from 2 s
  };
  constexpr float step = 1.0f / 120.0f;
  // Every row starts from 2 s, and its expected value tells running on (2 + 1/120), reset (0) and
  // left alone (2) apart. The last row is not blocked either, which would reset the timer to 0
  // with the lane logic on; keeping 2 shows the update does nothing at all without it.
  for (const Case c : {Case{"blocked", true, false, false, false, true, 0.2f, 2 + step},
                       Case{"nothing blocks", false, false, false, false, true, 0.2f, 0},
                       Case{"held at a signal", true, true, false, false, true, 0.2f, 0},
                       Case{"moving", true, false, false, false, true, 0.5f, 0},
                       Case{"with an order", true, false, true, false, true, 0.2f, 0},
                       Case{"shifting lanes", true, false, false, true, true, 0.2f, 0},
                       Case{"without the lane logic", false, false, false, false, false, 0.2f, 2}}) {
    Scene scene;
    scene.s.lane_logic = c.lane_logic ? 1 : 0;
    const auto i = scene.add(scene.st.east, 50, c.v);
    TrafficCar& car = scene.s.cars[i];
    car.stall_timer = 2;
    if (c.halted) car.order = order::Halt{};
    if (c.shifting) car.lane_shift = {1, 1};
    std::vector<StallEntry> list;
    update_stall_timer(scene.s, i, StallReport{c.blocked, false, 3, c.signal_held}, list);
    EXPECT_FLOAT_EQ(car.stall_timer, c.expected) << c.name;
    // Even the running timer is far below 4 s, the shortest limit, so no row may list the car.
    EXPECT_TRUE(list.empty()) << c.name;
  }
}

TEST(StallTimer, ListsTheCarOnceItsTimerPassesTheLimitAndKeepsRunning) {
  for (const bool stays : {false, true}) {
    Scene scene;
    const auto i = scene.add(scene.st.east, 50, 0);
    const float limit = stall_limit(scene.s.cars[i].id, stays);
    std::vector<StallEntry> list;
    int steps = 0;
    // The cap of 3000 steps is 25 s, beyond the longest limit of 15 s, so a timer that never lists
    // the car fails the test instead of hanging it.
    while (list.empty() && steps < 3000) {
      update_stall_timer(scene.s, i, StallReport{true, stays, 2.5f, false}, list);
      ++steps;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (StallEntry{i, 2.5f}));
    // Two steps of slack cover the step that crosses the limit and the rounding of many small
    // sums; 15 s is about 1800 steps.
    EXPECT_NEAR(steps / 120.0f, limit, 2.0f / 120) << stays;
    update_stall_timer(scene.s, i, StallReport{true, stays, 2.5f, false}, list);
    EXPECT_EQ(list.size(), 2u) << "the timer is not reset by the listing";
  }
}

TEST(TurnStalledCars, TurnsACarRoundOntoTheOncomingLaneWhenTheTrackIsClear) {
  struct Case {
    const char* name;
    bool two_way;
    bool car_in_the_way;  // on the oncoming lane beside the stalled car
    bool expect_turn;
  };
  for (const Case c : {Case{"clear", true, false, true}, Case{"a car in the way", true, true, false},
                       Case{"one-way street", false, false, false}}) {
    Scene scene(c.two_way);
    const auto i = scene.add(scene.st.east, 100, 0);
    scene.s.cars[i].stall_timer = 9;
    scene.s.cars[i].lane_requirement = LaneRequirement{1, 2};
    // 100 m along either lane is the middle of the 200 m street, so the two cars stand abreast.
    if (c.car_in_the_way) scene.add(*scene.st.west, 100, 0);  // 3 m beside it
    std::vector<StallEntry> list{{i, 1.0f}};
    turn_stalled_cars(scene.s, {}, list);
    EXPECT_TRUE(list.empty()) << c.name;
    const TrafficCar& car = scene.s.cars[i];
    // A refused turn costs one second, 9 to 8 here, so a car listed just past its limit must stand
    // blocked for about another second before it is listed again.
    if (!c.expect_turn) {
      EXPECT_EQ(car.route, std::vector<SegmentId>{scene.st.east}) << c.name;
      EXPECT_FALSE(car.track) << c.name;
      EXPECT_FLOAT_EQ(car.stall_timer, 8) << c.name;
      continue;
    }
    EXPECT_EQ(car.route, std::vector<SegmentId>{*scene.st.west});
    ASSERT_TRUE(car.track);
    EXPECT_FALSE(car.track->points.empty());
    EXPECT_EQ(car.track->points.front().reverse, 1) << "backs up first, 6 m from the blocker";
    const TrackPoint& end = car.track->points.back();
    // The route and s already describe the end of the manoeuvre, although the car has yet to drive
    // the track.
    EXPECT_NEAR(car.s, segment_project(scene.st.g->segments[*scene.st.west], Vec3{end.x, end.y, end.z}).along, 1e-4);
    EXPECT_EQ(car.v, 0);
    EXPECT_EQ(car.stall_timer, 0);
    EXPECT_FALSE(car.lane_requirement);
    EXPECT_EQ(car.lane_candidate.kind, LaneCandidate::none);
  }
}

TEST(TurnStalledCars, RiderObstaclesNearTheTrackStopTheTurn) {
  Scene scene;
  const auto i = scene.add(scene.st.east, 100, 0);
  scene.s.cars[i].stall_timer = 5;
  const Vec3 at = car_position(scene.s.cars[i]);
  // The rider is 1 m from the car and the street is otherwise empty with its oncoming lane
  // present, so only the rider can refuse the turn.
  const std::vector<Obstacle> riders{{at + Vec3{0, 0, 1}, {}, 0.9f, 0.3f, 3}};
  std::vector<StallEntry> list{{i, 10.0f}};
  turn_stalled_cars(scene.s, riders, list);
  EXPECT_FALSE(scene.s.cars[i].track);
  EXPECT_FLOAT_EQ(scene.s.cars[i].stall_timer, 4);
}

}  // namespace
}  // namespace brenvik::game::traffic
