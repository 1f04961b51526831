#include "brenvik/game/traffic/drive/decide_car.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/traffic/drive/kinematic_motion.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace brenvik::game::traffic {
namespace {

using testkit::world::between;

// A signalled lane 200 m east (slot 0), a junction connector, then a lane on east that ends.
struct Scene {
  std::shared_ptr<RoadGraph> g;
  TrafficState s;
  SegmentId first = 0, connector = 0, second = 0;
  std::vector<SegmentCar> by_segment;
  JunctionMarks marks;
  std::vector<StallEntry> stalls;
  explicit Scene(bool lane_logic = false) : g(graph()), s(new_traffic_state({}, g, std::nullopt, 600, 24301)) {
    first = g->lane_by_link.at(0);
    second = g->lane_by_link.at(1);
    connector = g->segments[first].next.at(0);
    TrafficModel m;
    m.name = "saloon";
    m.min_x = -0.9f, m.max_x = 0.9f, m.min_z = -2.25f, m.max_z = 2.25f;
    m.max_accel = 2, m.cruise_speed = 12, m.top_speed = 50;
    add_traffic_model(s, m);
    s.lane_logic = lane_logic ? 1 : 0;
  }
  static std::shared_ptr<RoadGraph> graph() {
    testkit::world::RoadNetworkBuilder b;
    const auto a = b.node(0, 0), j = b.node(20000, 0), c = b.node(40000, 0);
    b.link(between(a, j).with_lights(1));
    b.link(between(j, c));
    auto g = std::make_shared<RoadGraph>(build_road_graph(testkit::world::read_network(b.spec())));
    for (auto& segment : g->segments) segment.speed_limit = 0;
    return g;
  }
  std::size_t add(std::vector<SegmentId> route, float along, float v, DrivingOrder order = order::None{},
                  std::uint64_t model = 0) {
    TrafficCar car = new_traffic_car(s, CarId{static_cast<std::uint32_t>(s.cars.size() + 1)}, model, 0, mode_ambient,
                                     std::move(order), std::move(route), along);
    car.v = v;
    car.decision_distance = 4;
    move_car_on_lane(car, *g, car_axles(s.models[model]), 0, 0, 1, false);
    s.cars.push_back(std::move(car));
    return s.cars.size() - 1;
  }
  float decide(std::size_t i, const LaneReport& report = {}, float command = 1.0f) {
    build_cars_by_segment(s.cars, by_segment);
    build_junction_marks(*g, s.cars, s.riders, marks);
    SpeedCommand speed;
    speed.command = command;
    speed.target = 12;
    speed.horizon = 60;
    speed.free = command;
    return decide_car(s, i, speed, report, {by_segment, marks, stalls});
  }
};

TEST(DecideCar, StopsAtRedAndCommitsAtGreen) {
  struct Case {
    const char* name;
    double clock;
    float to_line, v;
    DrivingOrder order;
    bool commits;
  };
  const std::vector<Case> cases = {
      {"red", 20, 8, 5, order::None{}, false},
      {"red-amber", 1, 8, 5, order::None{}, false},
      {"green", 5, 8, 5, order::None{}, true},
      {"amber, too close to stop (v^2/6 > Jw)", 12.5, 5, 6, order::None{}, true},
      {"amber, room to stop", 12.5, 7, 6, order::None{}, false},
      {"a roaming car drives through red", 20, 8, 5, order::Roam{}, true},
      {"too far to decide yet (Jw > v^2/5 + 4)", 5, 9.5f, 5, order::None{}, false},
  };
  for (const auto& c : cases) {
    Scene sc;
    sc.s.clock = c.clock;
    const std::size_t car = sc.add({sc.first, sc.connector, sc.second}, 200 - c.to_line, c.v, c.order);
    const float command = sc.decide(car);
    EXPECT_EQ(sc.s.cars[car].committed != 0, c.commits) << c.name;
    EXPECT_EQ(sc.marks.is_marked(sc.connector), c.commits) << c.name;
    if (!c.commits && c.to_line < 9) {
      EXPECT_LT(command, 0.0f) << c.name;  // braking for the line
    }
  }
}

TEST(DecideCar, WaitsBehindACarAtTheLineAndForAJunctionHold) {
  Scene sc;
  sc.s.clock = 5;
  const std::size_t car = sc.add({sc.first, sc.connector, sc.second}, 196, 0.2f);
  sc.add({sc.first, sc.connector, sc.second}, 198, 0);  // between it and the line
  sc.decide(car);
  EXPECT_EQ(sc.s.cars[car].committed, 0);
  EXPECT_FLOAT_EQ(sc.s.cars[car].waiting, 1.0f / 120);
  sc.s.cars.pop_back();
  // A hold on the junction without this arm: held (a signal-held car neither stalls nor honks).
  const RoadSegment& lane = sc.g->segments[sc.first];
  sc.s.junction_holds[lane.end_node] = ~(1u << (lane.arms >> 4));
  sc.decide(car);
  EXPECT_EQ(sc.s.cars[car].committed, 0);
  // With the arm and the exit's departure arm the car goes.
  const RoadSegment& exit = sc.g->segments[sc.second];
  sc.s.junction_holds[lane.end_node] = (1u << (lane.arms >> 4)) | (1u << ((exit.arms & 15) + 5));
  sc.decide(car);
  EXPECT_EQ(sc.s.cars[car].committed, 1);
  EXPECT_EQ(sc.s.cars[car].waiting, 0.0f);
}

TEST(DecideCar, CommitsAfterTwelveSecondsOfWaitingOnlyWithoutAHold) {
  for (const bool hold : {false, true}) {
    Scene sc;
    sc.s.clock = 5;
    const std::size_t car = sc.add({sc.first, sc.connector, sc.second}, 196, 0.1f);
    // The exit is blocked by a standing car just past the junction: may_enter refuses.
    sc.add({sc.second}, 1, 0);
    if (hold) {
      const RoadSegment& lane = sc.g->segments[sc.first];
      const RoadSegment& exit = sc.g->segments[sc.second];
      sc.s.junction_holds[lane.end_node] = (1u << (lane.arms >> 4)) | (1u << ((exit.arms & 15) + 5));
    }
    sc.s.cars[car].waiting = 11.99f;
    sc.decide(car);
    EXPECT_EQ(sc.s.cars[car].committed, 0) << hold;
    sc.s.cars[car].waiting = 12.01f;
    sc.decide(car);
    EXPECT_EQ(sc.s.cars[car].committed != 0, !hold) << hold;
  }
}

TEST(DecideCar, BrakesForTheEndOfItsRoute) {
  Scene sc;
  const std::size_t car = sc.add({sc.second}, 150, 10);  // 50 m before a dead end
  const float command = sc.decide(car);
  EXPECT_FLOAT_EQ(command, stop_braking(1.0f, 50 - 2.25f + 1.0f, 10, 12, 2));
  EXPECT_LT(command, 1.0f);
  // A DriveTo car stops at its stop distance.
  const std::size_t to = sc.add({sc.second}, 100, 10, order::DriveTo{150, 0, 0});
  sc.s.cars[to].stop_at = 150;
  EXPECT_FLOAT_EQ(sc.decide(to), stop_braking(1.0f, 50 - 2.25f + 1.0f, 10, 12, 2));
}

TEST(DecideCar, HonksAfterTwoSlowSecondsThenAgainAsARepeat) {
  Scene sc;
  const std::size_t car = sc.add({sc.first}, 50, 1);
  sc.s.cars[car].honk_timer = 0.5f;
  LaneReport standing;
  standing.standing = true;
  for (int i = 0; i < 400; ++i) sc.decide(car, standing);  // behind a car that stands: patient
  EXPECT_TRUE(sc.s.events.empty());
  EXPECT_EQ(sc.s.cars[car].honk_timer, 0.0f);
  int steps = 0;
  while (sc.s.events.empty() && steps < 1000) {
    sc.decide(car);
    ++steps;
  }
  EXPECT_EQ(steps, 241);  // the timer exceeds 2 s on step 241
  ASSERT_EQ(sc.s.events.size(), 1u);
  EXPECT_EQ(sc.s.events[0].kind(), 7u);
  const float pause = -sc.s.cars[car].honk_timer;
  EXPECT_GE(pause, 4.0f);
  EXPECT_LT(pause, 8.0f);
  while (sc.s.events.size() == 1 && steps < 3000) {
    sc.decide(car);
    ++steps;
  }
  ASSERT_EQ(sc.s.events.size(), 2u);
  EXPECT_EQ(sc.s.events[1].kind(), 8u);
  // At 4 m/s the timer stands still.
  sc.s.cars[car].v = 4;
  const float timer = sc.s.cars[car].honk_timer;
  sc.decide(car);
  EXPECT_EQ(sc.s.cars[car].honk_timer, timer);
}

TEST(DecideCar, KeepsTheGoalsRiderHoldAndFinalClamp) {
  Scene sc(true);
  const std::size_t car = sc.add({sc.first}, 50, 8);
  LaneReport report;
  report.offset = -1.4f;
  report.side = 1;
  report.rider_leads = true;
  sc.decide(car, report);
  EXPECT_EQ(sc.s.cars[car].offset_shift, (LateralGoal{0.6f, -1.4f}));
  EXPECT_EQ(sc.s.cars[car].side_shift, (LateralGoal{0.5f, 1}));
  ASSERT_EQ(sc.s.events.size(), 1u);
  EXPECT_EQ(sc.s.events[0].kind(), 9u);
  sc.decide(car, report);
  EXPECT_EQ(sc.s.events.size(), 1u);  // reported once while the rider leads
  sc.decide(car);
  EXPECT_EQ(sc.s.cars[car].rider_held, 0);
  EXPECT_FLOAT_EQ(sc.s.cars[car].offset_shift.time, 0.6f - 1.0f / 120);
  EXPECT_EQ(sc.decide(car, {}, 100.0f), 2.0f);
  EXPECT_EQ(sc.decide(car, {}, -50.0f), -9.0f);
  // Shifting lanes: braking until the car is near the new line.
  sc.s.cars[car].lane_shift = {1, 1};
  EXPECT_EQ(sc.decide(car, {}, 1.0f), -4.0f);
  sc.s.cars[car].lateral = 1.7f;
  EXPECT_EQ(sc.decide(car, {}, 1.0f), -2.5f);
}

TEST(DecideCar, ABlockedCarStallsAndIsListed) {
  Scene sc(true);
  sc.s.clock = 5;  // green: the car is blocked, not queued at the light
  const std::size_t car = sc.add({sc.first}, 50, 0);
  LaneReport report;
  report.block(6, false);
  for (int i = 0; i < 120 * 9 && sc.stalls.empty(); ++i) sc.decide(car, report);
  ASSERT_EQ(sc.stalls.size(), 1u);
  EXPECT_EQ(sc.stalls[0].car, car);
  EXPECT_FLOAT_EQ(sc.stalls[0].gap, 6);
  EXPECT_GT(sc.s.cars[car].stall_timer, stall_limit(sc.s.cars[car].id, false));
  // A car at a dead end stalls as well, listed with the room left.
  Scene end(true);
  const std::size_t at_end = end.add({end.second}, 200 - 4, 0);
  for (int i = 0; i < 120 * 9 && end.stalls.empty(); ++i) end.decide(at_end);
  ASSERT_EQ(end.stalls.size(), 1u);
  EXPECT_NEAR(end.stalls[0].gap, 4 - 2.25f, 1e-4f);
}

TEST(DecideCar, OnlyASignalHeldCarNeitherStallsNorHonks) {
  // Standing with something in the way, 4 m before the line (within its decision distance) or
  // 20 m before it (too far to decide): at red the near car is held by the signal and the far one
  // is queued at it, so neither stalls; at green both stop only for the car ahead.
  struct Case {
    const char* name;
    double clock;
    float to_line;
    bool signal_held;
  };
  const std::vector<Case> cases = {
      {"at the line, red", 20, 4, true},
      {"at the line, green, a car ahead", 5, 4, false},
      {"20 m back, red", 20, 20, true},
      {"20 m back, green", 5, 20, false},
  };
  for (const auto& c : cases) {
    Scene sc(true);
    sc.s.clock = c.clock;
    const std::size_t car = sc.add({sc.first, sc.connector, sc.second}, 200 - c.to_line, 0);
    sc.add({sc.first, sc.connector, sc.second}, 200 - c.to_line + 3, 0);  // between it and the line
    sc.s.cars[car].honk_timer = 0.5f;
    LaneReport report;
    report.block(1, false);
    for (int i = 0; i < 120 * 9 && sc.stalls.empty(); ++i) sc.decide(car, report);
    EXPECT_EQ(sc.s.cars[car].committed, 0) << c.name;
    EXPECT_EQ(sc.stalls.empty(), c.signal_held) << c.name;
    if (c.signal_held) {
      EXPECT_EQ(sc.s.cars[car].stall_timer, 0.0f) << c.name;
      EXPECT_EQ(sc.s.cars[car].honk_timer, 0.0f) << c.name;
      EXPECT_TRUE(sc.s.events.empty()) << c.name;
    } else {
      EXPECT_GT(sc.s.cars[car].stall_timer, stall_limit(sc.s.cars[car].id, false)) << c.name;
      EXPECT_FALSE(sc.s.events.empty()) << c.name;  // it honked
    }
  }
}

TEST(NudgeClearance, HoldsACarBackFromACarOnTheSideItMovesTo) {
  for (const bool use_cells : {false, true}) {
    Scene sc(true);
    const std::size_t car = sc.add({sc.first}, 50, 10);
    // Nudged 1 m to the plus side (-z for a lane going east), easing back towards the minus side.
    sc.s.cars[car].nudge = 1;
    sc.s.cars[car].nudge_dir = {0, 0, -1};
    // 2 m ahead and 0.5 m to the minus side (+z): 1.5 m on the side the car moves to.
    const std::size_t ahead = sc.add({sc.first}, 52, 6);
    sc.s.cars[ahead].lateral = -0.5f;
    move_car_on_lane(sc.s.cars[ahead], *sc.g, car_axles(sc.s.models[0]), 0, 0, 1, false);
    CarCells cells;
    cells.build(sc.s.cars);
    std::vector<float> commands{2, 2};
    nudge_clearance(sc.s, commands, use_cells ? &cells : nullptr);
    EXPECT_EQ(sc.s.cars[car].lane_conflict, 1) << use_cells;
    EXPECT_FLOAT_EQ(commands[0], -3.0f) << use_cells;  // max(6 - 1 - 10, -3)
    EXPECT_EQ(commands[1], 2.0f) << use_cells;
    EXPECT_EQ(sc.s.cars[ahead].lane_conflict, 0) << use_cells;
    // Far to the side: no conflict.
    sc.s.cars[ahead].lateral = -3.5f;
    move_car_on_lane(sc.s.cars[ahead], *sc.g, car_axles(sc.s.models[0]), 0, 0, 1, false);
    cells.build(sc.s.cars);
    commands = {2, 2};
    nudge_clearance(sc.s, commands, use_cells ? &cells : nullptr);
    EXPECT_EQ(sc.s.cars[car].lane_conflict, 0) << use_cells;
    EXPECT_EQ(commands[0], 2.0f) << use_cells;
    // A trailer 32 m long, longer than a cell, 19 m ahead (within 1 + 2.25 + 16 m along) and
    // 1.5 m on the side the car moves to: its centre at x = 69 lies a cell beyond the circle
    // that a saloon's half length alone would give (to x = 59.7), its rear beside the car's front.
    TrafficModel trailer = sc.s.models[0];
    trailer.name = "trailer";
    trailer.min_x = -1.25f, trailer.max_x = 1.25f, trailer.min_z = -16, trailer.max_z = 16;
    const std::uint64_t long_model = add_traffic_model(sc.s, trailer);
    const std::size_t long_car = sc.add({sc.first}, 69, 0, order::None{}, long_model);
    sc.s.cars[long_car].lateral = -0.5f;
    move_car_on_lane(sc.s.cars[long_car], *sc.g, car_axles(trailer), 0, 0, 1, false);
    ASSERT_EQ(car_cell_of(car_position(sc.s.cars[long_car]).x), car_cell_of(59.7f) + 1);
    cells.build(sc.s.cars);
    commands = {2, 2, 2};
    nudge_clearance(sc.s, commands, use_cells ? &cells : nullptr);
    EXPECT_EQ(sc.s.cars[car].lane_conflict, 1) << use_cells;
    EXPECT_FLOAT_EQ(commands[0], -3.0f) << use_cells;  // max(0 - 1 - 10, -3)
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
