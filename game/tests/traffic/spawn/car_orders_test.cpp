/*
 * Covers the calls by which outside code steers a single car by its id: giving it an order, taking
 * it out of the traffic as a vehicle body, and releasing it to the ordinary removals. An order
 * reaches a car on the road or one still waiting in the spawn queue, and may turn a car that only
 * follows its lane into a simulated body. The tests read the cars, the queue and the event list,
 * since a refused or unknown request must leave them as they were.
 */
#include "brenvik/game/traffic/spawn/car_orders.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/car_choice.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/traffic/spawn/spawn_step.hpp"
#include "spawn_fixtures.hpp"

namespace brenvik::game::traffic {
namespace {

using test::car_model;
using test::state_on;
using test::straight_street;

// A straight street with two models, the saloon at index 0 and the police panda at index 1. The
// lane can only be looked up once the state with its graph exists, so the constructor fills it in.
struct Street {
  TrafficState s = state_on(straight_street());
  SegmentId lane = 0;
  Street() {
    add_traffic_model(s, car_model("saloon"));
    add_traffic_model(s, car_model("panda", 2, 3, "police"));
    lane = s.road_graph->lane_by_link.at(0);
  }
  // Returns the id and not a reference, because adding or removing cars can move the others within
  // the vector.
  CarId lane_car(float along, std::uint64_t model = 0) {
    new_lane_car(s, *s.road_graph, model, lane, along, {});
    return s.cars.back().id;
  }
};

TEST(SetCarOrder, BodiesOnlyForOrdersThatNeedThemAndTheOrderStateResets) {
  Street st;
  const CarId halted = st.lane_car(40);
  const CarId chasing = st.lane_car(120);
  // Gives each piece of planning state a value other than its cleared one, so that the checks at
  // the end can only pass if the new order really resets it.
  for (TrafficCar& car : st.s.cars) {
    car.route = {st.lane, 1, 2};
    car.replan_timer = 4;
    car.pursuit_point = Vec3{1, 2, 3};
    car.lane_requirement = LaneRequirement{1, 2};
    car.lane_candidate.kind = LaneCandidate::free;
  }
  const Vec3 before = car_origin(st.s.cars[1]);
  set_car_order(st.s, halted, order::Halt{});
  set_car_order(st.s, chasing, order::Pursue{pursuit::ChaseTarget{}});
  // The cars are looked up again by id after both orders. Halt leaves a lane car as it is, while
  // Pursue needs a body.
  const TrafficCar& h = st.s.cars[*find_car(st.s, halted)];
  const TrafficCar& c = st.s.cars[*find_car(st.s, chasing)];
  EXPECT_FALSE(is_body(h));
  EXPECT_TRUE(std::holds_alternative<order::Halt>(h.order));
  ASSERT_TRUE(is_body(c));
  EXPECT_TRUE(std::holds_alternative<order::Pursue>(c.order));
  const Vec3 after = car_origin(c);
  EXPECT_NEAR(after.x, before.x, 1e-3f);  // the body stands where the car stood
  EXPECT_NEAR(after.z, before.z, 1e-3f);
  // The reset is the same with or without a body. The route is cut to the segment the car is on,
  // {lane, 1, 2} becoming {lane}, and is never left empty.
  for (const TrafficCar* car : {&h, &c}) {
    EXPECT_EQ(car->route, (std::vector<SegmentId>{st.lane}));
    EXPECT_EQ(car->replan_timer, 0);
    EXPECT_FALSE(car->pursuit_point);
    EXPECT_FALSE(car->lane_requirement);
    EXPECT_EQ(car->lane_candidate.kind, LaneCandidate::none);
  }
}

// The model is not loaded yet, so the request stays in the queue, although its id is already valid
// and can be given orders.
TEST(SetCarOrder, AQueuedCarSpawnsWithTheNewOrderAndUnknownIdsChangeNothing) {
  Street st;
  CarSpawnRequest r;
  r.model = "gondola";
  r.position = {50, 0, 1.5f};
  const CarId id = queue_and_spawn(st.s, r);
  set_car_order(st.s, id, order::Halt{});
  EXPECT_TRUE(std::holds_alternative<order::Halt>(st.s.spawn_queue[0].order));
  // Once the model exists the waiting request can be carried out, and it must use the order set in
  // the meantime.
  add_traffic_model(st.s, car_model("gondola"));
  spawn_car(st.s);
  ASSERT_EQ(st.s.cars.size(), 1u);
  EXPECT_TRUE(is_body(st.s.cars[0]));  // a halted car spawns as a body
  // No car or request has this id. The order asked for differs from Halt, so a change to the wrong
  // car would show.
  set_car_order(st.s, CarId{999}, order::Pursue{pursuit::ChaseTarget{}});
  EXPECT_TRUE(std::holds_alternative<order::Halt>(st.s.cars[0].order));
  EXPECT_EQ(st.s.cars.size(), 1u);
  EXPECT_EQ(st.s.events.size(), 1u);  // the spawn only
}

TEST(SetCarOrder, RefusesOrdersWithNonFiniteValues) {
  Street st;
  const CarId id = st.lane_car(40);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One bad number anywhere is enough: in a target, in the second point of a route, in a speed
  // profile, in an offset or in the controls. Infinity is refused just like NaN.
  const std::vector<DrivingOrder> refused = {
      order::DriveTo{nan, 0, 0},
      order::Route{{{0, 0, 0}, {nan, 0, 1}}, SpeedProfile{}},
      order::Route{{{0, 0, 0}, {0, 0, 1}}, SpeedProfile{{5, nan}}},
      order::Pursue{pursuit::Position{0, std::numeric_limits<float>::infinity(), 0}},
      order::Pursue{pursuit::Offset{nan, 1}},
      order::Controls{DriveInput{nan, 0, 0, 0, 0}},
  };
  // A refused order must leave no trace, so the car keeps its first order, None, and is not made a
  // body either, though some of these kinds would need one.
  for (const DrivingOrder& o : refused) {
    set_car_order(st.s, id, o);
    EXPECT_TRUE(std::holds_alternative<order::None>(st.s.cars[0].order));
    EXPECT_FALSE(is_body(st.s.cars[0]));
  }
  // The same car then accepts a finite order, which shows that the values were the reason for the
  // refusals.
  set_car_order(st.s, id, order::DriveTo{10, 0, 1});
  EXPECT_TRUE(std::holds_alternative<order::DriveTo>(st.s.cars[0].order));
}

TEST(TakeCar, YieldsTheBodyOfACarMadePhysicalAndRemovesIt) {
  Street st;
  const CarId keep = st.lane_car(30);
  const CarId taken_id = st.lane_car(100, 1);
  st.s.cars[1].mode = mode_police;
  st.s.cars[1].paint = 4;
  st.s.reserved_ids.insert(taken_id);
  // Noted before the call, because the car is gone from the list afterwards. The half metre
  // allowed below covers the change from a lane car to a body.
  const Vec3 was = car_origin(st.s.cars[1]);
  const auto taken = take_car(st.s, taken_id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->model_name, "panda");
  EXPECT_EQ(taken->paint, 4u);
  EXPECT_EQ(taken->mode, mode_police);
  EXPECT_TRUE(taken->marked);  // "police" holds a p
  const VehicleState& b = taken->body;
  // The body is handed over with all four driving aids switched on.
  EXPECT_EQ(b.speed_steering, 1);
  EXPECT_EQ(b.stability_assist, 1);
  EXPECT_EQ(b.abs_on, 1);
  EXPECT_EQ(b.traction_control, 1);
  EXPECT_EQ(b.params.mass, st.s.models[1].params.mass);
  EXPECT_NEAR(b.position.x, was.x, 0.5f);
  ASSERT_EQ(st.s.cars.size(), 1u);
  EXPECT_EQ(st.s.cars[0].id, keep);
  ASSERT_FALSE(st.s.events.empty());
  EXPECT_EQ(st.s.events.back().kind(), 4u);
  EXPECT_EQ(st.s.events.back().id, taken_id.value);
  EXPECT_TRUE(st.s.reserved_ids.contains(taken_id));  // the caller clears its own marks
  const std::size_t events = st.s.events.size();
  // A second take finds no car and returns nothing, and it must not report the removal again.
  EXPECT_FALSE(take_car(st.s, taken_id));  // gone: nothing more happens
  EXPECT_EQ(st.s.events.size(), events);
  EXPECT_EQ(st.s.cars.size(), 1u);
  const auto plain = take_car(st.s, keep);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->marked);
  EXPECT_TRUE(st.s.cars.empty());
}

TEST(ReleaseCar, AReleasedPoliceCarIsLaterDespawnedOutOfSight) {
  Street st;
  TrafficSettings off;
  off.on = 0;
  st.s.settings = off;  // only the removals of the spawn step act
  CarSpawnRequest r;
  r.model = "panda";
  r.position = {150, 0, 1.5f};
  r.kept = 1;
  r.mode = mode_police;
  r.order = order::Pursue{pursuit::ChaseTarget{}};
  const CarId police = queue_and_spawn(st.s, r);
  ASSERT_EQ(st.s.cars.size(), 1u);
  TrafficStepInput far;
  // Out of sight and 550 m off, the car would be removed if it were not kept. Running the step
  // before the release shows that being kept is what spares it.
  far.focus_position = {-400, 0, 0};  // the car is 550 m away and nobody looks at it
  spawn_traffic(st.s, far);
  ASSERT_EQ(st.s.cars.size(), 1u);  // kept: spared at any distance
  release_car(st.s, police);
  ASSERT_EQ(st.s.cars.size(), 1u);
  // Releasing removes nothing by itself and leaves mode and order alone; the next spawn step takes
  // the car away, police mode and pursuit notwithstanding.
  EXPECT_EQ(st.s.cars[0].mode, mode_police);
  EXPECT_TRUE(std::holds_alternative<order::Pursue>(st.s.cars[0].order));
  spawn_traffic(st.s, far);
  EXPECT_TRUE(st.s.cars.empty());
  EXPECT_EQ(st.s.events.back().kind(), 4u);
  EXPECT_EQ(st.s.events.back().id, police.value);
}

}  // namespace
}  // namespace brenvik::game::traffic
