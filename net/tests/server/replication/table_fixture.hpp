#pragma once
// Small records and passes for the entity table and replication tests: records at chosen world
// positions, one pass from a list of them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "brenvik/multisim/world.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"

namespace brenvik::net::server::test {

struct Spec {
  // Implicit, so that a list of records reads as a list of braces.
  Spec(EntityKey key, glm::vec3 world = {}, std::string_view model = "taxi", std::optional<std::uint32_t> player = {},
       std::optional<std::string_view> tag = {}, protocol::EntityClass kind = protocol::EntityClass::Car)
      : key(key), world(world), model(model), player(player), tag(tag), kind(kind) {}
  EntityKey key;
  glm::vec3 world{};
  std::string_view model;
  std::optional<std::uint32_t> player;
  std::optional<std::string_view> tag;
  protocol::EntityClass kind;
};

inline NetEntity record_of(EntityTable& table, const Spec& spec) {
  NetEntity record;
  record.key = spec.key;
  record.kind = spec.kind;
  record.model = intern_entity_name(table, spec.model);
  if (spec.tag) record.tag = intern_entity_name(table, *spec.tag);
  record.player = spec.player;
  record.world = spec.world;
  record.state.pose.position = protocol::encode_position(spec.world);
  return record;
}

// One pass of these records, with the hand-overs given; what it did on the frame pool.
inline PoolShare run_pass(EntityTable& table, const std::vector<Spec>& specs, std::uint32_t tick,
                          const std::vector<multisim::BubbleHandOver>& hand_overs = {}, bool pooled = false) {
  TablePass pass = begin_table_pass(table, hand_overs);
  pass.pooled = pooled;
  for (const Spec& spec : specs) add_entity(pass, record_of(table, spec));
  finish_table_pass(pass, tick);
  return pass.on_pool;
}

inline std::uint32_t id_of(const EntityTable& table, const EntityKey& key) {
  return entity_id_of(table, key).value_or(0);
}

}  // namespace brenvik::net::server::test
