/*
 * Checks finding, removing and releasing cars by id. Removing and releasing both clear the id from
 * the reservations, the requested paints and the spawn queue. Removal also takes the car out of
 * the list and leaves an event, whereas a released car stays and only loses its flags.
 */
#include "brenvik/game/traffic/mod/car_removal.hpp"

#include <gtest/gtest.h>

namespace brenvik::game::traffic {
namespace {

TrafficState state_with_cars(std::initializer_list<std::uint32_t> ids) {
  TrafficState s = new_traffic_state({}, nullptr, std::nullopt, 600, 24301);
  for (const std::uint32_t id : ids) {
    TrafficCar car;
    car.id = CarId{id};
    car.route = {0};
    s.cars.push_back(std::move(car));
  }
  return s;
}

std::vector<std::uint32_t> car_ids(const TrafficState& s) {
  std::vector<std::uint32_t> ids;
  for (const TrafficCar& car : s.cars) ids.push_back(car.id.value);
  return ids;
}

CarSpawnRequest request_for(std::uint32_t id) {
  CarSpawnRequest r;
  r.car = CarId{id};
  r.model = "saloon";
  return r;
}

TEST(FindCar, TakesTheFirstCarWithTheId) {
  // The id 5 is there twice, at indexes 1 and 2, and the lower index wins.
  const TrafficState s = state_with_cars({3, 5, 5, 8});
  EXPECT_EQ(find_car(s, CarId{5}), 1u);
  EXPECT_EQ(find_car(s, CarId{8}), 3u);
  EXPECT_FALSE(find_car(s, CarId{4}));
}

TEST(RemoveCar, MovesTheLastCarIntoTheSlotAndReportsTheRemoval) {
  TrafficState s = state_with_cars({1, 2, 3, 4});
  s.reserved_ids = {CarId{2}, CarId{3}};
  s.restricted_ok = {CarId{2}};
  s.requested_paints = {{CarId{2}, 7}, {CarId{4}, 1}};
  // Car 2 is queued twice with another request in between, so removing only the first match would
  // show.
  s.spawn_queue = {request_for(9), request_for(2), request_for(6), request_for(2)};
  remove_car(s, CarId{2});
  // Car 4 fills the slot of car 2, so order is not kept and an index found earlier may now mean
  // another car.
  EXPECT_EQ(car_ids(s), (std::vector<std::uint32_t>{1, 4, 3}));
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].kind(), 4u);
  EXPECT_EQ(s.events[0].id, 2u);
  EXPECT_FALSE(s.reserved_ids.contains(CarId{2}));
  EXPECT_TRUE(s.reserved_ids.contains(CarId{3}));
  EXPECT_TRUE(s.restricted_ok.empty());
  EXPECT_FALSE(s.requested_paints.contains(CarId{2}));
  // Paints are kept by car id, so the move of car 4 to another slot does not touch its entry.
  EXPECT_TRUE(s.requested_paints.contains(CarId{4}));
  ASSERT_EQ(s.spawn_queue.size(), 2u);
  EXPECT_EQ(s.spawn_queue[0].car, CarId{9});  // the others keep their order
  EXPECT_EQ(s.spawn_queue[1].car, CarId{6});
}

TEST(RemoveCar, AnIdOnlyQueuedLeavesNoEventAndAnUnknownIdChangesNothing) {
  TrafficState s = state_with_cars({1});
  s.spawn_queue = {request_for(5)};
  // The request is dropped, but no car existed, so there is no removal to report.
  remove_car(s, CarId{5});
  EXPECT_TRUE(s.spawn_queue.empty());
  EXPECT_TRUE(s.events.empty());
  remove_car(s, CarId{77});
  EXPECT_EQ(car_ids(s), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(s.events.empty());
}

TEST(ReleaseCar, KeepsTheCarAsOrdinaryTrafficWithItsModeAndOrder) {
  TrafficState s = state_with_cars({1, 2});
  TrafficCar& police = s.cars[1];
  police.mode = mode_police;
  // All three flags are set so that each one can be seen to be cleared.
  police.kept = police.reserved = police.held = 1;
  police.order = order::Pursue{pursuit::ChaseTarget{}};
  s.reserved_ids = {CarId{2}};
  s.requested_paints = {{CarId{2}, 3}};
  s.spawn_queue = {request_for(2)};
  release_car(s, CarId{2});
  ASSERT_EQ(s.cars.size(), 2u);
  EXPECT_EQ(s.cars[1].kept, 0);
  EXPECT_EQ(s.cars[1].reserved, 0);
  EXPECT_EQ(s.cars[1].held, 0);
  // Release does not reset the driving, so this car goes on with its pursuit.
  EXPECT_EQ(s.cars[1].mode, mode_police);
  EXPECT_TRUE(std::holds_alternative<order::Pursue>(s.cars[1].order));
  EXPECT_TRUE(s.events.empty());
  EXPECT_TRUE(s.reserved_ids.empty());
  EXPECT_TRUE(s.requested_paints.empty());
  EXPECT_TRUE(s.spawn_queue.empty());
}

TEST(ReleaseCar, AnIdThatMatchesNothingChangesNothing) {
  TrafficState s = state_with_cars({1, 2});
  s.cars[0].kept = 1;
  s.reserved_ids = {CarId{1}};
  // This request is for a car other than the released id and has to stay queued.
  s.spawn_queue = {request_for(2)};
  release_car(s, CarId{9});
  EXPECT_EQ(car_ids(s), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(s.cars[0].kept, 1);
  EXPECT_TRUE(s.reserved_ids.contains(CarId{1}));
  EXPECT_EQ(s.spawn_queue.size(), 1u);
  EXPECT_TRUE(s.events.empty());
}

}  // namespace
}  // namespace brenvik::game::traffic
