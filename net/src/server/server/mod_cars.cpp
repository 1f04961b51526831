// The bound on a server mod's cars: its parked cars, oldest first, make room for new ones.
#include "brenvik/net/server/server/mod_cars.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::net::server {
namespace {

// True when a player sits in the car: it is his ride now, and stays.
bool car_ridden(const Server& server, std::uint32_t bubble, game::CarId car) {
  if (!server.table) return false;
  for (const auto& [id, client] : server.clients) {
    if (!client.in_car) continue;
    const auto key = entity_key_of(*server.table, *client.in_car);
    if (key && key->kind == EntityKeyKind::Car && key->a == bubble && key->b == car.value) return true;
  }
  return false;
}

// The mod's oldest parked car leaves the world (a ridden one only leaves the count); false when
// the mod has no parked car.
bool remove_oldest_parked_car(Server& server, std::string_view mod) {
  auto& parked = server.mod_vehicles->parked;
  const auto oldest = std::find_if(parked.begin(), parked.end(), [&](const ModParkedCar& c) { return c.mod == mod; });
  if (oldest == parked.end()) return false;
  const ModParkedCar car = *oldest;
  parked.erase(oldest);
  if (car_ridden(server, car.bubble, car.car)) return true;
  if (multisim::Bubble* bubble = multisim::bubble_by_id(server.world, car.bubble); bubble && bubble->traffic)
    game::traffic::remove_car(bubble->traffic->traffic, car.car);
  return true;
}

bool holds_vehicle(const ModVehicles& vehicles, std::string_view mod, std::uint32_t handle) {
  return std::any_of(vehicles.vehicles.begin(), vehicles.vehicles.end(),
                     [&](const ModVehicle& v) { return v.mod == mod && v.id == handle; });
}

}  // namespace

ActionError park_mod_car(Server& server, std::string_view mod, std::string_view model, const game::Vec3& position,
                         float yaw) {
  PlayerCarPlaced placed;
  if (auto refusal = park_car(server, model, position, yaw, &placed)) return refusal;
  ModVehicles& vehicles = *server.mod_vehicles;
  vehicles.parked.push_back({std::string(mod), placed.bubble, placed.car});
  while (mod_car_count(vehicles, mod) > max_mod_vehicles) {
    // The new car is the newest parked one: were it the only one, its own removal makes the room.
    const bool only_new = std::count_if(vehicles.parked.begin(), vehicles.parked.end(),
                                        [&](const ModParkedCar& c) { return c.mod == mod; }) == 1;
    remove_oldest_parked_car(server, mod);
    if (only_new) return fmt::format("at most {} vehicles", max_mod_vehicles);
  }
  return std::nullopt;
}

bool mod_car_would_park(const Server& server, std::string_view model, const game::Vec3& position, float yaw) {
  const auto spot = park_spot(server, model, position, yaw);
  if (!spot) return false;
  const auto bubble_id = multisim::player_bubble_id(server.world.grouping, spot->world_player);
  if (!bubble_id) return false;
  const multisim::Bubble* bubble = multisim::bubble_by_id(server.world, *bubble_id);
  if (!bubble || !bubble->traffic) return false;
  const game::traffic::TrafficState& traffic = bubble->traffic->traffic;
  return traffic.model_names.contains(core::ascii_lowercase(spot->model)) && traffic.road_graph &&
         !traffic.road_graph->segments.empty();
}

bool spawn_queues_take(const Server& server, std::size_t more) {
  return std::all_of(server.world.bubble_map.begin(), server.world.bubble_map.end(), [&](const auto& entry) {
    const auto& traffic = entry.second.traffic;
    return !traffic || traffic->traffic.spawn_queue.size() + more < game::traffic::spawn_queue_limit;
  });
}

void make_room_for_mod_vehicle(Server& server, std::string_view mod, std::uint32_t handle) {
  const ModVehicles& vehicles = *server.mod_vehicles;
  if (holds_vehicle(vehicles, mod, handle)) return;
  while (mod_car_count(vehicles, mod) >= max_mod_vehicles && remove_oldest_parked_car(server, mod)) {
  }
}

}  // namespace brenvik::net::server
