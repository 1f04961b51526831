// What a mod does with its vehicles on the sample city: drive-to orders, tags, the list it
// reads, and removal of one vehicle or all of a mod's.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "vehicle_world.hpp"

namespace brenvik::net::server {
namespace {

namespace traffic = game::traffic;
using test::add_bubble;
using test::car_of;
using test::stand;
using test::traffic_of;
using test::vehicle_world;

// Player 1 in bubble 1 at `origin`, standing at the city's centre of that frame.
multisim::MultisimWorld& one_bubble(multisim::FrameOrigin origin = {}) {
  multisim::MultisimWorld& world = vehicle_world();
  add_bubble(world, 1, origin);
  stand(world, 1, {float(origin.x), 0, float(origin.z)}, 1);
  return world;
}

// Spawns a parked saloon at (x, 0, z) of the frame at `origin`.
void park(multisim::MultisimWorld& world, ModVehicles& vehicles, std::string_view mod, std::uint32_t id, float x,
          float z, multisim::FrameOrigin origin = {}) {
  // World position is origin plus offset: with the origin at (2048, -2048), x = 0 and z = 50 give
  // (2048, 0, -1998). A fatal assertion ends only this helper, not the calling test.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, mod, id, "saloon01", {origin.x + x, 0, origin.z + z}, 0, {},
                                      false),
            std::nullopt);
}

TEST(DriveVehicleTo, GivesTheCarADriveToOrderInItsBubblesFrame) {
  const multisim::FrameOrigin origin{2048, -2048};
  multisim::MultisimWorld& world = one_bubble(origin);
  ModVehicles vehicles;
  park(world, vehicles, "racer", 1, 0, 50, origin);
  // Mod and id are looked up together: racer has no id 2, and id 1 belongs to racer, so another
  // mod gets the same answer as for a missing one.
  EXPECT_EQ(drive_vehicle_to(world, vehicles, "racer", 2, {0, 0, 0}), "no such vehicle");
  EXPECT_EQ(drive_vehicle_to(world, vehicles, "other", 1, {0, 0, 0}), "no such vehicle");
  EXPECT_EQ(drive_vehicle_to(world, vehicles, "racer", 1, {2148, 0, -2148}), std::nullopt);
  EXPECT_EQ(vehicles.vehicles[0].target, (Vec3{2148, 0, -2148}));
  // The vehicle keeps the target in world metres while the car's order is in frame metres: 2148 -
  // 2048 = 100 and -2148 + 2048 = -100.
  EXPECT_EQ(car_of(world, vehicles.vehicles[0])->order, traffic::DrivingOrder(traffic::order::DriveTo{100, 0, -100}));
  // A target that is not finite changes nothing, whoever checked it before.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Here only the height is not finite, so a check of x and z alone would let it through.
  EXPECT_EQ(drive_vehicle_to(world, vehicles, "racer", 1, {0, nan, 0}), "not a place");
  EXPECT_EQ(drive_vehicle_to(world, vehicles, "racer", 1, {std::numeric_limits<float>::infinity(), 0, 0}), "not a place");
  EXPECT_EQ(vehicles.vehicles[0].target, (Vec3{2148, 0, -2148}));
  EXPECT_EQ(car_of(world, vehicles.vehicles[0])->order, traffic::DrivingOrder(traffic::order::DriveTo{100, 0, -100}));
  // Its bubble lost its traffic: the vehicle cannot be reached, nothing changes.
  world.bubble_map.at(1).traffic.reset();
  EXPECT_EQ(drive_vehicle_to(world, vehicles, "racer", 1, {0, 0, 0}), "no such vehicle");
  // Only the vehicle's own target can be compared now; car_of() goes through the bubble's traffic,
  // which was just reset.
  EXPECT_EQ(vehicles.vehicles[0].target, (Vec3{2148, 0, -2148}));
}

// A tag without a value asks for clearing, which differs from an empty string; expected has no
// value when the tag is taken.
struct TagCase {
  const char* name;
  std::optional<std::string> tag;
  VehicleRefusal expected;
};

TEST(TagVehicle, OneTo64BytesWithoutControlCharactersOrNoneToClear) {
  const std::string refused = "a tag of 1 to 64 bytes, no control characters";
  // Control characters are judged as decoded characters, not as bytes: c3 bc is one letter and
  // passes, c2 85 is just as well formed but is a control character, and ff cannot occur in UTF-8
  // at all. The lengths of 64 and 65 bytes sit on either side of the limit.
  const TagCase cases[] = {
      {"a short tag", "leader", std::nullopt},
      {"64 bytes", std::string(64, 't'), std::nullopt},
      {"non-ASCII letters", "f\xc3\xbchrer", std::nullopt},
      {"65 bytes", std::string(65, 't'), refused},
      {"an empty tag", "", refused},
      {"a tab", "a\tb", refused},
      {"DEL", "a\x7f", refused},
      {"U+0085", "a\xc2\x85", refused},
      {"bytes that are not UTF-8", "a\xff", refused},
      {"none clears it", std::nullopt, std::nullopt},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModVehicles vehicles;
    // A new list for each case, because an accepted tag replaces the old one. The vehicle has id 3
    // and drives car 5 of bubble 1.
    vehicles.vehicles.push_back({"racer", "old", {}, 1, CarId{5}, 3, false});
    EXPECT_EQ(tag_vehicle(vehicles, "racer", 3, c.tag), c.expected);
    EXPECT_EQ(vehicles.vehicles[0].tag, c.expected ? std::optional<std::string>("old") : c.tag);
    // The tag is checked first; then the vehicle must be the mod's.
    EXPECT_EQ(tag_vehicle(vehicles, "other", 3, c.tag), c.expected ? c.expected : "no such vehicle");
  }
}

TEST(RemoveModVehicle, AnUnknownIdDoesNothingAndReportsNothing) {
  multisim::MultisimWorld& world = one_bubble();
  ModVehicles vehicles;
  park(world, vehicles, "racer", 1, 0, 30);
  park(world, vehicles, "racer", 2, 0, 60);
  park(world, vehicles, "racer", 3, 0, 90);
  const std::vector<ModVehicle> before = vehicles.vehicles;
  remove_mod_vehicle(world, vehicles, "racer", 9);
  remove_mod_vehicle(world, vehicles, "other", 1);
  EXPECT_EQ(vehicles.vehicles, before);
  EXPECT_TRUE(vehicles.events.empty());
  remove_mod_vehicle(world, vehicles, "racer", 2);
  EXPECT_EQ(vehicles.vehicles, (std::vector<ModVehicle>{before[0], before[2]}));
  EXPECT_TRUE(vehicles.events.empty());
  // Its car stays in the traffic, handed back to it.
  const auto index = traffic::find_car(traffic_of(world, 1), before[1].car);
  ASSERT_TRUE(index);
  // kept is 1 while a vehicle holds its car, even one spawned without asking to be kept; 0 leaves
  // the car to the traffic.
  EXPECT_EQ(traffic_of(world, 1).cars[*index].kept, 0);
}

TEST(RemoveModVehicles, TheModsCarsGoBackToTheTrafficTheOthersKeepTheirOrder) {
  multisim::MultisimWorld& world = one_bubble();
  ModVehicles vehicles;
  // The two mods alternate in the list and both use the ids 1 and 2, so removal has to go by mod
  // and close two separate gaps. This vehicle asks to be kept, which is what reserves its car id.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, "a", 1, "hatch01", {0, 0, 30}, 0, {}, true), std::nullopt);
  park(world, vehicles, "b", 1, 0, 60);
  park(world, vehicles, "a", 2, 0, 90);
  park(world, vehicles, "b", 2, 0, -30);
  const std::vector<ModVehicle> before = vehicles.vehicles;
  remove_mod_vehicles(world, vehicles, "a");
  EXPECT_EQ(vehicles.vehicles, (std::vector<ModVehicle>{before[1], before[3]}));
  EXPECT_TRUE(vehicles.events.empty());
  traffic::TrafficState& state = traffic_of(world, 1);
  EXPECT_EQ(state.cars.size(), 4u);
  for (const ModVehicle& gone : {before[0], before[2]}) EXPECT_EQ(state.cars[*traffic::find_car(state, gone.car)].kept, 0);
  EXPECT_FALSE(state.reserved_ids.contains(before[0].car));
  EXPECT_EQ(state.cars[*traffic::find_car(state, before[1].car)].kept, 1);
}

TEST(ModVehiclesInfo, TheModsFoundCarsInListOrderInWorldMetres) {
  const multisim::FrameOrigin origin{-4096, 2048};
  multisim::MultisimWorld& world = one_bubble(origin);
  add_bubble(world, 2);
  ModVehicles vehicles;
  // Id 5 is spawned before id 4, with another mod's vehicle between them, so list order differs
  // from id order and the filter by mod has something to leave out.
  park(world, vehicles, "racer", 5, 0, -40, origin);
  park(world, vehicles, "other", 1, 0, -60, origin);
  // Driving along the street x = 0 of the frame at 8 m/s.
  ASSERT_EQ(spawn_vehicle_near_player(world, vehicles, "racer", 4, "taxi01", {-4096, 0, 2098}, 0,
                                      Vec3{-4096, 0, 1948}, false),
            std::nullopt);
  traffic::TrafficState& state = traffic_of(world, 1);
  traffic::TrafficCar& driving = state.cars[*traffic::find_car(state, vehicles.vehicles[2].car)];
  driving.v = 8;
  const auto pose = traffic::car_pose(driving);
  // One in a bubble that is gone, one whose car is gone, one of a bubble without traffic.
  vehicles.vehicles.push_back({"racer", {}, {}, 9, CarId{1}, 6, false});
  vehicles.vehicles.push_back({"racer", {}, {}, 1, CarId{999}, 7, false});
  // Indexing the map creates bubble 3 without a traffic, so for the vehicle added next the bubble
  // is found but there are no cars to search.
  world.bubble_map[3].origin_x = 0;
  vehicles.vehicles.push_back({"racer", {}, {}, 3, CarId{1}, 8, false});
  const auto info = mod_vehicles_info(world, vehicles, "racer");
  // Racer has five entries in the list, but three have no car that can be found; they are left out
  // rather than reported with a made-up place.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].handle, 5u);
  EXPECT_NEAR(info[0].position.x, -4096, 1e-3);
  EXPECT_NEAR(info[0].position.z, 2008, 1e-3);
  EXPECT_NEAR(info[0].yaw, 0, 1e-6);
  EXPECT_EQ(info[0].speed, 0);
  EXPECT_EQ(info[1].handle, 4u);
  EXPECT_EQ(info[1].position, (Vec3{float(double(pose.position.x) - 4096), pose.position.y,
                                    float(double(pose.position.z) + 2048)}));
  // Yaw counts from +z towards +x: a forward of (0, 1) gives 0, as for the parked car, and (1, 0)
  // gives a quarter turn.
  EXPECT_FLOAT_EQ(info[1].yaw, std::atan2(pose.forward.x, pose.forward.z));
  EXPECT_FLOAT_EQ(info[1].speed, 8);
  EXPECT_TRUE(mod_vehicles_info(world, vehicles, "nobody").empty());
}

}  // namespace
}  // namespace brenvik::net::server
