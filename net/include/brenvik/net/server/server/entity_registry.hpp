#pragma once
// The entities that server mods and game clients place in the shared city: people, props,
// markers, glTF models and weapon pickups, each under its owner's handle. Every command passes
// the argument check and the online rules (which of a mod's offline powers are shared online)
// in `apply_entity_command`; a refusal is one line of text and changes nothing. Person entities
// get a real pedestrian in the bubble of the nearest player (`sync_entity_peds`, once a tick).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/net/protocol/entity_command.hpp"
#include "brenvik/net/server/models/model_registry.hpp"
#include "brenvik/net/server/models/model_state.hpp"

namespace brenvik::multisim {
struct MultisimWorld;
}

namespace brenvik::net::server {

using protocol::EntityCommand;
using EntityDef = protocol::NetEntity;

namespace entity_owner {
struct Client {
  std::uint32_t player = 0;
  auto operator<=>(const Client&) const = default;
};
struct Mod {
  std::string name;
  auto operator<=>(const Mod&) const = default;
};
}  // namespace entity_owner
using EntityOwner = std::variant<entity_owner::Client, entity_owner::Mod>;

struct PedLink {
  std::uint32_t bubble = 0;
  std::uint32_t ped = 0;
};

struct PlacedEntity {
  EntityDef def;
  EntityOwner owner;
  std::optional<ModelState> model;  // for Model entities only
  std::optional<std::string> tag;
  std::optional<PedLink> ped;
  std::uint32_t handle = 0;
};

struct SpeechLine {
  std::string text;
  std::uint32_t entity = 0;
  float seconds = 0;
};

// A mod's model reached the end of its path.
struct Arrival {
  std::string mod;
  std::uint32_t handle = 0;
  std::uint8_t blocked = 0;
};

inline constexpr std::size_t max_entities_per_owner = 256;
// Of a server mod's entities, the pedestrians it asks for.
inline constexpr std::size_t max_mod_pedestrians = 64;
inline constexpr std::size_t max_tag_bytes = 64;

struct EntityRegistry {
  std::vector<SpeechLine> speech;  // taken whole by the server step
  std::map<std::pair<EntityOwner, std::uint32_t>, std::uint32_t> keys;  // (owner, handle) -> id
  ModelRegistry models;
  std::map<std::uint32_t, PlacedEntity> entities;
  std::uint32_t next_entity_id = 0;  // the last id given out
  std::uint32_t next_model_id = 0;
  std::vector<Arrival> arrival_events;  // taken whole by the server mods' dispatch
  // The last registry pass put models into the bubbles: the next one takes them out even when no
  // model entity is left.
  bool models_in_bubbles = false;
};

// The pedestrians' own rule for the model of a person a mod spawns (a cast file "cast/{name}.bnt",
// as the pedestrian simulation takes it): none, or the refusal. Checked at the mod's call and
// again when applied, so that no person waits for ever for a pedestrian that never comes.
std::optional<std::string> person_model_refusal(const protocol::NetEntity& entity);

// None when the command passed and was carried out, else the refusal.
std::optional<std::string> apply_entity_command(EntityRegistry& registry, EntityOwner owner, EntityCommand command,
                                                multisim::MultisimWorld& world);

// Removes the entity, its key and its pedestrian; nothing for an unknown id.
void remove_entity(EntityRegistry& registry, std::uint32_t id, multisim::MultisimWorld& world);
// Removes every entity of the owner, in ascending id order.
void remove_owner_entities(EntityRegistry& registry, const EntityOwner& owner, multisim::MultisimWorld& world);

struct TakenPickup {
  EntityOwner owner;
  std::uint32_t handle = 0;
};
// A pickup is removed and its owner and handle given back; anything else changes nothing.
std::optional<TakenPickup> take_pickup(EntityRegistry& registry, std::uint32_t id, multisim::MultisimWorld& world);

// Sets (or with none clears) the tag of the mod's entity; else the refusal.
std::optional<std::string> tag_entity(EntityRegistry& registry, const std::string& mod, std::uint32_t handle,
                                      std::optional<std::string> tag);

std::uint64_t count_entities(const std::map<std::uint32_t, PlacedEntity>& entities, const EntityOwner& owner);

// Gives each person entity a pedestrian in the bubble of the nearest player within the bubble
// radius (ties to the lower player id), follows the pedestrians it has, and removes those with
// no player near.
void sync_entity_peds(EntityRegistry& registry, multisim::MultisimWorld& world);

}  // namespace brenvik::net::server
