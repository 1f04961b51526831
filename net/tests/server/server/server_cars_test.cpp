// The server's cars in the step and on a player's departure: mod vehicles kept in step with the
// world, and a car a player leaves going back to the traffic.
#include <gtest/gtest.h>

#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/net_entity.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "server/vehicles/vehicle_world.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

// The step needs no clients to notice that bubble 99 is not in the world. It drops the vehicle and
// tells the mod once; the second step finds nothing left to report.
TEST(ServerCars, AModVehicleWhoseBubbleIsGoneLeavesWithOneGoneEvent) {
  Server server = sample_server();
  // The 7 comes back in the event, which is how the mod knows which of its vehicles went.
  server.mod_vehicles->vehicles.push_back({"racing", std::nullopt, std::nullopt, 99, CarId{3}, 7, true});
  server_step(server);
  EXPECT_TRUE(server.mod_vehicles->vehicles.empty());
  EXPECT_EQ(server.mod_vehicles->events, (std::vector<VehicleEvent>{{"racing", vehicle_gone, 7}}));
  server_step(server);
  EXPECT_EQ(server.mod_vehicles->events.size(), 1u);
}

// The last field is the expected outcome, the three before it are the conditions that decide it.
struct ReturnCase {
  const char* label;
  bool halted;
  std::uint8_t mode;
  bool someone_inside;
  bool returned;
};

class ReturnToTraffic : public testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnToTraffic, OnlyAnIdleAmbientCarNobodySitsInDrivesOn) {
  Server server = sample_server();
  add_bubble(server.world, 2);
  const CarId car = standing_car(server.world, 2, {5, 0, 5});
  auto& state = server.world.bubble_map.at(2).traffic->traffic;
  // A reference into the bubble's list of cars, read again after the call, so no car may be added
  // or removed in between.
  auto& traffic_car = state.cars[*game::traffic::find_car(state, car)];
  traffic_car.order =
      GetParam().halted ? game::traffic::halt_order : game::traffic::DrivingOrder{game::traffic::order::Roam{}};
  traffic_car.mode = GetParam().mode;
  // Any value but 0 would do: it makes the reset visible, and in the refused cases shows that the
  // timer was not touched.
  traffic_car.replan_timer = 4.0f;
  // The function is given the id used on the wire, not the car's own, so the car has to be entered
  // in the table first.
  TablePass pass = begin_table_pass(*server.table, {});
  NetEntity record;
  record.key = car_key(2, car.value);
  record.model = intern_entity_name(*server.table, "hatch01");
  const std::uint32_t wire_id = add_entity(pass, std::move(record)).id;
  finish_table_pass(pass, 1);
  if (GetParam().someone_inside) {
    ClientRecord driver;
    // Somebody sits in the car when a client's record names its wire id; no connection is needed
    // for that.
    driver.in_car = wire_id;
    server.clients.emplace(1, std::move(driver));
  }
  return_car_to_traffic(server, wire_id);
  // A returned car loses its halt order and has its timer set to 0.
  const bool now_free = std::holds_alternative<game::traffic::order::None>(traffic_car.order);
  EXPECT_EQ(now_free, GetParam().returned);
  EXPECT_EQ(traffic_car.replan_timer, GetParam().returned ? 0.0f : 4.0f);
  // An id the table does not know changes nothing.
  return_car_to_traffic(server, wire_id + 100);
}

// The first row meets all the conditions; each of the others differs from it in just one, so a
// refusal points to that condition.
INSTANTIATE_TEST_SUITE_P(Cars, ReturnToTraffic,
                         testing::Values(ReturnCase{"idle_ambient", true, game::traffic::mode_ambient, false, true},
                                         ReturnCase{"someone_inside", true, game::traffic::mode_ambient, true, false},
                                         ReturnCase{"placed", true, game::traffic::mode_placed, false, false},
                                         ReturnCase{"driving", false, game::traffic::mode_ambient, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brenvik::net::server::test
