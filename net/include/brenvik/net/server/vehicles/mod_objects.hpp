#pragma once
// Everything a server mod has in the shared world: its placed entities and its vehicles, as the
// mod reads them and as the server forgets them when the mod stops.

#include <string_view>
#include <vector>

#include "brenvik/net/server/vehicles/mod_vehicles.hpp"

namespace brenvik::net::server {

struct EntityRegistry;

// One record per entity of the mod, in ascending entity id: its handle, its pose, and for a
// model the speed of its last path step (0 for anything else).
std::vector<VehicleInfo> mod_entities_info(const EntityRegistry& registry, std::string_view mod);

// The mod stopped: every entity it owns leaves the registry and the world, then its vehicles
// are forgotten and their cars handed back to the traffic.
void forget_mod_objects(EntityRegistry& registry, ModVehicles& vehicles, multisim::MultisimWorld& world,
                        std::string_view mod);

}  // namespace brenvik::net::server
