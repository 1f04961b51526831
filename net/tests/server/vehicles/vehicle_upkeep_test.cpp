// The step's upkeep of the mod vehicles on the sample city: the server-held cars, vehicles that
// follow their cars into another bubble, arrivals at a drive-to target, and lost cars.
#include "brenvik/net/server/vehicles/vehicle_upkeep.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "vehicle_world.hpp"

namespace brenvik::net::server::test {
namespace {

// Both bubbles share the default origin, so a position means the same place in either. Vehicles
// spawned near the player go to bubble 1.
multisim::MultisimWorld& two_bubbles() {
  multisim::MultisimWorld& world = vehicle_world();
  add_bubble(world, 1);
  add_bubble(world, 2);
  stand(world, 1, {0, 0, 0}, 1);
  return world;
}

void spawn(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod, std::uint32_t id, Vec3 at,
           bool keep = false, std::optional<Vec3> target = std::nullopt, const char* model = "saloon01") {
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, id, model, at, 0, target, keep), std::nullopt);
}

TEST(ReserveModVehicleCars, EveryBubblesHeldCarsBecomeItsModVehiclesCars) {
  multisim::MultisimWorld& world = two_bubbles();
  ModVehicles vehicles;
  spawn(world, vehicles, "a", 1, {0, 0, 30}, true);
  spawn(world, vehicles, "b", 1, {0, 0, 60}, false);
  vehicles.vehicles.push_back({"c", {}, {}, 9, CarId{77}, 1, false});  // a bubble that is gone
  // Leftover ids in both bubbles, so the checks can tell a set that is replaced from one that is
  // only added to.
  world.bubble_map.at(1).registry_cars = {500};
  world.bubble_map.at(2).registry_cars = {501};
  reserve_mod_vehicle_cars(world, vehicles);
  EXPECT_EQ(world.bubble_map.at(1).registry_cars,
            (std::unordered_set<std::uint32_t>{vehicles.vehicles[0].car.value, vehicles.vehicles[1].car.value}));
  EXPECT_TRUE(world.bubble_map.at(2).registry_cars.empty());
  // Looking up a vehicle's bubble must not create it, as indexing the map with [] would.
  EXPECT_FALSE(world.bubble_map.contains(9));
}

TEST(UpdateModVehicles, AVehicleFollowsItsCarIntoAnotherBubble) {
  multisim::MultisimWorld& world = two_bubbles();
  ModVehicles vehicles;
  spawn(world, vehicles, "a", 1, {0, 0, 30}, true);
  spawn(world, vehicles, "a", 2, {0, 0, 60}, false);
  const CarId first = vehicles.vehicles[0].car, second = vehicles.vehicles[1].car;
  // First in the list, a vehicle of bubble 2 whose car has the number of the first one's: it is
  // not the one handed over.
  const CarId same_number = standing_car(world, 2, {0, 0, -90});
  // Each traffic numbers its own cars, so the first car of bubble 2 gets the number of the first
  // car of bubble 1. A car is therefore named by bubble and id together.
  ASSERT_EQ(same_number, first);
  vehicles.vehicles.insert(vehicles.vehicles.begin(), {"b", {}, {}, 2, same_number, 3, false});
  // The world moved both cars into bubble 2 under new ids.
  traffic_of(world, 2).next_car_id = 100;
  // The counter starts at 100 so that the new ids differ from the old ones, and an id that was not
  // rewritten shows up.
  const CarId first_now = standing_car(world, 2, {0, 0, 30});
  const CarId second_now = standing_car(world, 2, {0, 0, 60});
  traffic::remove_car(traffic_of(world, 1), first);
  traffic::remove_car(traffic_of(world, 1), second);
  multisim::WorldStepOutcome step;
  step.hand_overs.push_back({{{first.value, first_now.value}, {second.value, second_now.value}}, {}, 1, 2});
  const ModVehicle stayer = vehicles.vehicles[0];
  update_mod_vehicles(world, vehicles, step);
  ASSERT_EQ(vehicles.vehicles.size(), 3u);
  EXPECT_EQ(vehicles.vehicles[0], stayer);
  EXPECT_EQ(vehicles.vehicles[1].bubble, 2u);
  EXPECT_EQ(vehicles.vehicles[1].car, first_now);
  EXPECT_EQ(vehicles.vehicles[2].bubble, 2u);
  EXPECT_EQ(vehicles.vehicles[2].car, second_now);
  // A reservation belongs to one traffic and one id, so for a vehicle spawned with keep it has to
  // be made again in the new bubble.
  EXPECT_TRUE(traffic_of(world, 2).reserved_ids.contains(first_now));  // asked to be kept
  EXPECT_FALSE(traffic_of(world, 2).reserved_ids.contains(second_now));
  // The old cars are gone from bubble 1, so checking for lost cars before applying the hand-overs
  // would have reported both vehicles as gone.
  EXPECT_TRUE(vehicles.events.empty());
}

TEST(UpdateModVehicles, AVehicleWhoseCarIsGoneIsReportedOnceAndDropped) {
  multisim::MultisimWorld& world = two_bubbles();
  ModVehicles vehicles;
  spawn(world, vehicles, "a", 1, {0, 0, 30});
  spawn(world, vehicles, "a", 2, {0, 0, 60});
  spawn(world, vehicles, "b", 3, {0, 0, 90});
  spawn(world, vehicles, "b", 4, {0, 0, -30}, false, {}, "van01");  // never loaded: stays queued
  vehicles.vehicles.push_back({"c", {}, {}, 9, CarId{1}, 5, false});  // its bubble is gone
  world.bubble_map[3];                                                // a bubble without traffic
  vehicles.vehicles.push_back({"c", {}, {}, 3, CarId{1}, 6, false});
  traffic::remove_car(traffic_of(world, 1), vehicles.vehicles[1].car);  // despawned by the traffic
  const ModVehicle first = vehicles.vehicles[0], third = vehicles.vehicles[2], queued = vehicles.vehicles[3];
  update_mod_vehicles(world, vehicles, {});
  EXPECT_EQ(vehicles.vehicles, (std::vector<ModVehicle>{first, third, queued}));
  // Events come in list order, for a car removed from its traffic, a bubble that is gone and a
  // bubble without traffic. The van is not among them, because its request in the spawn queue
  // still holds its car id.
  EXPECT_EQ(vehicles.events, (std::vector<VehicleEvent>{{"a", vehicle_gone, 2}, {"c", vehicle_gone, 5},
                                                        {"c", vehicle_gone, 6}}));
  update_mod_vehicles(world, vehicles, {});
  // The dropped vehicles have left the list, so a second pass finds nothing new; the earlier
  // events stay, as the upkeep does not clear them.
  EXPECT_EQ(vehicles.events.size(), 3u);
  // The queued request is dropped by the traffic: gone too.
  traffic_of(world, 1).spawn_queue.clear();
  update_mod_vehicles(world, vehicles, {});
  EXPECT_EQ(vehicles.events.back(), (VehicleEvent{"b", vehicle_gone, 4}));
  EXPECT_EQ(vehicles.vehicles.size(), 2u);
}

// A parked car counts while its bubble holds it on the road or waiting in its spawn queue; the same
// id in another bubble, or in none, is not held. A car removed first leaves the traffic's cars out
// of id order, as the upkeep must not rely on.
TEST(UpdateModVehicles, AParkedCarWaitingInTheSpawnQueueStaysAndOnlyItsOwnBubbleHoldsIt) {
  multisim::MultisimWorld& world = two_bubbles();
  ModVehicles vehicles;
  const CarId removed = standing_car(world, 1, {0, 0, 120});
  const CarId standing = standing_car(world, 1, {0, 0, 30});
  standing_car(world, 1, {0, 0, 90});
  traffic::remove_car(traffic_of(world, 1), removed);  // the last car takes its place
  // Ids rise with each spawn, so the cars stood in the order first, second, third; removing the
  // first leaves third, second, and a binary search by id would go wrong.
  ASSERT_GT(traffic_of(world, 1).cars.front().id.value, traffic_of(world, 1).cars.back().id.value);
  traffic::CarSpawnRequest request;
  request.model = "notloadedcar";
  request.position = {0, 0, 60};
  const CarId waiting = traffic::queue_and_spawn(traffic_of(world, 1), std::move(request));
  ASSERT_NE(waiting.value, 0u);
  ASSERT_FALSE(traffic::find_car(traffic_of(world, 1), waiting)) << "waits in the queue";
  const CarId nowhere{waiting.value + 100};
  // Mod, bubble, car. The second and fourth entries name cars that bubble 1 holds but bubble 2
  // does not, and the fifth an id that no car or request has; only the first and third may stay.
  vehicles.parked = {{"a", 1, waiting}, {"a", 2, waiting}, {"a", 1, standing}, {"b", 2, standing}, {"b", 1, nowhere}};
  update_mod_vehicles(world, vehicles, {});
  EXPECT_EQ(vehicles.parked, (std::deque<ModParkedCar>{{"a", 1, waiting}, {"a", 1, standing}}));
}

TEST(UpdateModVehicles, AParkedCarFollowsItsCarIntoAnotherBubbleAndIsDroppedWhenGone) {
  multisim::MultisimWorld& world = two_bubbles();
  ModVehicles vehicles;
  const CarId moved = standing_car(world, 1, {0, 0, 30});
  const CarId despawned = standing_car(world, 1, {0, 0, 60});
  const CarId stays = standing_car(world, 1, {0, 0, 90});
  vehicles.parked = {{"a", 1, moved}, {"a", 1, despawned}, {"b", 1, stays}};
  traffic_of(world, 2).next_car_id = 100;
  const CarId moved_now = standing_car(world, 2, {0, 0, 30});
  traffic::remove_car(traffic_of(world, 1), moved);
  traffic::remove_car(traffic_of(world, 1), despawned);
  multisim::WorldStepOutcome step;
  // Only the moved car is listed; the despawned one is missing from bubble 1 without a successor,
  // which is how the two are told apart.
  step.hand_overs.push_back({{{moved.value, moved_now.value}}, {}, 1, 2});
  update_mod_vehicles(world, vehicles, step);
  EXPECT_EQ(vehicles.parked, (std::deque<ModParkedCar>{{"a", 2, moved_now}, {"b", 1, stays}}));
  // A lost parked car is dropped silently, unlike a lost vehicle, which leaves a vehicle_gone
  // event.
  EXPECT_TRUE(vehicles.events.empty());
}

struct ArrivalCase {
  const char* name;
  float to_go;  // metres left on the route
  float speed;
  // False takes the drive-to order away from the car, so standing at the route's end is no
  // arrival.
  bool drive_to = true;
  bool arrived;
};

TEST(UpdateModVehicles, ADriveToArrivesStandingWithinTheCarsLongerEndPlusTwoMetres) {
  // By the rule in the test's name, 0.5 m is close enough on the two metres alone, whatever the
  // car's length. The speed limit is strict: 0.29 m/s counts as standing, 0.3 does not.
  for (const ArrivalCase& c : {
           ArrivalCase{"standing at the end", 0.5f, 0, true, true},
           ArrivalCase{"slower than 0.3 m/s", 0.5f, 0.29f, true, true},
           ArrivalCase{"at 0.3 m/s", 0.5f, 0.3f, true, false},
           ArrivalCase{"standing short of the end", 30, 0, true, false},
           ArrivalCase{"no longer driving there", 0.5f, 0, false, false},
       }) {
    SCOPED_TRACE(c.name);
    multisim::MultisimWorld& world = two_bubbles();
    ModVehicles vehicles;
    spawn(world, vehicles, "a", 1, {0, 0, 50}, false, Vec3{0, 0, -50}, "taxi01");
    ASSERT_TRUE(vehicles.vehicles[0].target);
    traffic::TrafficState& state = traffic_of(world, 1);
    traffic::TrafficCar& car = state.cars[*traffic::find_car(state, vehicles.vehicles[0].car)];
    // With a single segment in the route, what is left to drive is that segment's length minus s;
    // further segments would add to it.
    ASSERT_EQ(car.route.size(), 1u);
    // A stop set on the segment would count in place of its end, so it is cleared before to_go is
    // measured from the end.
    car.stop_at.reset();
    car.s = traffic::segment_length(*state.road_graph, car.route[0]) - c.to_go;
    car.v = c.speed;
    if (!c.drive_to) car.order = traffic::order::None{};
    update_mod_vehicles(world, vehicles, {});
    ASSERT_EQ(vehicles.vehicles.size(), 1u);
    // An arrival clears the target but leaves the vehicle in the list.
    EXPECT_EQ(vehicles.vehicles[0].target.has_value(), !c.arrived);
    const std::vector<VehicleEvent> expected =
        c.arrived ? std::vector<VehicleEvent>{{"a", vehicle_arrived, 1}} : std::vector<VehicleEvent>{};
    EXPECT_EQ(vehicles.events, expected);
    // An arrival is reported once.
    update_mod_vehicles(world, vehicles, {});
    EXPECT_EQ(vehicles.events.size(), c.arrived ? 1u : 0u);
  }
}

TEST(UpdateModVehicles, ThePlaceOfTheStopOnTheLastSegmentCounts) {
  multisim::MultisimWorld& world = two_bubbles();
  ModVehicles vehicles;
  spawn(world, vehicles, "a", 1, {0, 0, 50}, false, Vec3{0, 0, -50}, "taxi01");
  traffic::TrafficState& state = traffic_of(world, 1);
  traffic::TrafficCar& car = state.cars[*traffic::find_car(state, vehicles.vehicles[0].car)];
  const float length = traffic::segment_length(*state.road_graph, car.route[0]);
  car.v = 0;
  // Half the segment still lies ahead, so measured to the segment's end the car would be short of
  // its goal; only the stop one metre on makes this an arrival.
  car.s = length / 2;
  car.stop_at = length / 2 + 1;  // one metre to go
  update_mod_vehicles(world, vehicles, {});
  EXPECT_FALSE(vehicles.vehicles[0].target);
  EXPECT_EQ(vehicles.events, (std::vector<VehicleEvent>{{"a", vehicle_arrived, 1}}));
}

}  // namespace
}  // namespace brenvik::net::server::test
