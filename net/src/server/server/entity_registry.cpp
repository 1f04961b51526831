// The registry's removals, pickups, tags and counts.

#include "brenvik/net/server/server/entity_registry.hpp"

#include <fmt/format.h>

#include "entity_peds.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::net::server {

// Drops the entity from both maps, entities by id and keys by owner and handle, so that no key is
// left pointing at a missing id. An unknown id does nothing.
void remove_entity(EntityRegistry& registry, std::uint32_t id, multisim::MultisimWorld& world) {
  const auto found = registry.entities.find(id);
  if (found == registry.entities.end()) return;
  // Moved out before the erase destroys the record: its owner and handle are still needed for the
  // key, and its link for the pedestrian.
  PlacedEntity entity = std::move(found->second);
  registry.entities.erase(found);
  registry.keys.erase({entity.owner, entity.handle});
  if (entity.ped) remove_linked_ped(world, entity.ped->bubble, entity.ped->ped);
}

void remove_owner_entities(EntityRegistry& registry, const EntityOwner& owner, multisim::MultisimWorld& world) {
  // The ids are gathered first because remove_entity erases from the map this loop walks.
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entity] : registry.entities)
    if (entity.owner == owner) ids.push_back(id);
  for (const std::uint32_t id : ids) remove_entity(registry, id, world);
}

std::optional<TakenPickup> take_pickup(EntityRegistry& registry, std::uint32_t id, multisim::MultisimWorld& world) {
  const auto found = registry.entities.find(id);
  if (found == registry.entities.end()) return std::nullopt;
  if (!std::holds_alternative<protocol::entity_kind::Pickup>(found->second.def.kind)) return std::nullopt;
  // Copied out before remove_entity, which leaves `found` dangling.
  TakenPickup taken{found->second.owner, found->second.handle};
  remove_entity(registry, id, world);
  return taken;
}

std::optional<std::string> tag_entity(EntityRegistry& registry, const std::string& mod, std::uint32_t handle,
                                      std::optional<std::string> tag) {
  if (tag) {
    // A tag is text: bytes that are not UTF-8 (an overlong NUL, C0 80, among them) would slip
    // control characters past a byte-wise check.
    bool ok = !tag->empty() && tag->size() <= max_tag_bytes && core::is_valid_utf8(*tag);
    // Code points are checked, not bytes: U+0085 arrives as C2 85 and is refused as a control
    // character, while é (C3 A9) decodes to E9 and passes.
    for (std::size_t pos = 0; ok && pos < tag->size();) {
      const char32_t c = core::next_code_point(*tag, pos);
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ok = false;
    }
    if (!ok) return fmt::format("a tag of 1 to {} bytes, no control characters", max_tag_bytes);
  }
  // A mod reaches only entities it owns, since its name is part of the key. The tag is checked
  // before this, so a bad tag on an unknown handle reports the tag.
  const auto key = registry.keys.find({entity_owner::Mod{mod}, handle});
  if (key == registry.keys.end()) return "no such entity";
  const auto entity = registry.entities.find(key->second);
  if (entity == registry.entities.end()) return "no such entity";
  // An absent tag skips the check and clears the one stored.
  entity->second.tag = std::move(tag);
  return std::nullopt;
}

std::uint64_t count_entities(const std::map<std::uint32_t, PlacedEntity>& entities, const EntityOwner& owner) {
  std::uint64_t count = 0;
  for (const auto& [id, entity] : entities)
    if (entity.owner == owner) ++count;
  return count;
}

}  // namespace brenvik::net::server
