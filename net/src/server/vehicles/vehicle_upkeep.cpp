#include "brenvik/net/server/vehicles/vehicle_upkeep.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "vehicle_lookup.hpp"

namespace brenvik::net::server {
namespace {

namespace traffic = game::traffic;

// The record (a ModVehicle or ModParkedCar) of the car `old_car` of bubble `from`, or none.
template <typename Records>
auto* record_of(Records& records, std::uint32_t from, std::uint32_t old_car) {
  const auto found = std::find_if(records.begin(), records.end(),
                                  [&](const auto& r) { return r.bubble == from && r.car.value == old_car; });
  return found == records.end() ? nullptr : &*found;
}

void follow_hand_overs(multisim::MultisimWorld& world, ModVehicles& vehicles,
                       const multisim::WorldStepOutcome& step) {
  for (const multisim::BubbleHandOver& hand_over : step.hand_overs)
    for (const auto& [old_car, new_car] : hand_over.car_ids) {
      if (ModParkedCar* parked = record_of(vehicles.parked, hand_over.from, old_car)) {
        parked->bubble = hand_over.to;
        parked->car = CarId{new_car};
        continue;
      }
      ModVehicle* vehicle = record_of(vehicles.vehicles, hand_over.from, old_car);
      if (!vehicle) continue;
      vehicle->bubble = hand_over.to;
      vehicle->car = CarId{new_car};
      if (!vehicle->keep) continue;
      if (traffic::TrafficState* state = bubble_traffic(world, hand_over.to)) state->reserved_ids.insert(vehicle->car);
    }
}

bool queued(const traffic::TrafficState& state, CarId car) {
  return std::any_of(state.spawn_queue.begin(), state.spawn_queue.end(),
                     [&](const traffic::CarSpawnRequest& request) { return request.car == car; });
}

// The route left to the car's stop point: its segments less what it has driven of the first and
// what lies beyond the stop on the last.
float route_to_go(const traffic::RoadGraph& graph, const traffic::TrafficCar& car) {
  float left = -car.s;
  for (const traffic::SegmentId id : car.route) left += traffic::segment_length(graph, id);
  if (car.stop_at) left -= traffic::segment_length(graph, car.route.back()) - *car.stop_at;
  return left;
}

bool arrived(const traffic::TrafficState& state, const traffic::TrafficCar& car) {
  if (!std::holds_alternative<traffic::order::DriveTo>(car.order) || car.route.empty() || !state.road_graph)
    return false;
  if (car.model >= state.models.size()) return false;
  const game::TrafficModel& model = state.models[car.model];
  const float reach = std::max(model.max_z, -model.min_z) + arrival_margin;
  const Vec3 v = traffic::car_pose(car).velocity;
  const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return route_to_go(*state.road_graph, car) < reach && speed < arrival_speed;
}

// Whether the vehicle stays; its arrival or loss queued.
bool check_mod_vehicle(multisim::MultisimWorld& world, ModVehicles& vehicles, ModVehicle& vehicle) {
  const traffic::TrafficState* state = bubble_traffic(world, vehicle.bubble);
  const auto index = state ? traffic::find_car(*state, vehicle.car) : std::nullopt;
  if (!index) {
    if (state && queued(*state, vehicle.car)) return true;
    vehicles.events.push_back({vehicle.mod, vehicle_gone, vehicle.id});
    return false;
  }
  if (vehicle.target && arrived(*state, state->cars[*index])) {
    vehicle.target.reset();
    vehicles.events.push_back({vehicle.mod, vehicle_arrived, vehicle.id});
  }
  return true;
}

}  // namespace

void reserve_mod_vehicle_cars(multisim::MultisimWorld& world, const ModVehicles& vehicles) {
  for (auto& [id, bubble] : world.bubble_map) bubble.registry_cars.clear();
  for (const ModVehicle& vehicle : vehicles.vehicles)
    if (multisim::Bubble* bubble = multisim::bubble_by_id(world, vehicle.bubble))
      bubble->registry_cars.insert(vehicle.car.value);
}

void update_mod_vehicles(multisim::MultisimWorld& world, ModVehicles& vehicles,
                         const multisim::WorldStepOutcome& step) {
  follow_hand_overs(world, vehicles, step);
  std::vector<ModVehicle> kept;
  kept.reserve(vehicles.vehicles.size());
  for (ModVehicle& vehicle : vehicles.vehicles) {
    if (check_mod_vehicle(world, vehicles, vehicle)) {
      kept.push_back(std::move(vehicle));
    } else if (traffic::TrafficState* state = bubble_traffic(world, vehicle.bubble)) {
      traffic::release_car(*state, vehicle.car);
    }
  }
  vehicles.vehicles = std::move(kept);
  // A parked car the traffic despawned no longer counts against its mod: the bubble's traffic
  // holds it neither on the road nor waiting in its spawn queue. The ids a bubble holds are sorted
  // once a pass, so that each parked car costs a search rather than a walk of its traffic.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> held_ids;  // by bubble
  const auto holds = [&](std::uint32_t bubble, CarId car) {
    auto found = std::find_if(held_ids.begin(), held_ids.end(), [&](const auto& b) { return b.first == bubble; });
    if (found == held_ids.end()) {
      std::vector<std::uint32_t> ids;
      if (const traffic::TrafficState* state = bubble_traffic(world, bubble)) {
        for (const traffic::TrafficCar& c : state->cars) ids.push_back(c.id.value);
        for (const traffic::CarSpawnRequest& request : state->spawn_queue) ids.push_back(request.car.value);
      }
      std::sort(ids.begin(), ids.end());
      found = held_ids.insert(held_ids.end(), {bubble, std::move(ids)});
    }
    return std::binary_search(found->second.begin(), found->second.end(), car.value);
  };
  std::erase_if(vehicles.parked, [&](const ModParkedCar& car) { return !holds(car.bubble, car.car); });
}

}  // namespace brenvik::net::server
