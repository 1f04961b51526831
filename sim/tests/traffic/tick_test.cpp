/*
 * Drives sim_traffic_tick with a fake asset host, a flat floor and a clock moved by hand. The
 * fixture runs one simulation through numbered ticks, in which models are requested and added
 * later, parked cars near a player are queued or placed, the traffic steps, and its events are
 * handed over for one tick. Simulated time advances by dt with each tick, while the report timers
 * follow the manual clock, so the two are moved separately. The step input built from players and
 * extra obstacles is tested without the fixture.
 */
#include "brenvik/sim/traffic/traffic_tick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "traffic_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace traffic = game::traffic;
constexpr float dt = 1.0f / 30.0f;

// Lets the traffic's debug lines through while it lives.
struct DebugLog {
  DebugLog() { core::log::set_filter(core::log::parse_filter("info,brenvik_sim::traffic=debug", core::log::Level::info)); }
  // Sets the plain info filter, whatever was in force before the object was built.
  ~DebugLog() { core::log::set_filter(core::log::parse_filter("info", core::log::Level::info)); }
};

// A bubble's traffic on the sample disc with a fake host over the disc's car models, on a flat
// floor, timed by a manual clock.
class TrafficTick : public ::testing::Test {
 protected:
  TrafficTick() : host_(test::disc_models(test::sample_fs())), world_(testkit::sim::flat_floor()) {
    // The set-up and the ticks get the same clock. The report timer starts at its present time, so
    // a different clock in the ticks would shift the reports.
    auto set_up = sim_traffic_setup(test::sample_fs(), {}, 600, nullptr, clock_);
    EXPECT_TRUE(set_up) << set_up.error().full();
    sim_ = std::move(*set_up);
  }
  // Without a world of its own, a test runs on the flat floor.
  void tick(std::span<const FocusItem> players, const game::FrameCollision* world = nullptr) {
    sim_traffic_tick(sim_, host_, world ? *world : world_, dt, players, {}, false, clock_);
  }
  void tick(const FocusItem& player, int count = 1) {
    for (int i = 0; i < count; ++i) tick(std::span(&player, 1));
  }
  // One parked car of the sample's first model, alone in the list.
  ParkedCar& park_one(Vec3 at) {
    // The returned reference points into this list. It stays usable while ticks change the car in
    // place, but the list must not be resized, and another call gives the element new contents.
    sim_.parked_cars = {ParkedCar{.model = "hatch01", .position = at, .heading = 0.5f, .entity = 7}};
    return sim_.parked_cars.front();
  }
  std::size_t requests_of(std::string_view name) const {
    return std::ranges::count(host_.vehicle_requests(), name);
  }

  testkit::sim::ManualClock clock_;
  testkit::sim::FakeAssetHost host_;
  testkit::sim::FakeFrameCollision world_;
  TrafficSim sim_;
};

TEST_F(TrafficTick, WithoutPlayersNothingChanges) {
  // An old event and a half-run timer are planted so that a tick that cleared or advanced them
  // would be noticed. With no players, even the previous tick's events stay.
  sim_.events.push_back({3, traffic::event::Honk{}});
  sim_.parked_timer = 0.5f;
  const double clock = sim_.traffic.clock;
  sim_traffic_tick(sim_, host_, world_, dt, {}, {}, false, clock_);
  EXPECT_EQ(host_.vehicle_takes(), 0u);
  EXPECT_TRUE(host_.vehicle_requests().empty());
  EXPECT_EQ(sim_.parked_timer, 0.5f);
  EXPECT_EQ(sim_.events.size(), 1u);
  EXPECT_EQ(sim_.traffic.clock, clock);
  for (const ParkedCar& car : sim_.parked_cars) EXPECT_EQ(car.state, parked_waiting);
}

TEST_F(TrafficTick, ModelsArriveOnALaterTickAndAFailedOneIsLoggedAndAskedOnce) {
  DebugLog debug;
  core::log::CaptureSink sink;
  host_.fail("van01", "broken");
  const FocusItem player = test::walker({0, 0, 0});
  tick(player);
  // The first tick sends the requests but adds nothing, because a model is taken from the host on
  // a later tick at the earliest.
  EXPECT_EQ(sim_.models_added, 0u);
  EXPECT_EQ(requests_of("taxi"), 1u);
  EXPECT_EQ(requests_of("hatch01"), 1u);  // a parked car's model
  EXPECT_EQ(requests_of("van01"), 1u);
  tick(player, 40);
  // Forty more ticks cover more than a second, so parked passes repeat. Names already in
  // requested_models are not asked for again, including the two that failed.
  for (const std::string& name : host_.vehicle_requests()) EXPECT_EQ(requests_of(name), 1u) << name;
  for (const std::string& name : host_.vehicle_requests()) EXPECT_TRUE(sim_.requested_models.contains(name));
  // The sample's taxi has a table row but no model file; van01 fails by the host's hand.
  EXPECT_EQ(sim_.models_added, host_.vehicle_requests().size() - 2);
  EXPECT_TRUE(sink.contains("traffic: hatch01 ready"));
  EXPECT_TRUE(sink.contains("traffic: no van01: broken"));
  EXPECT_EQ(std::ranges::count(sink.texts(), std::string("traffic: no van01: broken")), 1);
  EXPECT_TRUE(std::ranges::any_of(sim_.traffic.models, [](const auto& m) { return m.name == "hatch01"; }));
  EXPECT_FALSE(std::ranges::any_of(sim_.traffic.models, [](const auto& m) { return m.name == "van01"; }));
}

TEST_F(TrafficTick, AParkedCarIsPlacedOnlyNearerThan200Metres) {
  struct Case {
    float x;
    std::uint32_t state;
  };
  // The limit is strict: 199.9 is placed and exactly 200 is not. The sign of x does not matter, as
  // -150 shows.
  for (const Case& c : {Case{199.9f, parked_placed}, Case{200.0f, parked_waiting}, Case{-150.0f, parked_placed},
                        Case{250.0f, parked_waiting}}) {
    SCOPED_TRACE(c.x);
    ParkedCar& car = park_one({c.x, 0, 0});
    // A pass over the parked cars is due when this timer runs out, so zero makes the next tick
    // perform one.
    sim_.parked_timer = 0;
    const FocusItem player = test::walker({0, 0, 0});
    tick(player);
    EXPECT_EQ(car.state, c.state);
    if (c.state == parked_placed) {
      // Queued while its model loads, or placed at once when it is loaded already.
      const auto queued = std::ranges::find(sim_.traffic.spawn_queue, car.car, &traffic::CarSpawnRequest::car);
      if (queued != sim_.traffic.spawn_queue.end()) {
        EXPECT_EQ(queued->model, "hatch01");
        EXPECT_EQ(queued->heading, 0.5f);
        EXPECT_EQ(queued->position, (Vec3{c.x, 0, 0}));
        EXPECT_EQ(queued->kept, 1);
        EXPECT_EQ(queued->mode, traffic::mode_placed);
        EXPECT_EQ(queued->order, traffic::halt_order);
      } else {
        const auto index = traffic::find_car(sim_.traffic, car.car);
        ASSERT_TRUE(index);
        const traffic::TrafficCar& placed = sim_.traffic.cars[*index];
        EXPECT_EQ(placed.mode, traffic::mode_placed);
        EXPECT_EQ(placed.order, traffic::halt_order);
        EXPECT_NEAR(traffic::car_origin(placed).x, c.x, 1e-3);
      }
    }
  }
}

TEST_F(TrafficTick, AGoneCarComesBackOnlyAfterEveryPlayerLeft650MetresAndCameWithin200) {
  ParkedCar& car = park_one({0, 0, 0});
  auto pass = [&](float player_x) {
    const FocusItem players[] = {test::walker({player_x, 0, 0}), test::walker({NAN, 0, 0})};
    // Calls the pass directly, without the timer and without stepping the traffic, so a queued
    // request stays queued. The second player has no valid position and must neither count as near
    // nor keep a gone car from returning.
    place_parked_cars(sim_, world_, players);
  };
  pass(10);
  ASSERT_EQ(car.state, parked_placed);
  const CarId first = car.car;
  pass(300);
  EXPECT_EQ(car.state, parked_placed);  // its request still waits
  // Removal by id also works on a car whose request has not been spawned yet. The next pass finds
  // the id nowhere and marks the parked car as gone.
  traffic::remove_car(sim_.traffic, first);
  pass(649);
  EXPECT_EQ(car.state, parked_gone);
  pass(100);
  EXPECT_EQ(car.state, parked_gone);
  pass(300);  // beyond the placing distance but within the watch: still gone
  EXPECT_EQ(car.state, parked_gone);
  // Exactly 650 still counts as watched. At 651 the car goes back to waiting, and at 300 it goes
  // on waiting, because placing needs a player within 200.
  pass(650);
  EXPECT_EQ(car.state, parked_gone);
  pass(651);
  EXPECT_EQ(car.state, parked_waiting);
  pass(300);
  EXPECT_EQ(car.state, parked_waiting);
  pass(150);
  EXPECT_EQ(car.state, parked_placed);
  // Coming back means a new request with a new id, so the old id cannot be used to follow the car.
  EXPECT_NE(car.car, first);
  // Gone while every player is far: straight back to waiting.
  traffic::remove_car(sim_.traffic, car.car);
  pass(700);
  EXPECT_EQ(car.state, parked_waiting);
}

TEST_F(TrafficTick, ACarOverAHoleIsTriedAgainEverySecond) {
  ParkedCar& car = park_one({20, 0, 0});
  // The hole runs from x = 15 to 25 and z = -5 to 5, right round the car at 20, 0. The 100 ticks
  // last about 3.3 s, enough for several failed tries.
  const auto holed = testkit::sim::floor_with_holes({{{15, 0, -5}, {25, 0, 5}}});
  const FocusItem player = test::walker({0, 0, 0});
  for (int i = 0; i < 100; ++i) tick(std::span(&player, 1), &holed);
  EXPECT_EQ(car.state, parked_waiting);
  // The floor is back: the next pass, within a second and not at once, places the car.
  const float left = sim_.parked_timer;
  int ticks = 0;
  // The tick limit ends the loop even if the car is not placed, and the check after it then
  // reports the failure.
  while (car.state == parked_waiting && ticks < 100) {
    tick(player);
    ++ticks;
  }
  EXPECT_EQ(car.state, parked_placed);
  // The wait has to match what was left on the timer, give or take one tick. A full second is 30
  // ticks, which with that one tick gives the bound of 31.
  EXPECT_NEAR(ticks * dt, left, dt + 1e-4f);
  EXPECT_LE(ticks, 31);
}

TEST_F(TrafficTick, PlacedCarsStandStill) {
  sim_.traffic.settings.on = 0;  // no other traffic to meet
  ParkedCar& car = park_one({30, 0, 10});
  const FocusItem player = test::walker({0, 0, 0});
  // Ten ticks give the model time to arrive and the queued car time to spawn.
  tick(player, 10);
  ASSERT_EQ(car.state, parked_placed);
  const auto index = traffic::find_car(sim_.traffic, car.car);
  ASSERT_TRUE(index);
  const Vec3 start = traffic::car_origin(sim_.traffic.cars[*index]);
  EXPECT_NEAR(start.x, 30, 1e-3);
  EXPECT_NEAR(start.z, 10, 1e-3);
  tick(player, 300);
  // Looked up again by id, because an index into the car list is valid only as long as the list
  // does not change.
  const auto later = traffic::find_car(sim_.traffic, car.car);
  ASSERT_TRUE(later);
  const traffic::TrafficCar& placed = sim_.traffic.cars[*later];
  const Vec3 end = traffic::car_origin(placed);
  EXPECT_NEAR(end.x, start.x, 0.01);
  EXPECT_NEAR(end.z, start.z, 0.01);
  EXPECT_EQ(placed.order, traffic::halt_order);
  EXPECT_EQ(car.state, parked_placed);
}

TEST(TrafficStepInput, PlayersThenExtraObstaclesAndTheFirstPlayersCarBlock) {
  const auto world = testkit::sim::flat_floor();
  game::VehicleState body;
  FocusItem first = test::driver({10, 0, 5}, {3, 0, 4}, 2.5f, 1.0f);
  first.position = {99, 0, 99};  // a driver's own position is not the obstacle's
  first.car = &body;
  FocusItem second = test::walker({-4, 0, 2}, {1, 0, 0});
  second.viewer = 42;
  const FocusItem players[] = {first, second};
  const traffic::Obstacle peds[] = {{{1, 0, 1}, {0, 0, 1}, 0.5f, 0.5f, 2}, {{2, 0, 2}, {}, 0.5f, 0.5f, 4}};
  StepInputLists lists;
  const traffic::TrafficStepInput input = traffic_step_input(world, players, peds, true, lists);
  // The obstacle of a driver takes the place, motion and half sizes given for the car, with 0 as
  // its last field. A walker gets 0.35 both ways and 1. Extra obstacles follow the players
  // unchanged.
  const std::vector<traffic::Obstacle> expected = {
      {{10, 0, 5}, {3, 0, 4}, 2.5f, 1.0f, 0}, {{-4, 0, 2}, {1, 0, 0}, 0.35f, 0.35f, 1}, peds[0], peds[1]};
  EXPECT_EQ(std::vector(input.obstacles.begin(), input.obstacles.end()), expected);
  EXPECT_EQ(input.player_car, &body);
  // The first player is the focus and is described by its own position, not by that of its car.
  // The remaining players go into focus_others, with the viewer number as id.
  EXPECT_EQ(input.focus_position, (Vec3{99, 0, 99}));
  EXPECT_EQ(input.world, &world);
  EXPECT_EQ(input.left_hand_drive, 1);
  ASSERT_EQ(input.focus_others.size(), 1u);
  EXPECT_EQ(input.focus_others[0].id, 42u);
  EXPECT_EQ(input.focus_others[0].position, (Vec3{-4, 0, 2}));
  EXPECT_EQ(input.focus_others[0].view, 0u);

  struct Flags {
    std::uint8_t a, b, alert;
  };
  // The alert needs a flag of exactly 1 on at least one of the two players. The values 2 and 3 do
  // not raise it.
  for (const Flags f : {Flags{0, 0, 0}, Flags{0, 1, 1}, Flags{1, 0, 1}, Flags{2, 3, 0}}) {
    FocusItem x = test::walker({}), y = test::walker({});
    x.flag = f.a;
    y.flag = f.b;
    const FocusItem pair[] = {x, y};
    EXPECT_EQ(traffic_step_input(world, pair, {}, false, lists).player_alert, f.alert);
  }
  // A walker first: no car block.
  const FocusItem walkers[] = {second, first};
  // A driver in second place does not supply the car, since only the first player is looked at.
  EXPECT_EQ(traffic_step_input(world, walkers, {}, false, lists).player_car, nullptr);
}

TEST_F(TrafficTick, EventsAreKeptForOneTickAndLoggedWithTheirParties) {
  DebugLog debug;
  sim_.traffic.settings.on = 0;
  sim_.parked_cars.clear();
  const FocusItem player = test::walker({0, 0, 0});
  // Lets the first ticks request and receive models before the sink exists. Their log lines would
  // otherwise break the exact comparison of texts below.
  tick(player, 3);
  sim_.events.clear();
  auto hit = [](std::uint32_t striker_kind, std::uint32_t striker, std::uint32_t struck_kind, std::uint32_t struck,
                float speed) {
    traffic::event::Hit h;
    h.striker_kind = striker_kind, h.striker = striker, h.struck_kind = struck_kind, h.struck = struck;
    h.closing_speed = speed;
    return h;
  };
  // Kinds 0, 1 and 2 are logged as Car, Player and Model. A hit at 1.0 m/s gives no line and one
  // at 1.05 does, printed as 1.0 because the nearest float lies just below 1.05.
  const traffic::event::Hit slow = hit(0, 4, 0, 5, 1.0f), fast = hit(1, 0, 2, 9, 1.05f), cars = hit(0, 6, 0, 7, 12.34f);
  const std::vector<traffic::TrafficEvent> events = {{0, slow},
                                                     {0, fast},
                                                     {0, cars},
                                                     {8, traffic::event::Honk{}},
                                                     {9, traffic::event::Swerves{}},
                                                     {10, traffic::event::Removed{}}};
  sim_.traffic.events = events;
  core::log::CaptureSink sink;
  tick(player);
  // The tick moves the step's events into the simulation's list and empties the traffic's own. The
  // Removed event is kept there too, although it has no log line.
  EXPECT_EQ(sim_.events, events);
  EXPECT_TRUE(sim_.traffic.events.empty());
  const std::vector<std::string> expected = {"traffic: Player hit Model(9) at 1.0 m/s",
                                             "traffic: Car(6) hit Car(7) at 12.3 m/s", "traffic: Car(8) honks",
                                             "traffic: Car(9) swerves out of the way of the player's car"};
  EXPECT_EQ(sink.texts(), expected);
  tick(player);
  EXPECT_TRUE(sim_.events.empty());
}

TEST_F(TrafficTick, BothReportsComeEveryFiveSecondsThePerCarLinesFirst) {
  sim_.debug = sim_.profile = true;
  sim_.traffic.settings.on = 0;
  park_one({20, 0, 0});
  const FocusItem player = test::walker({0, 0, 0});
  // These ticks simulate 1.3 s but do not touch the manual clock, so the five seconds until the
  // first report have not begun to run down.
  tick(player, 40);  // the car's model loaded and the car placed
  ASSERT_EQ(sim_.traffic.cars.size(), 1u);
  const CarId id = sim_.traffic.cars[0].id;
  core::log::CaptureSink sink;
  clock_.advance(4.9);
  tick(player);
  EXPECT_TRUE(sink.texts().empty());
  clock_.advance(0.1);
  tick(player);
  auto texts = sink.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with(fmt::format("traffic car {}: at (20.0, ", id.value))) << texts[0];
  EXPECT_NE(texts[0].find(" fwd ("), std::string::npos);
  EXPECT_NE(texts[0].find("waiting "), std::string::npos);
  EXPECT_TRUE(texts[1].starts_with("traffic: 1 cars (")) << texts[1];
  EXPECT_NE(texts[1].find(" models, 0 visible tiles, "), std::string::npos);
  EXPECT_TRUE(texts[1].ends_with(" µs per step")) << texts[1];
  sink.clear();
  // Both timers restarted with the report, so four more seconds are too few however many ticks
  // run. The fifth second brings the next pair of lines.
  clock_.advance(4.0);
  tick(player, 5);
  EXPECT_TRUE(sink.texts().empty());
  clock_.advance(1.0);
  tick(player);
  EXPECT_EQ(sink.texts().size(), 2u);
}

TEST_F(TrafficTick, ThePerCarLinesKeepTheirOwnTimerWithoutTheStatistics) {
  sim_.debug = true;
  sim_.traffic.settings.on = 0;
  park_one({20, 0, 0});
  const FocusItem player = test::walker({0, 0, 0});
  tick(player, 40);
  core::log::CaptureSink sink;
  clock_.advance(5);
  // The first of the ten ticks logs the car and restarts the timer. The other nine run at the same
  // clock time and stay silent.
  tick(player, 10);
  EXPECT_EQ(sink.texts().size(), 1u);
  clock_.advance(5);
  tick(player);
  EXPECT_EQ(sink.texts().size(), 2u);
  // Far from the player and not waiting: no line.
  sim_.traffic.cars[0].waiting = 0;
  clock_.advance(5);
  const FocusItem far = test::walker({150, 0, 0});
  tick(far);
  EXPECT_EQ(sink.texts().size(), 2u);
}

}  // namespace
}  // namespace brenvik::sim
