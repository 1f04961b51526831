/*
 * Lists the registry entities a mod owns and clears away what it has in the world, both entities
 * and vehicles.
 */
#include "brenvik/net/server/vehicles/mod_objects.hpp"

#include <string>
#include <variant>

#include "brenvik/net/server/server/entity_registry.hpp"

namespace brenvik::net::server {

std::vector<VehicleInfo> mod_entities_info(const EntityRegistry& registry, std::string_view mod) {
  std::vector<VehicleInfo> out;
  for (const auto& [id, entity] : registry.entities) {
    const auto* owner = std::get_if<entity_owner::Mod>(&entity.owner);
    if (!owner || owner->name != mod) continue;
    const protocol::Metres3& at = entity.def.position;
    // An entity without a model is reported with speed 0.
    out.push_back({entity.handle, {at[0], at[1], at[2]}, entity.def.yaw, entity.model ? entity.model->current_speed : 0});
  }
  return out;
}

// Entities and vehicles are kept in separate stores, so forgetting a mod takes both calls.
void forget_mod_objects(EntityRegistry& registry, ModVehicles& vehicles, multisim::MultisimWorld& world,
                        std::string_view mod) {
  remove_owner_entities(registry, entity_owner::Mod{std::string(mod)}, world);
  remove_mod_vehicles(world, vehicles, mod);
}

}  // namespace brenvik::net::server
