#pragma once
// The entity table's inputs from the server's own records: the placed entities of the registry
// with what a client needs to show them, the pedestrians they claim, the mod vehicles' tags; and
// the whole pass over the world, the registry, the player states and the mod vehicles.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "brenvik/net/server/replication/entity_sources.hpp"
#include "brenvik/net/server/replication/world_entities.hpp"

namespace brenvik::net::protocol {
struct NetEntity;
}

namespace brenvik::net::server {

struct EntityRegistry;
struct ModelState;
struct ModVehicles;

// What a client needs to show a placed entity: its label and interactions (ranges in 16-bit
// centimetres), its marker, its flag (a person's true, a prop's its own), a model's scale, chain
// and mass (while solid), a pickup's rounds.
EntityDetails entity_details(const protocol::NetEntity& definition, const ModelState* model);

// The registry's entities in ascending id, borrowing their texts from the registry: a person's
// pedestrian's pose code and velocity when its bubble holds it, a model's remaining path points
// and current speed.
std::vector<PlacedSource> placed_sources(const EntityRegistry& registry, const multisim::MultisimWorld& world);

// The pedestrians that person entities stand in for.
std::vector<ClaimedPed> claimed_peds(const EntityRegistry& registry);

// The tags of the mod vehicles, in list order.
std::vector<VehicleTag> vehicle_tags(const ModVehicles& vehicles);

// The tick's table pass: the hand-overs, the bubbles' cars, pedestrians and officers, the players
// with a player state, the placed entities. `pooled` spreads the bubbles' records and the history
// over the frame pool; the table is the same.
void rebuild_entity_table(EntityTable& table, const multisim::MultisimWorld& world, const EntityRegistry& registry,
                          const std::map<std::uint32_t, PlayerState>& player_states, const ModVehicles& vehicles,
                          std::span<const multisim::BubbleHandOver> hand_overs, std::uint32_t tick,
                          bool pooled = false);

}  // namespace brenvik::net::server
