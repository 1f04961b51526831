/*
 * Gathers what the entity registry, the vehicles and the simulated world hold into flat lists,
 * then has the entity table rebuilt from them. rebuild_entity_table() is the entry point: it
 * collects placed entities, claimed peds and vehicle tags, and passes them to interest_sets() with
 * the player states and hand-overs. The gathering steps only read their sources, and of these only
 * placed_sources() needs the world, to find the live ped behind a person.
 */
#include "brenvik/net/server/replication/registry_entities.hpp"

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/net/server/models/model_motion.hpp"
#include "brenvik/net/server/server/client_record.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "server/world_vectors.hpp"

namespace brenvik::net::server {
namespace {

// Searches the bubble's peds one by one. Null means the bubble is gone, has no peds, or no longer
// holds this ped, so a stale link is harmless to look up. The pointer leads into the world's own
// list and is good only while that list stays unchanged.
const game::Ped* linked_ped(const multisim::MultisimWorld& world, const PedLink& link) {
  const auto bubble = world.bubble_map.find(link.bubble);
  if (bubble == world.bubble_map.end() || !bubble->second.peds) return nullptr;
  for (const game::Ped& ped : bubble->second.peds->peds.peds)
    if (ped.id.value == link.ped) return &ped;
  return nullptr;
}

}  // namespace

// Flattens the definition's kind into shared optional fields. A kind without a branch here, such
// as a model, adds nothing of its own; its details come from the model state below.
EntityDetails entity_details(const protocol::NetEntity& definition, const ModelState* model) {
  EntityDetails details;
  details.label = definition.label;
  details.interactions.reserve(definition.interactions.size());
  for (const protocol::Interaction& i : definition.interactions)
    details.interactions.push_back({i.id, i.prompt, protocol::centimetres_u16(i.range)});
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, protocol::entity_kind::Person>) {
          // A person has the flag set whatever its definition says, while a prop carries its own.
          details.flag = true;
        } else if constexpr (std::is_same_v<K, protocol::entity_kind::Prop>) {
          details.flag = kind.flag;
        } else if constexpr (std::is_same_v<K, protocol::entity_kind::Marker>) {
          details.marker = protocol::MarkerInfo{kind.beam ? std::uint8_t{1} : std::uint8_t{0},
                                                protocol::centimetres_u16(kind.radius), kind.color};
        } else if constexpr (std::is_same_v<K, protocol::entity_kind::Pickup>) {
          details.value = kind.value;
        }
      },
      definition.kind);
  // A null model leaves model_info unset, which differs from a model with default values.
  if (model) {
    protocol::ModelInfo info;
    info.scale = model->scale;
    info.chain = model->chain;
    // Mass is filled in only for a solid model; otherwise it keeps its default.
    if (model->solid) info.mass = model->mass;
    details.model_info = std::move(info);
  }
  return details;
}

// Makes one source per registry entity, in the registry's order, including those whose linked ped
// can't be found.
std::vector<PlacedSource> placed_sources(const EntityRegistry& registry, const multisim::MultisimWorld& world) {
  std::vector<PlacedSource> out;
  out.reserve(registry.entities.size());
  for (const auto& [id, entity] : registry.entities) {
    PlacedSource& source = out.emplace_back();
    source.entity_id = id;
    const protocol::NetEntity& def = entity.def;
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, protocol::entity_kind::Person>) {
            source.kind = protocol::EntityClass::Person;
            source.model = kind.model;
          } else if constexpr (std::is_same_v<K, protocol::entity_kind::Prop>) {
            source.kind = protocol::EntityClass::Prop;
            source.model = kind.model;
          } else if constexpr (std::is_same_v<K, protocol::entity_kind::Marker>) {
            source.kind = protocol::EntityClass::Marker;
          } else if constexpr (std::is_same_v<K, protocol::entity_kind::Model>) {
            source.kind = protocol::EntityClass::Model;
            // The running model state's name wins over the definition's, so a model changed since
            // it was defined is described by its current name.
            source.model = entity.model ? std::string_view(entity.model->model) : std::string_view(kind.model);
          } else {
            source.kind = protocol::EntityClass::Pickup;
            source.model = kind.model;
          }
        },
        def.kind);
    if (entity.tag) source.tag = *entity.tag;
    source.details = entity_details(def, entity.model ? &*entity.model : nullptr);
    source.position = {def.position[0], def.position[1], def.position[2]};
    source.yaw = def.yaw;
    // Ped state and velocity come from the live ped; if the link leads nowhere, both keep their
    // defaults. Position and yaw are still the definition's, set above.
    if (source.kind == protocol::EntityClass::Person && entity.ped) {
      if (const game::Ped* ped = linked_ped(world, *entity.ped)) {
        source.ped_state = ped_pose_code(ped->state);
        source.ped_velocity = to_glm(ped->vel);
      }
    }
    if (entity.model) {
      // The path is worked out from the same position and yaw the source carries, so the two agree
      // within a tick.
      const EntityPose pose{{def.position[0], def.position[1], def.position[2]}, def.yaw};
      for (const game::Vec3& point : model_path_points(*entity.model, pose)) source.path.push_back(to_glm(point));
      source.speed = entity.model->current_speed;
    }
  }
  return out;
}

// Lists each linked ped by bubble and ped id, without checking that it still exists in the world.
std::vector<ClaimedPed> claimed_peds(const EntityRegistry& registry) {
  std::vector<ClaimedPed> out;
  for (const auto& [id, entity] : registry.entities)
    if (entity.ped) out.push_back({entity.ped->bubble, entity.ped->ped});
  return out;
}

// Vehicles without a tag are skipped, so the result can be shorter than the vehicle list.
std::vector<VehicleTag> vehicle_tags(const ModVehicles& vehicles) {
  std::vector<VehicleTag> out;
  for (const ModVehicle& vehicle : vehicles.vehicles)
    if (vehicle.tag) out.push_back({vehicle.bubble, vehicle.car, *vehicle.tag});
  return out;
}

void rebuild_entity_table(EntityTable& table, const multisim::MultisimWorld& world, const EntityRegistry& registry,
                          const std::map<std::uint32_t, PlayerState>& player_states, const ModVehicles& vehicles,
                          std::span<const multisim::BubbleHandOver> hand_overs, std::uint32_t tick, bool pooled) {
  // These lists are named locals so that they outlive the interest_sets() call that reads them.
  const std::vector<PlacedSource> placed = placed_sources(registry, world);
  const std::vector<ClaimedPed> claimed = claimed_peds(registry);
  const std::vector<VehicleTag> tags = vehicle_tags(vehicles);
  interest_sets(table, world, {hand_overs, &player_states, placed, tags, claimed, pooled}, tick);
}

}  // namespace brenvik::net::server
