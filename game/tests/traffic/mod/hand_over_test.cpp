/*
 * Moves cars with their models from a hand-over list into a traffic state that already has its own
 * ids and model indices, and checks what comes out. A car enters with the id it had before;
 * insert_handed_over_cars returns old and new id as pairs, in list order, and appends the car to
 * the state. The tests build the list with small helpers, give it away with std::move, and then
 * compare the state with numbers fixed beforehand. Between them they cover what is rewritten (id,
 * model index, pursuit target, lane wishes), what must survive untouched, and which cars are
 * turned away.
 */
#include "brenvik/game/traffic/mod/hand_over.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/non_finite.hpp"

namespace brenvik::game::traffic {
namespace {

// The quota serves as a marker: two records with one name but different quotas show which of them
// the state kept.
TrafficModel model_named(std::string name, std::uint32_t quota) {
  TrafficModel m;
  m.name = std::move(name);
  m.quota = quota;
  return m;
}

// car.model stays unset here, because the receiving state has to find the index from the model's
// name.
CarHandOver handed(std::uint32_t id, const TrafficModel& model, DrivingOrder order) {
  CarHandOver h;
  h.car.id = CarId{id};
  h.car.route = {3, 4};
  h.car.s = 12.5f;
  h.car.v = 7;
  h.car.paint = 6;
  h.car.mode = mode_police;
  h.car.order = std::move(order);
  // Both lane wishes are filled in. Left at their defaults, the later checks that they were
  // cleared would pass even if the insertion had merely moved the car across.
  h.car.lane_candidate = {9, 1, 0, LaneCandidate::free};
  h.car.lane_requirement = LaneRequirement{2, 5};
  VehicleState body;
  body.position = {1, 2, 3};
  body.velocity = {4, 0, 0};
  h.car.motion = Body{std::make_unique<VehicleState>(body)};
  h.model = model;
  return h;
}

TEST(InsertHandedOverCars, GivesFreshIdsRemapsPursuitsAndRegistersModels) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, 24301);
  add_traffic_model(s, model_named("saloon", 3));
  // Starting at 40 keeps the new ids apart from the old ones 7, 8 and 9, so an id left unchanged
  // by mistake cannot pass for a new one.
  s.next_car_id = 40;
  std::vector<CarHandOver> cars;
  // Car 7 pursues car 8, which comes after it in the list. Its order can therefore not be
  // rewritten from the ids given out so far; the new id of a later car is needed as well.
  cars.push_back(handed(7, model_named("van", 2), order::Pursue{pursuit::Car{CarId{8}}}));
  // Quota 99 against the 3 registered above: the check on models[0] tells which record won.
  cars.push_back(handed(8, model_named("saloon", 99), order::None{}));
  // Id 100 belongs to no car in the list, so there is no new id to point the pursuit at.
  cars.push_back(handed(9, model_named("van", 2), order::Pursue{pursuit::Car{CarId{100}}}));
  const auto pairs = insert_handed_over_cars(s, std::move(cars));
  const std::vector<std::pair<CarId, CarId>> expected = {
      {CarId{7}, CarId{40}}, {CarId{8}, CarId{41}}, {CarId{9}, CarId{42}}};
  EXPECT_EQ(pairs, expected);
  ASSERT_EQ(s.cars.size(), 3u);
  // The van was unknown and is registered once; the saloon keeps the record already here.
  ASSERT_EQ(s.models.size(), 2u);
  EXPECT_EQ(s.models[1].name, "van");
  EXPECT_EQ(s.models[0].quota, 3u);
  // The indices follow the names: van was appended as 1, saloon was already 0.
  EXPECT_EQ(s.cars[0].model, 1u);
  EXPECT_EQ(s.cars[1].model, 0u);
  EXPECT_EQ(s.cars[2].model, 1u);
  // A pursuit of a handed-over car follows its new id; of any other car it ends.
  EXPECT_EQ(std::get<order::Pursue>(s.cars[0].order).target, PursuitTarget{pursuit::Car{CarId{41}}});
  EXPECT_TRUE(std::holds_alternative<order::None>(s.cars[2].order));
  for (std::size_t i = 0; i < 3; ++i) {
    const TrafficCar& car = s.cars[i];
    EXPECT_EQ(car.id, pairs[i].second);
    EXPECT_EQ(car.lane_candidate.kind, LaneCandidate::none);
    EXPECT_FALSE(car.lane_requirement);
    EXPECT_EQ(car.route, (std::vector<SegmentId>{3, 4}));
    EXPECT_EQ(car.s, 12.5f);
    EXPECT_EQ(car.v, 7);
    EXPECT_EQ(car.paint, 6u);
    EXPECT_EQ(car.mode, mode_police);
    const auto& body = std::get<Body>(car.motion);
    // Asserted rather than expected, since the next two lines read through the pointer.
    ASSERT_TRUE(body.state);
    EXPECT_EQ(body.state->position, (Vec3{1, 2, 3}));
    EXPECT_EQ(body.state->velocity, (Vec3{4, 0, 0}));
  }
  // Taking cars over leaves no entry in the event list.
  EXPECT_TRUE(s.events.empty());
}

// A car whose every field differs from its default, the same on each call.
TrafficCar every_field_set() {
  TrafficCar c;
  KinematicPose pose;
  pose.position = {10, 1, 20};
  pose.prev_position = {9.5f, 1, 19.5f};
  pose.wheel_spin = 1.25f;
  pose.steer = 0.3f;
  pose.pitch = 0.01f, pose.pitch_rate = 0.02f, pose.roll = 0.03f, pose.roll_rate = 0.04f;
  // The two points lie 1.3 m on either side of the pose's z of 20.
  c.motion = AxleTrack{pose, {10, 1, 21.3f}, {10, 1, 18.7f}};
  c.route = {5, 6, 7};
  // Neither model 4 nor id 12 below means anything in the receiving state. A car that kept them
  // would point past its two models.
  c.model = 4;
  c.track = std::make_unique<ManoeuvreTrack>(ManoeuvreTrack{{{1, 2, 3, 0.5f, 1}}, 0.75f, 0.1f, 1.5f, 1});
  c.hit_pause = 0.4f;
  c.stop_at = 33;
  c.id = CarId{12};
  c.s = 4.5f, c.v = 8.5f, c.lateral = 0.7f, c.nudge = 0.2f, c.nudge_rate = 0.05f;
  c.nudge_dir = {0, 0, 1};
  c.lane_candidate = {6, 2.5f, 1, LaneCandidate::required};
  c.decision_distance = 41, c.speed_factor = 0.9f, c.limit_factor = 1.1f, c.waiting = 3;
  c.lane_shift = {1, 1.8f}, c.side_shift = {2, -1.8f}, c.offset_shift = {3, 0.6f};
  c.lateral_speed = 0.15f, c.accel_filtered = -0.8f, c.launch_wait = 0.6f;
  c.wander_target = 0.3f, c.wander_left = 2, c.wander_from = 0.1f, c.wander_span = 4, c.wander_last = 0.2f;
  c.honk_timer = 1.5f, c.stall_timer = 2.5f, c.blink_period = 0.8f, c.blink_phase = 0.4f;
  c.lane_wish_timer = 5, c.since_lane_change = 7, c.lane_check_timer = 0.9f, c.lane_changes = 3;
  c.lane_requirement = LaneRequirement{2, 6};
  c.order = order::DriveTo{1, 2, 3};
  c.reserved = 1, c.held = 1, c.mode = mode_mission, c.committed = 1, c.lights = 3, c.brake_lights = 1;
  c.rider_held = 1, c.lane_conflict = 1, c.honked = 1, c.kept = 1, c.released = 1;
  c.paint_index = 2, c.paint = 11, c.damage = 0.35f, c.since_hit = 1.5f, c.since_impact = 2.5f;
  c.stuck_time = 4.5f, c.replan_timer = 0.25f, c.route_cursor = 2;
  c.wake = 99.5;
  c.pursuit_point = Vec3{4, 5, 6};
  return c;
}

TEST(InsertHandedOverCars, KeepsEveryFieldButTheIdModelAndLaneWishesAndRegistersTheWholeModel) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, 24301);
  // With the saloon at index 0 the van must get 1, which a model index left at zero would not
  // match.
  add_traffic_model(s, model_named("saloon", 3));
  TrafficModel van = model_named("van", 2);
  van.group = "van", van.paint_count = 5, van.first_paint = 1, van.paint_codes = 0x1234, van.paint_stride = 3;
  van.cruise_speed = 13, van.max_accel = 2.5f, van.top_speed = 40, van.min_x = -1, van.max_z = 2.6f;
  van.params.model_name = "van";
  std::vector<CarHandOver> cars(1);
  cars[0].car = every_field_set();
  cars[0].model = van;
  const auto pairs = insert_handed_over_cars(s, std::move(cars));
  ASSERT_EQ(s.cars.size(), 1u);
  ASSERT_EQ(s.models.size(), 2u);
  EXPECT_EQ(s.models[1], van);
  const TrafficCar& got = s.cars[0];
  // Built a second time because the first car was moved into the call. The comparison holds since
  // every_field_set takes no argument and draws nothing at random.
  const TrafficCar want = every_field_set();
  EXPECT_EQ(got.id, pairs[0].second);
  EXPECT_EQ(got.model, 1u);
  EXPECT_EQ(got.lane_candidate.kind, LaneCandidate::none);
  EXPECT_FALSE(got.lane_requirement);
  ASSERT_TRUE(std::holds_alternative<AxleTrack>(got.motion));
  EXPECT_EQ(std::get<AxleTrack>(got.motion), std::get<AxleTrack>(want.motion));
  ASSERT_TRUE(got.track);
  EXPECT_EQ(*got.track, *want.track);
  EXPECT_TRUE(driving_order_eq(got.order, want.order));
  EXPECT_EQ(got.route, want.route);
  EXPECT_EQ(got.hit_pause, want.hit_pause);
  EXPECT_EQ(got.stop_at, want.stop_at);
  EXPECT_EQ(got.wake, want.wake);
  ASSERT_TRUE(got.pursuit_point);
  EXPECT_EQ(*got.pursuit_point, *want.pursuit_point);
  EXPECT_EQ(got.nudge_dir, want.nudge_dir);
  // Clearing a lane candidate resets its kind alone; target, age and urgency come through as they
  // were.
  EXPECT_EQ(got.lane_candidate.target, want.lane_candidate.target);
  EXPECT_EQ(got.lane_candidate.age, want.lane_candidate.age);
  EXPECT_EQ(got.lane_candidate.urgent, want.lane_candidate.urgent);
  EXPECT_EQ(got.lane_shift, want.lane_shift);
  EXPECT_EQ(got.side_shift, want.side_shift);
  EXPECT_EQ(got.offset_shift, want.offset_shift);
  // Collects the plain float fields so that one comparison covers them, and a mismatch shows its
  // position in the list. A float field added to TrafficCar needs an entry here and a non-default
  // value in every_field_set, or its loss would go unnoticed.
  const auto floats = [](const TrafficCar& c) {
    return std::vector<float>{c.s, c.v, c.lateral, c.nudge, c.nudge_rate, c.decision_distance, c.speed_factor,
                              c.limit_factor, c.waiting, c.lateral_speed, c.accel_filtered, c.launch_wait,
                              c.wander_target, c.wander_left, c.wander_from, c.wander_span, c.wander_last,
                              c.honk_timer, c.stall_timer, c.blink_period, c.blink_phase, c.lane_wish_timer,
                              c.since_lane_change, c.lane_check_timer, c.damage, c.since_hit, c.since_impact,
                              c.stuck_time, c.replan_timer};
  };
  EXPECT_EQ(floats(got), floats(want));
  // The same for flags, counters and indices, widened to 64 bits so that they fit one vector.
  const auto integers = [](const TrafficCar& c) {
    return std::vector<std::uint64_t>{c.lane_changes, c.reserved,  c.held,       c.mode,          c.committed,
                                      c.lights,       c.brake_lights, c.rider_held, c.lane_conflict, c.honked,
                                      c.kept,         c.released,  c.paint_index, c.paint,        c.route_cursor};
  };
  EXPECT_EQ(integers(got), integers(want));
}

TEST(InsertHandedOverCars, ACarWhosePlaceMotionOrFacingIsNotFiniteIsRefused) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, 24301);
  s.next_car_id = 40;
  std::vector<CarHandOver> cars;
  std::uint32_t id = 1;
  // A car made here has one bad vector and is otherwise equal to the good car added last, so a
  // refusal can come from nothing but that vector. Position and velocity are spoiled in separate
  // cars, which shows that either is enough.
  for (const Vec3& bad : testkit::non_finite_points()) {
    cars.push_back(handed(id++, model_named("van", 2), order::None{}));
    std::get<Body>(cars.back().car.motion).state->position = bad;
    cars.push_back(handed(id++, model_named("van", 2), order::None{}));
    std::get<Body>(cars.back().car.motion).state->velocity = bad;
  }
  // A facing that is not a number: a turn about the vertical with a non-finite part.
  for (float bad : testkit::non_finite_values) {
    cars.push_back(handed(id++, model_named("van", 2), order::None{}));
    std::get<Body>(cars.back().car.motion).state->orientation = Quat{0, bad, 0, 1};
  }
  // The good car stands behind the refused ones. It still gets id 40, the first free number, so a
  // refused car uses up no id, and one bad entry does not stop the rest of the list.
  cars.push_back(handed(100, model_named("van", 2), order::None{}));
  const auto pairs = insert_handed_over_cars(s, std::move(cars));
  EXPECT_EQ(pairs, (std::vector<std::pair<CarId, CarId>>{{CarId{100}, CarId{40}}}));
  ASSERT_EQ(s.cars.size(), 1u);
  EXPECT_EQ(s.cars[0].id, CarId{40});
}

}  // namespace
}  // namespace brenvik::game::traffic
