// Spawning mod vehicles on the sample city: the request's checks and their texts, the nearest
// player, the clearance, replacing an id, the limit per mod, parked and driving cars, kept cars,
// and the names the traffic refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "brenvik/core/log.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "vehicle_world.hpp"

namespace brenvik::net::server::test {
namespace {

// Spawns mod vehicles through spawn_vehicle_near_player and checks its answer, the mod's vehicle
// list and the traffic of the bubble together. A request passes through its checks in order: the
// model name, finite numbers, the nearest player and his bubble, and only then the mod's old
// vehicle of that id, the limit and the clearance. A refusal at an early check therefore keeps the
// old vehicle, and one at a late check has already released it. Places are given in world
// coordinates, while the traffic works in the frame of the bubble's origin.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// The log lines expected below begin with this name in brackets.
const std::string mod = "racer";

// Player 1 at the city's centre in bubble 1 at origin (0, 0), a car standing at (0, 0, 40).
multisim::MultisimWorld& centre_world() {
  multisim::MultisimWorld& world = vehicle_world();
  add_bubble(world, 1);
  stand(world, 1, {0, 0, 0}, 1);
  standing_car(world, 1, {0, 0, 40});
  return world;
}

// One request and its answer. An empty target asks for a parked car, and an empty expected value
// means that the spawn is accepted.
struct RequestCase {
  const char* name;
  std::string model;
  Vec3 at;
  float yaw = 0;
  std::optional<Vec3> target;
  VehicleRefusal expected;
};

TEST(SpawnVehicle, ChecksOfTheRequest) {
  // The limits are tried from both sides. With the car at z = 40, a spawn at 51.9 is 11.9 m away
  // and refused, while 52 is exactly 12 m away and accepted. Height counts in the distance to the
  // player, so (0, 201, 0) is too far. Refusals quote the name in lower case.
  const RequestCase cases[] = {
      {"a name in upper case is used lower-cased", "SALOON01", {0, 0, -50}, 0, {}, std::nullopt},
      {"a 33-byte name", std::string(33, 'A'), {0, 0, -50}, 0, {}, "no car model " + std::string(33, 'a')},
      {"a 32-byte name that no row has", std::string(32, 'a'), {0, 0, -50}, 0, {}, "no car model " + std::string(32, 'a')},
      {"an empty name", "", {0, 0, -50}, 0, {}, "no car model "},
      {"a name the car table lacks", "Tank", {0, 0, -50}, 0, {}, "no car model tank"},
      {"a name that leaves the folder", "../saloon01", {0, 0, -50}, 0, {}, "no car model ../saloon01"},
      {"a bad name goes before a bad place", "tank", {nan, 0, 0}, 0, {}, "no car model tank"},
      {"a NaN yaw", "saloon01", {0, 0, -50}, nan, {}, "not a place"},
      {"an infinite yaw", "saloon01", {0, 0, -50}, inf, {}, "not a place"},
      {"a NaN height", "saloon01", {0, nan, -50}, 0, {}, "not a place"},
      {"an infinite target", "saloon01", {0, 0, -50}, 0, Vec3{0, 0, -inf}, "not a place"},
      {"199 m from the player", "saloon01", {0, 0, -199}, 0, {}, std::nullopt},
      {"201 m from the player", "saloon01", {0, 0, -201}, 0, {}, "no player within 200 m"},
      {"201 m above the player", "saloon01", {0, 201, 0}, 0, {}, "no player within 200 m"},
      {"a car 11.9 m away", "saloon01", {0, 0, 51.9f}, 0, {}, "a car in the way"},
      {"a car 12.0 m away", "saloon01", {0, 0, 52}, 0, {}, std::nullopt},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up anew for each case: a car left at (0, 0, -50) by an accepted request would stand in
    // the way of the next.
    multisim::MultisimWorld& world = centre_world();
    ModVehicles vehicles;
    EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 7, c.model, c.at, c.yaw, c.target, false), c.expected);
    EXPECT_EQ(vehicles.vehicles.size(), c.expected ? 0u : 1u);
    // The standing car is always there, so a refusal leaves one car and an accepted spawn makes
    // two.
    EXPECT_EQ(traffic_of(world, 1).cars.size(), c.expected ? 1u : 2u);
    EXPECT_TRUE(vehicles.events.empty());
    // The second condition keeps the index below valid when a spawn that should be accepted was
    // refused.
    if (c.expected || vehicles.vehicles.empty()) continue;
    const ModVehicle& v = vehicles.vehicles[0];
    EXPECT_EQ(v.mod, mod);
    EXPECT_EQ(v.id, 7u);
    EXPECT_EQ(v.bubble, 1u);
    ASSERT_NE(car_of(world, v), nullptr);
    EXPECT_EQ(traffic_of(world, 1).models[car_of(world, v)->model].name, "saloon01");
  }
}

TEST(SpawnVehicle, ThePlayersAreSearchedInAscendingIdATieGoingToTheLower) {
  multisim::MultisimWorld& world = vehicle_world();
  add_bubble(world, 30);
  add_bubble(world, 70);
  stand(world, 7, {100, 0, 0}, 70);  // entered first, the same distance
  stand(world, 3, {-100, 0, 0}, 30);
  ModVehicles vehicles;
  // Both players are 100 m away. Each is in a bubble of his own, so the vehicle's bubble shows
  // which player was chosen.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 1, "saloon01", {0, 0, 0}, 0, {}, false), std::nullopt);
  ASSERT_EQ(vehicles.vehicles.size(), 1u);
  EXPECT_EQ(vehicles.vehicles[0].bubble, 30u);
  // A nearer player wins whatever his id.
  stand(world, 9, {50, 0, 0}, 70);
  // From (30, 0, 0) player 9 is 20 m away, player 7 is 70 m and player 3 is 130 m.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 2, "saloon01", {30, 0, 0}, 0, {}, false), std::nullopt);
  EXPECT_EQ(vehicles.vehicles[1].bubble, 70u);
}

TEST(SpawnVehicle, TheNearestPlayerWithoutABubbleGivesNoPlayerWithin) {
  multisim::MultisimWorld& world = vehicle_world();
  add_bubble(world, 1);
  stand(world, 1, {-150, 0, 0}, 1);
  stand(world, 2, {10, 0, 0});  // nearer, not grouped yet
  ModVehicles vehicles;
  // The nearest player is chosen before his bubble is looked up. Player 1 is within 200 m and has
  // a bubble, but the search does not fall back to him.
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 1, "saloon01", {0, 0, 0}, 0, {}, false),
            "no player within 200 m");
  // Now the lookup gives a bubble id, but no such bubble exists, which has a different refusal
  // text.
  world.grouping.previous[2] = 9;  // a bubble that is gone
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 1, "saloon01", {0, 0, 0}, 0, {}, false),
            "no traffic there yet");
  EXPECT_TRUE(vehicles.vehicles.empty());
}

TEST(SpawnVehicle, ReplacingAnIdReleasesTheOldCarEvenWhenTheNewSpawnIsRefused) {
  multisim::MultisimWorld& world = centre_world();
  ModVehicles vehicles;
  // Spawned with keep on, so that the release can be seen in the reserved ids as well as in the
  // car's kept value.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 4, "saloon01", {0, 0, -50}, 0, {}, true), std::nullopt);
  const CarId old_car = vehicles.vehicles[0].car;
  ASSERT_TRUE(traffic_of(world, 1).reserved_ids.contains(old_car));
  // The old car itself stands in the way of its replacement: it stays in the traffic, released.
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 4, "hatch01", {0, 0, -50}, 0, {}, true), "a car in the way");
  // The entry is gone although the new spawn failed: the removal is not undone.
  EXPECT_TRUE(vehicles.vehicles.empty());
  traffic::TrafficState& state = traffic_of(world, 1);
  const auto index = traffic::find_car(state, old_car);
  ASSERT_TRUE(index);
  EXPECT_EQ(state.cars[*index].kept, 0);
  EXPECT_FALSE(state.reserved_ids.contains(old_car));
  // Refused before the spawn reaches the old vehicle: it stays.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 4, "saloon01", {0, 0, -80}, 0, {}, false), std::nullopt);
  // The place is free and near the player, so the name alone causes the refusal, and that check
  // comes before the old vehicle is touched.
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 4, "tank", {0, 0, -20}, 0, {}, false), "no car model tank");
  ASSERT_EQ(vehicles.vehicles.size(), 1u);
  // A replacement that succeeds: a new car, the old one handed back to the traffic.
  const CarId second = vehicles.vehicles[0].car;
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 4, "taxi01", {0, 0, -120}, 0, {}, false), std::nullopt);
  ASSERT_EQ(vehicles.vehicles.size(), 1u);
  // A new car id shows that the old car was not reused under the new model.
  EXPECT_NE(vehicles.vehicles[0].car, second);
  EXPECT_EQ(state.cars[*traffic::find_car(state, second)].kept, 0);
}

TEST(SpawnVehicle, SixtyFourPerModTheOldOneRemovedBeforeCounting) {
  multisim::MultisimWorld& world = vehicle_world();
  add_bubble(world, 1);
  stand(world, 1, {0, 0, 0}, 1);
  ModVehicles vehicles;
  // An 8 x 8 grid of places 15 m apart around the player.
  const auto place = [](std::uint32_t i) { return Vec3{-52.5f + 15.0f * (i % 8), 0, -52.5f + 15.0f * (i / 8)}; };
  // The places run from (-52.5, -52.5) to (52.5, 52.5), at most about 74 m from the player, and 15
  // m is more than the clearance. No spawn is refused for its place, so the count alone is tested.
  for (std::uint32_t i = 0; i < 64; ++i)
    ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, i, "hatch01", place(i), 0, {}, false), std::nullopt) << i;
  // This place is free and in range. Another mod gets it right afterwards, so the refused request
  // left no car there.
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 64, "hatch01", {0, 0, 150}, 0, {}, false),
            "at most 64 vehicles");
  // Another mod has its own 64.
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, "other", 64, "hatch01", {0, 0, 150}, 0, {}, false), std::nullopt);
  // Respawning an id in use at 64: the old vehicle goes first.
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 10, "hatch01", {0, 0, 120}, 0, {}, false), std::nullopt);
  // 64 of this mod and one of the other.
  EXPECT_EQ(vehicles.vehicles.size(), 65u);
  // A replacement is added at the end of the list and does not take the old entry's position.
  EXPECT_EQ(vehicles.vehicles.back().id, 10u);
  EXPECT_EQ(vehicles.vehicles.back().mod, mod);
}

TEST(SpawnVehicle, ATargetWithoutALaneNearParksTheCarAndWarns) {
  multisim::MultisimWorld& world = vehicle_world();
  add_bubble(world, 1);
  stand(world, 1, {0, 0, 0}, 1);
  // Set before the spawn so that its debug lines reach the sink. The last line of the test sets
  // the level to info again for the tests that follow.
  core::log::set_filter(core::log::parse_filter("brenvik_net::vehicles=debug", core::log::Level::off));
  core::log::CaptureSink sink;
  ModVehicles vehicles;
  // 50 m from every street.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 2, "saloon01", {50, 0, 50}, 0.5f, Vec3{0, 0, -100}, false),
            std::nullopt);
  EXPECT_TRUE(sink.contains("[racer] vehicle 2 (saloon01): no lane within 30 m of Vec3(50.0, 0.0, 50.0), parked there"));
  ASSERT_EQ(vehicles.vehicles.size(), 1u);
  // The target is dropped along with the drive, so the vehicle is recorded as one that was parked
  // from the start.
  EXPECT_FALSE(vehicles.vehicles[0].target);
  const traffic::TrafficCar* car = car_of(world, vehicles.vehicles[0]);
  ASSERT_NE(car, nullptr);
  EXPECT_TRUE(std::holds_alternative<traffic::order::Halt>(car->order));
  EXPECT_TRUE(sink.contains("[racer] vehicle 2 (saloon01) is car " + std::to_string(car->id.value) + " of bubble 1"));
  const auto info = mod_vehicles_info(world, vehicles, mod);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].handle, 2u);
  EXPECT_NEAR(info[0].position.x, 50, 1e-3);
  EXPECT_NEAR(info[0].position.z, 50, 1e-3);
  // A parked car keeps the exact place and yaw of the request, since no lane moves or turns it.
  EXPECT_NEAR(info[0].yaw, 0.5f, 1e-5);
  EXPECT_EQ(info[0].speed, 0);
  core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
}

TEST(SpawnVehicle, ATargetWithALaneDrivesThereInTheBubblesFrame) {
  multisim::MultisimWorld& world = vehicle_world();
  add_bubble(world, 1, {2048, -2048});
  stand(world, 1, {2048, 0, -2048}, 1);
  ModVehicles vehicles;
  // On the street x = 0 of the frame.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 3, "taxi01", {2048, 0, -1998}, 0, Vec3{2148, 0, -2148}, false),
            std::nullopt);
  ASSERT_EQ(vehicles.vehicles.size(), 1u);
  // The vehicle remembers its target in world coordinates. The car's order holds the same point
  // less the bubble's origin: 2148 - 2048 = 100 and -2148 + 2048 = -100.
  EXPECT_EQ(vehicles.vehicles[0].target, (Vec3{2148, 0, -2148}));
  const traffic::TrafficCar* car = car_of(world, vehicles.vehicles[0]);
  ASSERT_NE(car, nullptr);
  EXPECT_EQ(car->order, traffic::DrivingOrder(traffic::order::DriveTo{100, 0, -100}));
  // Kept is 1 although the request passed false for keep: it is set for each mod car, while keep
  // decides whether the id is reserved.
  EXPECT_EQ(car->kept, 1);
  EXPECT_EQ(car->mode, traffic::mode_ambient);
  // Put on the lane nearest the spawn.
  ASSERT_FALSE(car->route.empty());
  const auto info = mod_vehicles_info(world, vehicles, mod);
  ASSERT_EQ(info.size(), 1u);
  // The tolerance across the street is wider because the car is moved sideways onto a lane, while
  // along the street it stays near the z asked for.
  EXPECT_NEAR(info[0].position.x, 2048, 5);
  EXPECT_NEAR(info[0].position.z, -1998, 1);
}

TEST(SpawnVehicle, AKeptCarIsReservedUntilItsVehicleGoes) {
  multisim::MultisimWorld& world = centre_world();
  ModVehicles vehicles;
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 1, "hatch01", {0, 0, -30}, 0, {}, true), std::nullopt);
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 2, "hatch01", {0, 0, -60}, 0, {}, false), std::nullopt);
  // The ids are copied because the removal below takes the first entry out of the list.
  const CarId kept = vehicles.vehicles[0].car, plain = vehicles.vehicles[1].car;
  EXPECT_TRUE(vehicles.vehicles[0].keep);
  EXPECT_TRUE(traffic_of(world, 1).reserved_ids.contains(kept));
  EXPECT_FALSE(traffic_of(world, 1).reserved_ids.contains(plain));
  remove_mod_vehicle(world, vehicles, mod, 1);
  EXPECT_FALSE(traffic_of(world, 1).reserved_ids.contains(kept));
  EXPECT_TRUE(traffic::find_car(traffic_of(world, 1), kept));  // the car drives on as traffic
}

TEST(SpawnVehicle, AModelNotLoadedYetWaitsInTheSpawnQueue) {
  multisim::MultisimWorld& world = centre_world();
  ModVehicles vehicles;
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 5, "VAN01", {0, 0, -30}, 1, {}, false), std::nullopt);
  // The vehicle is recorded at once, with a car id given out before the car exists.
  ASSERT_EQ(vehicles.vehicles.size(), 1u);
  const traffic::TrafficState& state = traffic_of(world, 1);
  EXPECT_FALSE(traffic::find_car(state, vehicles.vehicles[0].car));
  ASSERT_EQ(state.spawn_queue.size(), 1u);
  const traffic::CarSpawnRequest& request = state.spawn_queue[0];
  // The queued request carries the id that the vehicle holds, which ties the two together while
  // the car waits.
  EXPECT_EQ(request.car, vehicles.vehicles[0].car);
  EXPECT_EQ(request.model, "van01");
  EXPECT_EQ(request.heading, 1.0f);
  EXPECT_EQ(request.kept, 1);
  EXPECT_EQ(request.mode, 0);
  // A vehicle whose car is not in the traffic yet has no pose to report, so it is left out.
  EXPECT_TRUE(mod_vehicles_info(world, vehicles, mod).empty());
}

// The setup runs once the bubble and the player are in place, since it changes that bubble's
// traffic or the world's car table.
struct PlacesNothingCase {
  const char* name;
  std::function<void(multisim::MultisimWorld&)> setup;
  std::string model;
};

// A name the traffic refuses, a full spawn queue, a bubble without traffic: nothing is placed.
TEST(SpawnVehicle, WhatTheTrafficCannotTakeIsNoTrafficThereYet) {
  const PlacesNothingCase cases[] = {
      {"a car table name that begins with '-'",
       [](multisim::MultisimWorld& w) {
         // The row is added to a copy, which then replaces the world's table, so other holders of
         // the shared table do not see it.
         auto table = std::make_shared<assets::CarTable>(*w.car_table);
         // A copy of a valid row, so only its name can be refused. Being in the table, "-van"
         // passes the model check and gets as far as the traffic.
         table->push_back(table->front());
         table->back().file = "-van";
         w.car_table = std::move(table);
       },
       "-VAN"},
      {"a full spawn queue",
       [](multisim::MultisimWorld& w) {
         // The van's model is not loaded, so these requests stay queued until the limit is
         // reached. An id of 0 would mean that the queue had refused one.
         for (std::size_t i = 0; i < traffic::spawn_queue_limit; ++i) {
           traffic::CarSpawnRequest request;
           request.model = "van01";
           request.position = {0, 0, -150};
           ASSERT_NE(traffic::queue_and_spawn(traffic_of(w, 1), request).value, 0u);
         }
       },
       "saloon01"},
      {"a bubble without traffic", [](multisim::MultisimWorld& w) { w.bubble_map.at(1).traffic.reset(); }, "saloon01"},
  };
  for (const PlacesNothingCase& c : cases) {
    SCOPED_TRACE(c.name);
    multisim::MultisimWorld& world = vehicle_world();
    add_bubble(world, 1);
    stand(world, 1, {0, 0, 0}, 1);
    c.setup(world);
    const multisim::Bubble& bubble = world.bubble_map.at(1);
    // Counted after the setup, as the full queue case starts with requests that must still be
    // there afterwards.
    const std::size_t queued = bubble.traffic ? bubble.traffic->traffic.spawn_queue.size() : 0;
    ModVehicles vehicles;
    // Keep is on, so a reservation made before the refusal and not undone would show in the
    // reserved ids below.
    EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 1, c.model, {0, 0, -50}, 0, {}, true),
              "no traffic there yet");
    EXPECT_TRUE(vehicles.vehicles.empty());
    if (!bubble.traffic) continue;
    EXPECT_TRUE(bubble.traffic->traffic.cars.empty());
    EXPECT_EQ(bubble.traffic->traffic.spawn_queue.size(), queued);
    EXPECT_TRUE(bubble.traffic->traffic.reserved_ids.empty());
  }
}

// The host reports `vehicle-gone` after a failed spawn, unless the mod still has the vehicle.
TEST(SpawnVehicle, AFailedSpawnIsReportedGoneUnlessTheOldVehicleStays) {
  multisim::MultisimWorld& world = centre_world();
  ModVehicles vehicles;
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 4, "saloon01", {0, 0, -50}, 0, {}, false), std::nullopt);
  // Refused for its place before the old vehicle is reached: the mod keeps vehicle 4.
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 4, "saloon01", {0, 0, -250}, 0, {}, false),
            "no player within 200 m");
  // The mod still has vehicle 4, so the report adds no event.
  report_vehicle_gone(vehicles, mod, 4);
  EXPECT_TRUE(vehicles.events.empty());
  // Another mod's vehicle 4 does not count.
  report_vehicle_gone(vehicles, "other", 4);
  // Refused after the old vehicle went: it is gone.
  EXPECT_EQ(spawn_vehicle_near_player(world, vehicles, mod, 4, "saloon01", {0, 0, 45}, 0, {}, false), "a car in the way");
  report_vehicle_gone(vehicles, mod, 4);
  // Events stand in the order of the reports. The other mod never had a vehicle 4, and racer's was
  // released before the car at z = 40, 5 m away, caused the refusal.
  EXPECT_EQ(vehicles.events, (std::vector<VehicleEvent>{{"other", vehicle_gone, 4}, {mod, vehicle_gone, 4}}));
}

}  // namespace
}  // namespace brenvik::net::server::test
