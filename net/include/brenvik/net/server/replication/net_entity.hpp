#pragma once
// One replicated entity as the entity table holds it: what a client's snapshot carries of it (its
// description and its state) and what the server needs beside it (the world position, the key,
// the revision of its description).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"

namespace brenvik::net::server {

// An interned text: records of the same model or tag share one copy.
using SharedName = std::shared_ptr<const std::string>;
// The points a placed model still has to follow, world metres.
using SharedPath = std::shared_ptr<const std::vector<glm::vec3>>;

// What a client needs to show a placed entity: the protocol's entity definition.
using EntityDetails = protocol::EntityDefinition;

struct NetEntity {
  std::uint32_t id = 0;
  // The table's slot of the id: kept while the id stays in the table, given to another id only
  // after this one left it. Below the table's `slot_count`.
  std::uint32_t slot = 0;
  EntityKey key;
  // The description (a client learns it once per revision).
  protocol::EntityClass kind = protocol::EntityClass::Car;
  SharedName model;                    // never null once the pass made the record
  std::uint32_t value = 0;             // a per-kind number: a car's owner value, a pedestrian's spawn byte
  std::optional<std::uint32_t> player;  // the client's player id, for players only
  std::optional<EntityDetails> details;  // placed entities only
  SharedName tag;                      // null: no tag
  // Raised by the pass whenever the description differs from the previous pass's under this id.
  std::uint32_t revision = 1;
  // The state sent with every snapshot that shows the entity (its id is `id`); its `status` is the
  // character part of players and officers.
  protocol::EntityState state;
  SharedPath path;  // null: no path
  glm::vec3 world{};  // world metres, unquantised: distances, the grid and the history
};

inline const std::string& model_name(const NetEntity& entity) {
  static const std::string empty;
  return entity.model ? *entity.model : empty;
}

// The description fields of two records agree (names by identity, then by bytes).
bool same_description(const NetEntity& a, const NetEntity& b);

// The snapshot's description of the entity.
protocol::SnapshotEntity build_entity_definition(const NetEntity& entity);

}  // namespace brenvik::net::server
