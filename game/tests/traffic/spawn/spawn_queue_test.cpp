/*
 * Follows a car request from queue_and_spawn or spawn_owned_car through the state's spawn_queue to
 * a car in s.cars. A request with unusable values, or one for a full queue, is refused with
 * CarId{}; an accepted one is tried at once and waits if its model or a lane is absent. spawn_car
 * tries the waiting requests again, and age_spawn_queue counts steps for those without a model and
 * drops them at spawn_wait_limit. Some tests push into the queue directly, to skip the first try
 * or to start one step short of that limit. Log lines are limited by s.clock, which the tests move
 * by hand.
 */
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "brenvik/core/clipped_text.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using test::car_model;
using test::state_on;
using test::straight_street;

// Heading and paint are left unset, so a test that wants an exact pose or a given paint sets them
// on the result.
CarSpawnRequest request(std::string model, Vec3 at, DrivingOrder order = order::None{}) {
  CarSpawnRequest r;
  r.model = std::move(model);
  r.position = at;
  r.order = std::move(order);
  return r;
}

std::vector<std::string> queued_models(const TrafficState& s) {
  std::vector<std::string> out;
  for (const CarSpawnRequest& r : s.spawn_queue) out.push_back(r.model);
  return out;
}

TEST(SpawnCar, WaitsForTheModelAndMatchesItsNameWithoutCase) {
  TrafficState s = state_on(straight_street());
  const CarId taxi = queue_and_spawn(s, request("Taxi", {20, 0, 1.5f}));
  const CarId never = queue_and_spawn(s, request("hovercraft", {30, 0, 1.5f}));
  EXPECT_NE(taxi, never);
  EXPECT_TRUE(s.cars.empty());
  EXPECT_FALSE(car_pose_by_id(s, taxi));
  // Retrying neither drops nor spawns a request whose model is absent; expiry is the work of
  // age_spawn_queue.
  for (int i = 0; i < 5; ++i) spawn_car(s);
  EXPECT_EQ(s.spawn_queue.size(), 2u);
  add_traffic_model(s, car_model("taxi"));
  spawn_car(s);
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_EQ(s.cars[0].id, taxi);
  EXPECT_TRUE(car_pose_by_id(s, taxi));
  EXPECT_EQ(queued_models(s), (std::vector<std::string>{"hovercraft"}));
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].kind(), 3u);
  EXPECT_EQ(s.events[0].id, taxi.value);
}

TEST(SpawnCar, LoadedRequestsLeaveAndTheOthersStay) {
  TrafficState s = state_on(straight_street());
  add_traffic_model(s, car_model("a"));
  add_traffic_model(s, car_model("c"));
  // The request without a model sits between two that can spawn, so taking out its neighbours must
  // neither lose it nor skip the last one.
  for (const char* name : {"a", "b", "c"}) {
    CarSpawnRequest r = request(name, {50, 0, 1.5f});
    // Pushing straight into the queue bypasses queue_and_spawn, so the id has to be drawn here.
    r.car = next_id(s);
    s.spawn_queue.push_back(r);
  }
  spawn_car(s);
  EXPECT_EQ(queued_models(s), (std::vector<std::string>{"b"}));
  EXPECT_EQ(s.cars.size(), 2u);
}

TEST(SpawnCar, OrdersAndHeadingsChooseBodyExactPoseOrLanePlacement) {
  TrafficState s = state_on(straight_street());
  const std::uint64_t model = add_traffic_model(s, car_model("saloon"));
  // One metre off the eastward lane at z 1.5, so a car snapped to the lane can be told from one
  // left at its requested place.
  const Vec3 near_lane{60, 0, 2.5f};
  const CarId halted = queue_and_spawn(s, request("saloon", near_lane, order::Halt{}));
  const CarId snapped = queue_and_spawn(s, request("saloon", near_lane));
  CarSpawnRequest turned = request("saloon", near_lane);
  // A heading makes the pose exact: the car keeps z 2.5 where the same request without one moves
  // to the lane.
  turned.heading = 1.0f;
  const CarId exact = queue_and_spawn(s, turned);
  const CarId far = queue_and_spawn(s, request("saloon", {60, 0, 80}));
  ASSERT_EQ(s.cars.size(), 4u);

  const TrafficCar& body = s.cars[0];
  EXPECT_EQ(body.id, halted);
  ASSERT_TRUE(is_body(body));
  const Vec3 origin = car_origin(body);
  EXPECT_NEAR(origin.x, near_lane.x, 1e-4f);
  EXPECT_NEAR(origin.y, near_lane.y, 1e-4f);
  EXPECT_NEAR(origin.z, near_lane.z, 1e-4f);
  EXPECT_EQ(std::get<Body>(body.motion).state->velocity, (Vec3{}));
  EXPECT_EQ(std::get<Body>(body.motion).state->params.power, s.models[model].params.power);

  const TrafficCar& lane = s.cars[1];
  EXPECT_EQ(lane.id, snapped);
  EXPECT_FALSE(is_body(lane));
  EXPECT_EQ(lane.v, 0);
  EXPECT_EQ(lane.route.size(), 1u);
  // The lane's z of 1.5 plus the car's own sideways drift; the requested 2.5 must not show.
  EXPECT_NEAR(car_origin(lane).z, 1.5f + lane.lateral, 0.05f);  // on the eastward lane, not at z 2.5

  const TrafficCar& posed = s.cars[2];
  EXPECT_EQ(posed.id, exact);
  const KinematicPose& pose = std::get<LanePoint>(posed.motion).pose;
  EXPECT_EQ(pose.position, near_lane);
  // The previous position equals the present one, so a car that has just been placed shows no
  // movement.
  EXPECT_EQ(pose.prev_position, near_lane);
  // A turn about the y axis stores the sine and cosine of half the angle: for 1 radian, sin 0.5 =
  // 0.479 in y and cos 0.5 = 0.878 in w.
  EXPECT_NEAR(pose.rotation.y, std::sin(0.5f), 1e-6f);
  EXPECT_NEAR(pose.rotation.w, std::cos(0.5f), 1e-6f);

  // Nothing within 30 m: placed at its position on the first lane, s = 0.
  const TrafficCar& away = s.cars[3];
  EXPECT_EQ(away.id, far);
  EXPECT_EQ(car_origin(away), (Vec3{60, 0, 80}));
  EXPECT_EQ(away.s, 0);
}

TEST(SpawnCar, RequestedPaintKeptFlagAndReservation) {
  TrafficState s = state_on(straight_street());
  add_traffic_model(s, car_model("saloon", 4, 8));  // paint stride 2
  s.next_car_id = 10;
  // The id about to be handed out is reserved beforehand; that is what sets the car's reserved
  // flag further down.
  s.reserved_ids.insert(CarId{10});
  CarSpawnRequest r = request("saloon", {40, 0, 1.5f}, order::Halt{});
  r.kept = 1;
  r.mode = mode_placed;
  const CarId id = spawn_owned_car(s, r, 7);
  EXPECT_EQ(id, CarId{10});
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_EQ(s.cars[0].paint, 7u);
  // Paint 7 divided by the stride of 2 and rounded down gives index 3, while the car also keeps
  // the 7 itself.
  EXPECT_EQ(s.cars[0].paint_index, 3u);
  EXPECT_EQ(s.cars[0].kept, 1);
  EXPECT_EQ(s.cars[0].reserved, 1);
  EXPECT_EQ(s.cars[0].mode, mode_placed);
  // The paint entry is used up by the spawn, so nothing stays in the map under this id.
  EXPECT_TRUE(s.requested_paints.empty());
  CarSpawnRequest given = request("saloon", {80, 0, 1.5f});
  // An index set on the request is taken as it is, without the division by the stride.
  given.paint_index = 5;
  queue_and_spawn(s, given);
  EXPECT_EQ(s.cars[1].paint_index, 5u);
  EXPECT_EQ(s.cars[1].reserved, 0);
}

TEST(SpawnCar, FleeingCarsGetTheEdgeUnlessItIsSwitchedOff) {
  struct Case {
    const char* value;  // null: unset
    bool strengthened;
  };
  // Just the exact text "0" switches the edge off; "00" and " 0" still count as on.
  const std::vector<Case> cases = {{nullptr, true}, {"1", true}, {"00", true}, {" 0", true}, {"0", false}};
  for (const auto& c : cases) {
    // The cases change the variable within one process, so its value must not be remembered from
    // an earlier spawn.
    if (c.value != nullptr)
      setenv("BRENVIK_FLEE_EDGE", c.value, 1);
    else
      unsetenv("BRENVIK_FLEE_EDGE");
    TrafficState s = state_on(straight_street());
    const std::uint64_t model = add_traffic_model(s, car_model("saloon"));
    // The route order is what makes this a fleeing car; it is spawned as a body, whose own copy of
    // the model's parameters is compared below.
    queue_and_spawn(s, request("saloon", {40, 0, 1.5f}, order::Route{{{40, 0, 1.5f}, {90, 0, 1.5f}}, PlanGuide()}));
    ASSERT_EQ(s.cars.size(), 1u) << c.value;
    const VehicleParams& base = s.models[model].params;
    const VehicleParams& got = std::get<Body>(s.cars[0].motion).state->params;
    const float f = c.strengthened ? 1.2f : 1.0f;
    // Brakes gain more than the rest: 1.8 times the torque on both entries, against 1.2 times for
    // power and anti-roll.
    const float brake = c.strengthened ? 1.8f : 1.0f;
    EXPECT_FLOAT_EQ(got.power, base.power * f) << (c.value ? c.value : "unset");
    EXPECT_FLOAT_EQ(got.brake_torque[0], base.brake_torque[0] * brake);
    EXPECT_FLOAT_EQ(got.brake_torque[1], base.brake_torque[1] * brake);
    EXPECT_FLOAT_EQ(got.anti_roll_rate[1], base.anti_roll_rate[1] * f);
  }
  // The last case leaves "0" behind, which later tests in the same process would otherwise
  // inherit.
  unsetenv("BRENVIK_FLEE_EDGE");
}

TEST(SpawnCar, WithoutAnyLaneARequestWaitsForOne) {
  // A null graph and a graph without segments must act alike: the model is loaded, but the request
  // has no lane to stand on.
  for (const bool no_graph : {true, false}) {
    TrafficState s = state_on(no_graph ? nullptr : std::make_shared<RoadGraph>());
    add_traffic_model(s, car_model("saloon"));
    queue_and_spawn(s, request("saloon", {1, 0, 1}));
    EXPECT_TRUE(s.cars.empty());
    EXPECT_EQ(s.spawn_queue.size(), 1u);
    s.road_graph = straight_street();
    spawn_car(s);
    EXPECT_EQ(s.cars.size(), 1u);
  }
}

TEST(QueueAndSpawn, RefusesOutsideValuesAndAFullQueue) {
  TrafficState s = state_on(straight_street());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  CarSpawnRequest bad_heading = request("saloon", {});
  bad_heading.heading = inf;
  // One fault in each request. Values inside an order count too: a drive target that is not a
  // number and a speed profile with an infinity are refused like a bad position. The last name is
  // one character over the limit.
  const std::vector<CarSpawnRequest> refused = {
      request("saloon", {nan, 0, 0}), request("saloon", {0, inf, 0}), bad_heading,
      request("saloon", {}, order::DriveTo{nan, 0, 0}),
      request("saloon", {}, order::Route{{{0, 0, 0}, {0, 0, 9}}, SpeedProfile{{inf}}}),
      request("../cars/x", {}),        request("", {}),                request(std::string(max_model_name + 1, 'a'), {}),
  };
  for (const CarSpawnRequest& r : refused) EXPECT_EQ(queue_and_spawn(s, r), CarId{}) << r.model;
  EXPECT_TRUE(s.spawn_queue.empty());
  // No such model is registered, so every request stays and fills the queue. The name also shows
  // that capitals, digits and underscores are accepted.
  for (std::size_t i = 0; i < spawn_queue_limit; ++i) EXPECT_NE(queue_and_spawn(s, request("Van_2", {})), CarId{});
  // Nothing is wrong with this request except that the queue is full.
  EXPECT_EQ(queue_and_spawn(s, request("van_2", {})), CarId{});
  EXPECT_EQ(spawn_owned_car(s, request("van_2", {}), 3), CarId{});
  EXPECT_EQ(s.spawn_queue.size(), spawn_queue_limit);
  // A refused owned car must leave no paint entry, since no car will ever come to collect it.
  EXPECT_TRUE(s.requested_paints.empty());
}

TEST(QueueAndSpawn, ModVehicleNamesWithHyphensDriveAndNamesThatLeaveTheFolderDoNot) {
  TrafficState s = state_on(straight_street());
  add_traffic_model(s, car_model("city-bus_2"));
  const CarId bus = queue_and_spawn(s, request("CITY-BUS_2", {20, 0, 1.5f}));
  ASSERT_NE(bus, CarId{});
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_EQ(s.cars[0].id, bus);
  // A hyphen may stand anywhere but first, whereas a digit or an underscore may also lead.
  for (const std::string name : {"a-b", "0-x", "z--", "_x"}) EXPECT_NE(queue_and_spawn(s, request(name, {})), CarId{}) << name;
  EXPECT_NE(queue_and_spawn(s, request(std::string(max_model_name, 'a'), {})), CarId{});
  // Emptied so that the last check sees only what the bad names left behind.
  s.spawn_queue.clear();
  using namespace std::string_literals;
  // The s suffix keeps the zero byte inside the string, so that name is tested at its full three
  // characters instead of ending after the first.
  for (const std::string& name :
       {"-bus"s, "../bus"s, "bus.bnt"s, "cars/bus"s, "a\\b"s, "bus "s, "b\0s"s, "bus\xc3\xa9"s, "."s, ".."s})
    EXPECT_EQ(queue_and_spawn(s, request(name, {})), CarId{}) << name;
  EXPECT_TRUE(s.spawn_queue.empty());
}

TEST(QueueAndSpawn, LogsRefusalsAtMostOnceASecondOfTrafficClock) {
  core::log::CaptureSink sink;
  TrafficState s = state_on(straight_street());
  const auto refusals = [&] {
    std::size_t n = 0;
    for (const std::string& text : sink.texts()) n += text.find("traffic refused") != std::string::npos ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 5; ++i) queue_and_spawn(s, request("bad name", {}));
  EXPECT_EQ(refusals(), 1u);
  // Still within a second of the first line, and a different kind of refusal: both kinds share one
  // gate.
  s.clock += 0.9;
  queue_and_spawn(s, request("saloon", {std::numeric_limits<float>::quiet_NaN(), 0, 0}));
  EXPECT_EQ(refusals(), 1u);
  // Now 1.1 s after the first line, so the next refusal is logged again.
  s.clock += 0.2;
  queue_and_spawn(s, request("saloon", {std::numeric_limits<float>::quiet_NaN(), 0, 0}));
  EXPECT_EQ(refusals(), 2u);
  EXPECT_TRUE(sink.contains("traffic refused a car request with a non-finite position or heading"));
}

TEST(AgeSpawnQueue, DropsRequestsWhoseModelNeverArrives) {
  core::log::CaptureSink sink;
  TrafficState s = state_on(straight_street());
  add_traffic_model(s, car_model("saloon"));
  CarSpawnRequest waiting = request("ghost", {});
  waiting.car = CarId{5};
  s.spawn_queue.push_back(waiting);
  CarSpawnRequest known = request("SALOON", {});
  known.car = CarId{6};
  s.spawn_queue.push_back(known);  // registered, waiting for nothing but a spawn_car
  // Starting from 1 gives one step fewer than the limit, the last moment at which the request may
  // still wait.
  for (std::uint32_t i = 1; i < spawn_wait_limit; ++i) age_spawn_queue(s);
  EXPECT_EQ(s.spawn_queue.size(), 2u);
  EXPECT_EQ(s.spawn_queue[0].waited_steps, spawn_wait_limit - 1);
  EXPECT_FALSE(sink.contains("car model ghost was never loaded; its spawn request is dropped"));
  age_spawn_queue(s);
  EXPECT_TRUE(sink.contains("car model ghost was never loaded; its spawn request is dropped"));
  ASSERT_EQ(s.spawn_queue.size(), 1u);
  EXPECT_EQ(s.spawn_queue[0].car, CarId{6});
  // A request whose model is registered does not age, even though no spawn_car has run.
  EXPECT_EQ(s.spawn_queue[0].waited_steps, 0u);
}

// Requests for unknown models that expire together, or one after another within a second, give
// one line with their count.
TEST(AgeSpawnQueue, DroppedRequestsAreLoggedAtMostOnceASecondWithTheirCount) {
  core::log::CaptureSink sink;
  TrafficState s = state_on(straight_street());
  const auto lines = [&] {
    std::vector<std::string> found;
    for (const auto& text : sink.texts())
      if (text.find("was never loaded") != std::string::npos) found.push_back(text);
    return found;
  };
  for (std::uint32_t i = 0; i < 100; ++i) {
    CarSpawnRequest waiting = request("ghost" + std::to_string(i), {});
    waiting.car = CarId{10 + i};
    // One step short of the limit, so a single ageing call expires all hundred together.
    waiting.waited_steps = spawn_wait_limit - 1;
    s.spawn_queue.push_back(waiting);
  }
  age_spawn_queue(s);
  EXPECT_TRUE(s.spawn_queue.empty());
  ASSERT_EQ(lines().size(), 1u);
  // The line is written at the first drop and so counts 1; the other 99 are carried over to the
  // next line.
  EXPECT_EQ(lines()[0], "car model ghost0 was never loaded; its spawn request is dropped (1 dropped)");
  // At 0.5 s the drop is only counted; at 1.0 s the gate opens and the line reports 99 + 1 + 1 =
  // 101.
  for (double at : {0.5, 1.0}) {
    s.clock = at;
    CarSpawnRequest late = request("late", {});
    late.waited_steps = spawn_wait_limit - 1;
    s.spawn_queue.push_back(late);
    age_spawn_queue(s);
  }
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[1], "car model late was never loaded; its spawn request is dropped (101 dropped)");
}

// A dropped request's line shares the gate of refused values, and shows a model name as long as
// a request may hold to the length of every logged outside text.
TEST(AgeSpawnQueue, DroppedRequestsShareTheRefusalGateAndShowLongNamesToTheLoggedLength) {
  core::log::CaptureSink sink;
  TrafficState s = state_on(straight_street());
  const std::string name(max_model_name, 'g');
  const auto expire = [&] {
    CarSpawnRequest waiting = request(name, {});
    waiting.waited_steps = spawn_wait_limit - 1;
    s.spawn_queue.push_back(waiting);
    age_spawn_queue(s);
  };
  queue_and_spawn(s, request("bad name", {}));
  expire();  // within the refusal's second: counted, not logged
  EXPECT_FALSE(sink.contains("was never loaded"));
  s.clock += 1.0;
  expire();
  // Two requests expired, one in silence and one now; the refused "bad name" is not in the count.
  // The name is cut to the logged length, followed by an ellipsis and its full size in bytes.
  const std::string shown = fmt::format("car model {}\u2026 ({} bytes) was never loaded; its spawn request is dropped (2 dropped)",
                                        name.substr(0, core::logged_text_characters), max_model_name);
  EXPECT_TRUE(sink.contains(shown));
}

TEST(AgeSpawnQueue, ADroppedRequestTakesItsPaintEntryWithIt) {
  TrafficState s = state_on(straight_street());
  // The paint is held in requested_paints under the request's id until the car spawns or the
  // request is dropped.
  const CarId waiting = spawn_owned_car(s, request("ghost", {}), 7);
  for (std::uint32_t k = 1; k < spawn_wait_limit; ++k) age_spawn_queue(s);
  EXPECT_EQ(s.requested_paints.size(), 1u);  // still waiting: kept
  EXPECT_TRUE(s.requested_paints.contains(waiting));
  age_spawn_queue(s);
  EXPECT_TRUE(s.spawn_queue.empty());
  EXPECT_TRUE(s.requested_paints.empty());
  // A thousand drops leave nothing behind.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 50; ++i) ASSERT_NE(spawn_owned_car(s, request("ghost", {}), 7), CarId{});
    // Each round ages its fifty requests to the limit before the next begins, so the queue has
    // room for twenty rounds, a thousand requests in all.
    for (std::uint32_t k = 0; k < spawn_wait_limit; ++k) age_spawn_queue(s);
  }
  EXPECT_TRUE(s.spawn_queue.empty());
  EXPECT_TRUE(s.requested_paints.empty());
}

}  // namespace
}  // namespace brenvik::game::traffic
