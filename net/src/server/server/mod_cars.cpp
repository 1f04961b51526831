// The bound on a server mod's cars: its parked cars, oldest first, make room for new ones.
#include "brenvik/net/server/server/mod_cars.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "brenvik/game/traffic/drive_cars/drive_cars.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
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

// The mod's parked cars in the order they were placed: its oldest is the first.
auto of_mod(std::string_view mod) {
  return [mod](const ModParkedCar& c) { return c.mod == mod; };
}

// The mod's oldest parked car leaves the world (a ridden one only leaves the count); false when
// the mod has no parked car.
bool remove_oldest_parked_car(Server& server, std::string_view mod) {
  auto& parked = server.mod_vehicles->parked;
  const auto oldest = std::find_if(parked.begin(), parked.end(), of_mod(mod));
  if (oldest == parked.end()) return false;
  const std::uint32_t bubble_id = oldest->bubble;
  const game::CarId car = oldest->car;
  parked.erase(oldest);
  if (car_ridden(server, bubble_id, car)) return true;
  if (multisim::Bubble* bubble = multisim::bubble_by_id(server.world, bubble_id); bubble && bubble->traffic)
    game::traffic::remove_car(bubble->traffic->traffic, car);
  return true;
}

ParkedRest rest_of(const game::traffic::TrafficCar& car) {
  const game::traffic::CarPose pose = game::traffic::car_pose(car);
  return {pose.position, pose.velocity, pose.forward};
}

// Whether the parked car stands untouched as it came to rest after it was placed: a body, not
// held or damaged, at its recorded rest; or, before its rest is recorded, settled when it was
// placed, never woken since and still now. Settling gives a new car more still steps at once than
// steps have passed since; a car woken by a push or contact counts its still steps again from
// none at its next step, and one stepped onto its springs counts one a step. A push since the
// last step has not been counted yet, but it gave the body speed (or, of no speed, left it where
// it rests).
bool untouched(const game::traffic::TrafficState& traffic, const ModParkedCar& parked,
               const game::traffic::TrafficCar& car, const ParkedRest& rest) {
  if (!game::traffic::is_body(car) || car.unsettled || car.held || car.reserved || car.damage != 0) return false;
  if (parked.rest) return *parked.rest == rest;
  const double steps_since = (traffic.clock - parked.placed_clock) / double(traffic.step);
  return double(car.still_steps) > steps_since + 0.5 &&
         game::traffic::body_still(*std::get<game::traffic::Body>(car.motion).state);
}

// A park that would make the mod's oldest parked car go, asking for that very car: the same
// model, place and yaw, in the same bubble, whose car stands untouched at its rest. A new car
// there would come to the same rest with the same paint, so the old one stays and becomes the
// mod's newest: the world and every client see the same, and no car is made, settled, sent and
// removed again. False (nothing changed) otherwise.
bool keep_oldest_in_place(Server& server, std::string_view mod, const ParkSpot& spot, const game::Vec3& position,
                          float yaw) {
  ModVehicles& vehicles = *server.mod_vehicles;
  auto& parked = vehicles.parked;
  const auto oldest = std::find_if(parked.begin(), parked.end(), of_mod(mod));
  if (oldest == parked.end() || oldest->model != spot.model || !(oldest->position == position) || oldest->yaw != yaw)
    return false;
  if (mod_car_count(vehicles, mod) < max_mod_vehicles) return false;
  if (multisim::player_bubble_id(server.world.grouping, spot.world_player) != oldest->bubble) return false;
  if (!(multisim::to_bubble_frame(server.world, oldest->bubble, position) == oldest->placed_at)) return false;
  multisim::Bubble* bubble = multisim::bubble_by_id(server.world, oldest->bubble);
  if (!bubble || !bubble->traffic) return false;
  const game::traffic::TrafficState& traffic = bubble->traffic->traffic;
  const auto index = game::traffic::find_car(traffic, oldest->car);
  if (!index) return false;
  const ParkedRest rest = rest_of(traffic.cars[*index]);  // the car's rest now, read once
  if (!untouched(traffic, *oldest, traffic.cars[*index], rest) || car_ridden(server, oldest->bubble, oldest->car))
    return false;
  ModParkedCar kept = std::move(*oldest);
  kept.rest = rest;
  parked.erase(oldest);
  parked.push_back(std::move(kept));
  return true;
}

// The record of the cars the mod made.
auto made_by(std::string_view mod) {
  return [mod](const ModCarsMade& m) { return m.mod == mod; };
}

const ModCarsMade* cars_made(const Server& server, std::string_view mod) {
  const auto& made = server.mod_vehicles->made;
  const auto found = std::find_if(made.begin(), made.end(), made_by(mod));
  return found == made.end() ? nullptr : &*found;
}

void count_car_made(Server& server, std::string_view mod) {
  auto& made = server.mod_vehicles->made;
  auto found = std::find_if(made.begin(), made.end(), made_by(mod));
  if (found == made.end()) found = made.insert(made.end(), {std::string(mod), {}});
  found->ticks.push_back(server.tick);
  if (found->ticks.size() > max_mod_vehicles) found->ticks.pop_front();
}

std::string made_refusal() { return fmt::format("at most {} vehicles made a second", max_mod_vehicles); }

// Whether the park asks for the place and yaw of the mod's oldest parked car, the only park that
// can keep a car rather than make one.
bool asks_for_oldest(const ModVehicles& vehicles, std::string_view mod, const game::Vec3& position, float yaw) {
  const auto oldest = std::find_if(vehicles.parked.begin(), vehicles.parked.end(), of_mod(mod));
  return oldest != vehicles.parked.end() && !oldest->model.empty() && oldest->position == position &&
         oldest->yaw == yaw;
}

// The mod's vehicle under `handle`, or none.
const ModVehicle* held_vehicle(const ModVehicles& vehicles, std::string_view mod, std::uint32_t handle) {
  const auto found = std::find_if(vehicles.vehicles.begin(), vehicles.vehicles.end(),
                                  [&](const ModVehicle& v) { return v.id == handle && v.mod == mod; });
  return found == vehicles.vehicles.end() ? nullptr : &*found;
}

bool holds_vehicle(const ModVehicles& vehicles, std::string_view mod, std::uint32_t handle) {
  return held_vehicle(vehicles, mod, handle) != nullptr;
}

// A vehicle the mod let go of, whose car its bubble's traffic still holds, stays counted among the
// mod's parked cars, behind the vehicles it let go of before and ahead of the cars it parked, so
// that the vehicles let go of are the first to go when the mod needs room, in the order they were
// let go of: the traffic removes its surplus cars only out of every player's view, and without
// this a mod spawning under one handle at fresh places in view would leave a car in the world for
// each spawn. The step's upkeep forgets the record once the traffic drops the car.
void count_let_go(Server& server, const ModVehicle& vehicle) {
  const multisim::Bubble* bubble = multisim::bubble_by_id(server.world, vehicle.bubble);
  if (!bubble || !bubble->traffic || !game::traffic::find_car(bubble->traffic->traffic, vehicle.car)) return;
  ModVehicles& vehicles = *server.mod_vehicles;
  // The mod's first car it parked (a let-go record has no model), or the end.
  const auto first_parked = std::find_if(vehicles.parked.begin(), vehicles.parked.end(), [&](const ModParkedCar& c) {
    return c.mod == vehicle.mod && !c.model.empty();
  });
  vehicles.parked.insert(first_parked, {vehicle.mod, vehicle.bubble, vehicle.car});
  while (mod_car_count(vehicles, vehicle.mod) > max_mod_vehicles && remove_oldest_parked_car(server, vehicle.mod)) {
  }
}

// Before the mod's spawn under `handle`: its oldest parked cars leave until one more car fits. A
// vehicle the mod holds under the handle is replaced by the spawn and makes its own room.
void make_room_for_mod_vehicle(Server& server, std::string_view mod, std::uint32_t handle) {
  const ModVehicles& vehicles = *server.mod_vehicles;
  // Only parked cars make room: for a mod with none (say one spawning its bound and more) nothing
  // is counted.
  if (std::none_of(vehicles.parked.begin(), vehicles.parked.end(), of_mod(mod)))
    return;
  if (holds_vehicle(vehicles, mod, handle)) return;
  while (mod_car_count(vehicles, mod) >= max_mod_vehicles && remove_oldest_parked_car(server, mod)) {
  }
}

}  // namespace

ActionError park_mod_car(Server& server, std::string_view mod, std::string_view model, const game::Vec3& position,
                         float yaw) {
  ModVehicles& vehicles = *server.mod_vehicles;
  // Past the second's cars only a park that keeps its car goes on: the rest are refused before
  // their spot is looked for, so that a flood past the bound costs little.
  const bool may_make = mod_may_make_car(server, mod);
  if (!may_make && !asks_for_oldest(vehicles, mod, position, yaw)) return made_refusal();
  auto spot = park_spot(server, model, position, yaw);
  if (!spot) return std::move(spot.error());
  if (keep_oldest_in_place(server, mod, *spot, position, yaw)) return std::nullopt;
  if (!may_make) return made_refusal();
  PlayerCarPlaced placed;
  if (auto refusal = park_car_at(server, *spot, position, yaw, &placed)) return refusal;
  count_car_made(server, mod);
  ModParkedCar record{std::string(mod), placed.bubble, placed.car};
  record.model = std::move(spot->model);
  record.position = position;
  record.yaw = yaw;
  record.placed_at = multisim::to_bubble_frame(server.world, placed.bubble, position);
  if (const multisim::Bubble* bubble = multisim::bubble_by_id(server.world, placed.bubble); bubble && bubble->traffic)
    record.placed_clock = bubble->traffic->traffic.clock;
  vehicles.parked.push_back(std::move(record));
  while (mod_car_count(vehicles, mod) > max_mod_vehicles) {
    // The new car is the newest parked one: were it the only one, its own removal makes the room.
    const bool only_new = std::count_if(vehicles.parked.begin(), vehicles.parked.end(),
                                        of_mod(mod)) == 1;
    remove_oldest_parked_car(server, mod);
    if (only_new) return fmt::format("at most {} vehicles", max_mod_vehicles);
  }
  return std::nullopt;
}

bool mod_may_make_car(const Server& server, std::string_view mod) {
  // Fewer than the bound made in the second up to the tick (the clock of the refusal lines too)
  // when fewer were ever made, or the oldest of the last bound's was made a second ago or more.
  const ModCarsMade* made = cars_made(server, mod);
  return !made || made->ticks.size() < max_mod_vehicles || server.tick - made->ticks.front() >= second_ticks;
}

ActionError spawn_mod_car(Server& server, std::string_view mod, std::uint32_t handle, std::string_view model,
                          const game::Vec3& position, float yaw, const std::optional<game::Vec3>& target, bool keep) {
  // A spawn refused for what it asks (no car model, not a place, no player within range) keeps
  // the vehicle under the handle, whatever the second's cars.
  auto place = spawn_place(server.world, model, position, yaw, target);
  if (!place) return std::move(place.error());
  if (!mod_may_make_car(server, mod)) {
    // The vehicle the spawn would replace goes first, as for any refused spawn that replaces one,
    // so that the mod learns by vehicle-gone that it holds none under the handle.
    let_go_mod_vehicle(server, mod, handle);
    return made_refusal();
  }
  const ModVehicle* const held = held_vehicle(*server.mod_vehicles, mod, handle);
  const std::optional<ModVehicle> replaced = held ? std::optional<ModVehicle>(*held) : std::nullopt;
  make_room_for_mod_vehicle(server, mod, handle);
  auto refusal = spawn_mod_vehicle(server.world, *server.mod_vehicles, place->bubble, mod, handle, place->model,
                                   position, yaw, target, keep);
  // The spawn let the replaced vehicle go first, whether it was then refused or not.
  if (replaced) count_let_go(server, *replaced);
  if (refusal) return refusal;
  count_car_made(server, mod);
  return std::nullopt;
}

void let_go_mod_vehicle(Server& server, std::string_view mod, std::uint32_t handle) {
  const ModVehicle* const held = held_vehicle(*server.mod_vehicles, mod, handle);
  if (!held) return;
  const ModVehicle vehicle = *held;
  remove_mod_vehicle(server.world, *server.mod_vehicles, mod, handle);
  count_let_go(server, vehicle);
}

}  // namespace brenvik::net::server
