/*
 * Runs mission_cars_step one step at a time and checks both the events it returns and what it
 * leaves in the paths and cars. The first step places a car and replays any records at progress 0.
 * Later steps see only what a test changed by hand: the body's position or velocity, the car's
 * order, or the path's progress floor. A path and its car are linked by the id in path.car, so the
 * car is looked up again by that id instead of by a stored index.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/mission_cars/mission_cars.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "traffic/spawn/spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using test::car_model;
using test::state_on;
using test::straight_street;

// Ground at height 0 everywhere, so no path is refused for want of ground.
const GroundQuery flat = [](Vec3) -> std::optional<float> { return 0.0f; };

// Five points 10 m apart along the street: progress 0, 0.25, 0.5, 0.75, 1.
MissionPath street_path(std::uint32_t id, std::uint8_t mode = 2) {
  MissionPath p;
  p.id = id;
  p.model = "saloon";
  // Mode 2 gives a driving car, 1 a halted one, and 0 leaves the path without a car.
  p.mode = mode;
  // The first point is 20 m from the origin that step() passes in, which is near enough for
  // placement; the test that adds 600 m is not.
  p.points = {{20, 0, 0}, {30, 0, 0}, {40, 0, 0}, {50, 0, 0}, {60, 0, 0}};
  return p;
}

struct World {
  TrafficState state = state_on(straight_street());
  MissionState missions;
  // The model must be registered under the same name that street_path gives, as a path refers to
  // its model by name.
  World() { add_traffic_model(state, car_model("saloon")); }
  // Turns the path's car id into an index on each call. A missing car fails at value() instead of
  // yielding some other car. Do not hold the reference across a step that adds or removes cars.
  TrafficCar& car(const MissionPath& path) { return state.cars.at(find_car(state, path.car).value()); }
  // Puts the car's body on a path point, at rest.
  void move_to(const MissionPath& path, Vec3 p) {
    // Works only once the path's car has been placed, and only while its motion is a Body;
    // std::get throws for any other kind.
    auto& body = std::get<Body>(car(path).motion);
    body.state->position = p;
    body.state->velocity = {};
  }
  std::vector<MissionCarEvent> step() { return mission_cars_step(missions, state, {0, 0, 0}, flat); }
};

class DebugLog : public ::testing::Test {
 protected:
  // The filter is shared by the whole process. Lines below warn have to pass it to reach a
  // CaptureSink, and TearDown puts warn back so later tests are not affected.
  void SetUp() override { core::log::set_filter(core::log::parse_filter("debug", core::log::Level::debug)); }
  void TearDown() override { core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn)); }
};
using MissionCarsStep = DebugLog;

TEST_F(MissionCarsStep, PlacesADrivingCarOnItsRouteWithItsLogLine) {
  World w;
  w.missions.paths.push_back(street_path(0x1a));
  // The sink has to exist before the step, or the placement line would be logged with nobody
  // listening.
  core::log::CaptureSink sink;
  EXPECT_TRUE(w.step().empty());
  const MissionPath& path = w.missions.paths[0];
  // An assertion, because car() below needs the id of a car that was really placed.
  ASSERT_EQ(path.state, 1u);
  EXPECT_TRUE(path.driving);
  EXPECT_TRUE(sink.contains("mission cars: path 1a saloon placed in mode 2 at [20, 0, 0]"));
  const TrafficCar& car = w.car(path);
  EXPECT_EQ(car.mode, mode_mission);
  EXPECT_EQ(car.kept, 1);
  const auto* route = std::get_if<order::Route>(&car.order);
  ASSERT_NE(route, nullptr);
  // The car's start takes the place of the first path point, so five points stay five instead of
  // becoming six.
  EXPECT_EQ(route->points.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<Body>(car.motion));
}

TEST_F(MissionCarsStep, AWaitingPathHaltsItsCar) {
  World w;
  w.missions.paths.push_back(street_path(2, 1));
  w.step();
  const MissionPath& path = w.missions.paths[0];
  ASSERT_EQ(path.state, 1u);
  EXPECT_FALSE(path.driving);
  EXPECT_TRUE(driving_order_eq(w.car(path).order, halt_order));
}

TEST_F(MissionCarsStep, OnlyPathsNearWithGroundAndTwoPointsArePlaced) {
  World w;
  MissionPath no_ground = street_path(1);
  no_ground.points[0].z = 5;  // the fake ground has a hole there
  MissionPath grounded = street_path(2);
  MissionPath far = street_path(3);
  for (auto& p : far.points) p.x += 600;
  MissionPath off = street_path(4, 0);
  MissionPath single = street_path(5);
  // One point gives neither a length nor a direction to drive in.
  single.points.resize(1);
  // The good path comes second, after a refused one, so this also shows that a refusal does not
  // end the pass over the list.
  w.missions.paths = {no_ground, grounded, far, off, single};
  const GroundQuery holed = [](Vec3 p) -> std::optional<float> {
    if (p.z > 4) return std::nullopt;
    EXPECT_FLOAT_EQ(p.y, 3.0f);  // asked 3 m above the first point
    return 0.0f;
  };
  mission_cars_step(w.missions, w.state, {0, 0, 0}, holed);
  const auto placed = [&](std::size_t i) { return w.missions.paths[i].state == 1; };
  EXPECT_FALSE(placed(0));
  EXPECT_TRUE(placed(1));
  EXPECT_FALSE(placed(2));
  EXPECT_FALSE(placed(3));
  EXPECT_FALSE(placed(4));
  EXPECT_EQ(w.state.cars.size(), 1u);
}

TEST_F(MissionCarsStep, ReplaysEventsAsTheCarAdvances) {
  World w;
  MissionPath p = street_path(7);
  // Records are in order of progress: seven at 0.25, three at 0.5 and one at 0.75. Values are read
  // differently by code: damage 1 gives true and 2 gives false, while firing 2 gives true. Crash
  // is reproduced with value 0 but only logged with 0.5.
  p.events = {{0.25f, mission_code::damage, 1.0f},   {0.25f, mission_code::firing, 2.0f},
              {0.25f, mission_code::siren, 0.0f},    {0.25f, mission_code::crash, 0.0f},
              {0.25f, mission_code::crash, 0.5f},    {0.25f, 3, 2.5f},
              {0.25f, mission_code::load, 0.0f},     {0.5f, mission_code::unload, 0.0f},
              {0.5f, mission_code::entity, -4.0f},   {0.5f, mission_code::entity, 77.0f},
              {0.75f, mission_code::damage, 2.0f}};
  w.missions.paths.push_back(p);
  // Places the car at progress 0, before the first record, so nothing is replayed yet. The car id
  // is known only after this step.
  w.step();
  const CarId car = w.missions.paths[0].car;
  core::log::CaptureSink sink;
  // 10.5 m along a 40 m path is progress 0.2625, just past 0.25. The 0.2 m to the side shows that
  // the car need not stand exactly on the line.
  w.move_to(w.missions.paths[0], {30.5f, 0, 0.2f});
  const auto first = w.step();
  // Five events from seven records, since the two that are not reproduced leave only a log line.
  const std::vector<MissionCarEvent> expect_first{mission_event::Damage{car, true}, mission_event::Firing{car, true},
                                                  mission_event::Siren{car, false}, mission_event::Crash{car},
                                                  mission_event::Load{car}};
  EXPECT_EQ(first, expect_first);
  EXPECT_TRUE(sink.contains("mission cars: path 7 event 19 (0.5) not reproduced"));
  EXPECT_TRUE(sink.contains("mission cars: path 7 event 3 (2.5) not reproduced"));
  // Logged records are counted as used too, so the cursor stands on index 7, the first record at
  // 0.5.
  EXPECT_EQ(w.missions.paths[0].next_event, 7u);

  // 21 of 40 m is progress 0.525, which makes the three records at 0.5 due but not the one at
  // 0.75. The entity value -4 comes out as 0.
  w.move_to(w.missions.paths[0], {41, 0, 0});
  const std::vector<MissionCarEvent> expect_second{mission_event::Unload{car}, mission_event::Entity{0},
                                                   mission_event::Entity{77}};
  EXPECT_EQ(w.step(), expect_second);
  // A floor lifts the progress past the last event.
  w.missions.paths[0].progress_floor = 0.8f;
  // The car still stands at 0.525, so only the floor of 0.8 can make the record at 0.75 due.
  EXPECT_EQ(w.step(), (std::vector<MissionCarEvent>{mission_event::Damage{car, false}}));
}

TEST_F(MissionCarsStep, PendingEventsComeFirstAndAreTakenOver) {
  World w;
  // There is no path in this world, so the event can only come from the pending list. The step
  // must empty that list, or the event would be reported again next time.
  w.missions.pending.push_back(mission_event::Done{9});
  const auto out = w.step();
  EXPECT_EQ(out, (std::vector<MissionCarEvent>{mission_event::Done{9}}));
  EXPECT_TRUE(w.missions.pending.empty());
}

TEST_F(MissionCarsStep, PaintIsClampedToTheModelsPaints) {
  World w;
  MissionPath p = street_path(8);
  p.events = {{0.0f, mission_code::paint, 99.0f}};
  w.missions.paths.push_back(p);
  w.step();
  const TrafficCar& car = w.car(w.missions.paths[0]);
  // 99 is limited to the last index, 3, and paint is the index times the stride: 3 * 2 = 6.
  EXPECT_EQ(car.paint_index, 3u);  // four paints
  EXPECT_EQ(car.paint, 6u);        // stride 2
  // Negative and NaN values paint with the first colour; 2.7 is truncated to 2.
  for (const auto& [value, index] : std::vector<std::pair<float, std::uint32_t>>{
           {-5.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {2.7f, 2}}) {
    World v;
    MissionPath q = street_path(8);
    // Painting with 1 first makes an index of 0 meaningful: it must come from the second record
    // and not from the car's initial value. NaN has to be caught before the conversion, as casting
    // it to an integer is undefined in C++.
    q.events = {{0.0f, mission_code::paint, 1.0f}, {0.0f, mission_code::paint, value}};
    v.missions.paths.push_back(q);
    v.step();
    EXPECT_EQ(v.car(v.missions.paths[0]).paint_index, index) << value;
    EXPECT_EQ(v.car(v.missions.paths[0]).paint, 2 * index) << value;
  }
}

TEST_F(MissionCarsStep, BrenvikAndOffRailStopTheReplay) {
  for (const std::uint32_t code : {mission_code::brenvik, mission_code::off_rail}) {
    World w;
    MissionPath p = street_path(11);
    // Both records are due in the same step, so the load would be reported if the first one did
    // not stop the replay at once.
    p.events = {{0.0f, code, 0.0f}, {0.0f, mission_code::load, 0.0f}};
    w.missions.paths.push_back(p);
    const auto out = w.step();
    const CarId car = w.missions.paths[0].car;
    // Both branches are wrapped in MissionCarEvent because the conditional operator needs one
    // common type.
    const MissionCarEvent expected = code == mission_code::brenvik ? MissionCarEvent{mission_event::Brenvik{car, 11}}
                                                                   : MissionCarEvent{mission_event::OffRail{car, 11}};
    EXPECT_EQ(out, std::vector<MissionCarEvent>{expected}) << code;
    EXPECT_TRUE(w.missions.paths[0].events_stopped);
    // Both codes stop the replay, but only brenvik also ends the driving.
    EXPECT_EQ(w.missions.paths[0].driving, code != mission_code::brenvik);
    EXPECT_TRUE(w.step().empty());
  }
}

TEST_F(MissionCarsStep, ASkidBrakesUntilTheCarRestsThenHalts) {
  World w;
  MissionPath p = street_path(12);
  // The value sets the steering and is limited to full lock: -3 becomes -1.
  p.events = {{0.0f, mission_code::skid, -3.0f}};
  w.missions.paths.push_back(p);
  w.step();
  MissionPath& path = w.missions.paths[0];
  EXPECT_TRUE(path.skidding);
  const auto* controls = std::get_if<order::Controls>(&w.car(path).order);
  ASSERT_NE(controls, nullptr);
  EXPECT_FLOAT_EQ(controls->input.steer, -1.0f);
  EXPECT_FLOAT_EQ(controls->input.brake_pedal, 1.0f);
  EXPECT_FLOAT_EQ(controls->input.throttle, 0.0f);
  // 0.6 m/s still counts as sliding and 0.4 m/s as rest, so the two speeds enclose the limit.
  std::get<Body>(w.car(path).motion).state->velocity = {0.6f, 0, 0};
  EXPECT_TRUE(w.step().empty());  // still sliding
  std::get<Body>(w.car(path).motion).state->velocity = {0.4f, 0, 0};
  EXPECT_EQ(w.step(), (std::vector<MissionCarEvent>{mission_event::Skidded{path.car, 12}}));
  EXPECT_TRUE(path.skid_settled);
  EXPECT_TRUE(driving_order_eq(w.car(path).order, halt_order));
}

TEST_F(MissionCarsStep, RemoveEventTakesTheCarOutForGood) {
  World w;
  MissionPath p = street_path(13);
  p.events = {{0.0f, mission_code::remove, 0.0f}, {0.0f, mission_code::load, 0.0f}};
  w.missions.paths.push_back(p);
  const auto out = w.step();
  EXPECT_TRUE(out.empty());  // the load after the removal is not replayed
  EXPECT_TRUE(w.state.cars.empty());
  const MissionPath& path = w.missions.paths[0];
  EXPECT_TRUE(path.done);
  // State 0 is also that of a path not yet placed; done is what keeps this one from being placed
  // again.
  EXPECT_EQ(path.state, 0u);
  ASSERT_FALSE(w.state.events.empty());
  EXPECT_TRUE(std::holds_alternative<event::Removed>(w.state.events.back().payload));
  // The path keeps the id of its car after the removal, so the event can still be matched to it.
  EXPECT_EQ(w.state.events.back().id, path.car.value);
  w.step();
  EXPECT_TRUE(w.state.cars.empty());  // a done path is never placed again
}

TEST_F(MissionCarsStep, AVanishedCarEndsItsPath) {
  World w;
  w.missions.paths.push_back(street_path(14));
  w.step();
  // Takes the car away behind the path's back. The next step finds no car for the id and must end
  // the path instead of failing.
  remove_car(w.state, w.missions.paths[0].car);
  w.step();
  EXPECT_TRUE(w.missions.paths[0].done);
  EXPECT_EQ(w.missions.paths[0].state, 0u);
}

TEST_F(MissionCarsStep, ArrivalReportsDoneOnceOrLetsAStoppedCarGo) {
  for (const bool stop : {false, true}) {
    World w;
    MissionPath p = street_path(15);
    // A speed of 0 ends the route halfway along the path, which is what sets ends_with_stop.
    if (stop) p.events = {{0.5f, mission_code::speed, 0.0f}};
    w.missions.paths.push_back(p);
    w.step();
    MissionPath& path = w.missions.paths[0];
    EXPECT_EQ(path.ends_with_stop, stop);
    // The car halts at the end of its route.
    w.car(path).order = order::Halt{};
    // The body still stands on the first point, so it is the halt order on a driving path, not the
    // position, that counts as arrival.
    const auto out = w.step();
    EXPECT_TRUE(path.arrived);
    EXPECT_FALSE(path.driving);
    if (stop) {
      EXPECT_TRUE(out.empty());
      // A car that ends with a stop is let go without a Done event.
      EXPECT_EQ(w.car(path).kept, 0);
    } else {
      EXPECT_EQ(out, (std::vector<MissionCarEvent>{mission_event::Done{15}}));
      EXPECT_EQ(w.car(path).kept, 1);
      EXPECT_TRUE(w.step().empty());
    }
  }
}

TEST_F(MissionCarsStep, TheCrewGetsOutBelowTheSpeedLimit) {
  World w;
  MissionPath p = street_path(16);
  p.end_action = 1;
  w.missions.paths.push_back(p);
  w.step();
  MissionPath& path = w.missions.paths[0];
  w.car(path).order = order::Halt{};
  // Just above the limit, which is 0.30 m/s inclusive. Done is reported on arrival whatever the
  // speed; only the crew has to wait.
  std::get<Body>(w.car(path).motion).state->velocity = {0.31f, 0, 0};
  EXPECT_EQ(w.step(), (std::vector<MissionCarEvent>{mission_event::Done{16}}));
  EXPECT_TRUE(w.step().empty());  // 0.31 m/s: the crew waits
  std::get<Body>(w.car(path).motion).state->velocity = {0.30f, 0, 0};
  EXPECT_EQ(w.step(), (std::vector<MissionCarEvent>{mission_event::CrewOut{path.car, 16}}));
  EXPECT_TRUE(path.events_stopped);
}

TEST_F(MissionCarsStep, ALoopingPathRestartsNearItsEnd) {
  World w;
  MissionPath p = street_path(17);
  p.end_action = 2;
  p.events = {{0.9f, mission_code::load, 0.0f}};
  w.missions.paths.push_back(p);
  w.step();
  MissionPath& path = w.missions.paths[0];
  TrafficCar& car = w.car(path);
  // Set to something other than 0, or the check below could not show that the restart resets the
  // cursor.
  car.route_cursor = 3;
  w.move_to(path, {55, 0, 0});  // 5 m from the last point: not yet the last event's progress
  // At x = 55 the progress is 35 / 40 = 0.875, short of the load at 0.9, so the path restarts
  // without replaying it.
  EXPECT_TRUE(w.step().empty());
  const auto* route = std::get_if<order::Route>(&w.car(path).order);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->points.front(), (Vec3{55, 0, 0}));  // restarted from where the car is
  EXPECT_EQ(w.car(path).route_cursor, 0u);
  // Back to the first record, so the new lap replays the events from the beginning.
  EXPECT_EQ(path.next_event, 0u);
}

}  // namespace
}  // namespace brenvik::game::traffic
