#include "brenvik/game/traffic/mod/hand_over.hpp"

#include <gtest/gtest.h>

namespace brenvik::game::traffic {
namespace {

TrafficModel model_named(std::string name, std::uint32_t quota) {
  TrafficModel m;
  m.name = std::move(name);
  m.quota = quota;
  return m;
}

CarHandOver handed(std::uint32_t id, const TrafficModel& model, DrivingOrder order) {
  CarHandOver h;
  h.car.id = CarId{id};
  h.car.route = {3, 4};
  h.car.s = 12.5f;
  h.car.v = 7;
  h.car.paint = 6;
  h.car.mode = mode_police;
  h.car.order = std::move(order);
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
  s.next_car_id = 40;
  std::vector<CarHandOver> cars;
  cars.push_back(handed(7, model_named("van", 2), order::Pursue{pursuit::Car{CarId{8}}}));
  cars.push_back(handed(8, model_named("saloon", 99), order::None{}));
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
    ASSERT_TRUE(body.state);
    EXPECT_EQ(body.state->position, (Vec3{1, 2, 3}));
    EXPECT_EQ(body.state->velocity, (Vec3{4, 0, 0}));
  }
  EXPECT_TRUE(s.events.empty());
}

}  // namespace
}  // namespace brenvik::game::traffic
