#pragma once
// What the vehicle operations look up in the world: a bubble's traffic, a mod's vehicle.

#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::net::server {

// The traffic of the bubble, or none when the bubble is gone or has no traffic yet.
inline game::traffic::TrafficState* bubble_traffic(multisim::MultisimWorld& world, std::uint32_t bubble_id) {
  multisim::Bubble* bubble = multisim::bubble_by_id(world, bubble_id);
  return bubble && bubble->traffic ? &bubble->traffic->traffic : nullptr;
}

inline ModVehicle* find_mod_vehicle(ModVehicles& vehicles, std::string_view mod, std::uint32_t id) {
  for (ModVehicle& v : vehicles.vehicles)
    if (v.id == id && v.mod == mod) return &v;
  return nullptr;
}

}  // namespace brenvik::net::server
