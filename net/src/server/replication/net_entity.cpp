/*
 * Compares entity descriptions and builds the definition sent to a client; world position is not
 * compared, so two records that differ only there count as equal.
 */
#include "brenvik/net/server/replication/net_entity.hpp"

namespace brenvik::net::server {
namespace {

// Compares pointers first, then contents. Two null names match, but null and an empty name differ.
bool same_name(const SharedName& a, const SharedName& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

}  // namespace

bool same_description(const NetEntity& a, const NetEntity& b) {
  return a.kind == b.kind && a.value == b.value && a.player == b.player && same_name(a.model, b.model) &&
         same_name(a.tag, b.tag) && a.details == b.details;
}

protocol::SnapshotEntity build_entity_definition(const NetEntity& entity) {
  protocol::SnapshotEntity out;
  out.id = entity.id;
  out.kind = entity.kind;
  out.model = model_name(entity);
  out.value = entity.value;
  out.player = entity.player;
  out.definition = entity.details;
  if (entity.tag) out.tag = *entity.tag;
  return out;
}

}  // namespace brenvik::net::server
