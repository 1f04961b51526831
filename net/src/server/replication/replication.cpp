#include "brenvik/net/server/replication/replication.hpp"

#include <algorithm>

#include "brenvik/core/num.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/interest.hpp"

namespace brenvik::net::server {
namespace {

// Keeps the ticks at most 63 behind `tick`, in their order.
void keep_recent(std::vector<std::uint32_t>& ticks, std::uint32_t tick) {
  std::erase_if(ticks, [&](std::uint32_t t) { return core::wrapping_sub(tick, t) > tick_window; });
}

float horizontal_distance_squared(const glm::vec3& a, const glm::vec3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// Step 1 and 2: what left the table or the keep radius becomes a removal.
void cull(Replication& r, const EntityTable& table, std::uint32_t tick, const glm::vec3& position) {
  const float keep = r.radius + keep_margin;
  const float keep_squared = keep * keep;
  std::vector<std::uint32_t> gone;
  for (const auto& [id, known] : r.known) {
    const NetEntity* entity = table.entities.empty() ? nullptr : entity_by_id(table, id);
    if (!entity || horizontal_distance_squared(entity->world, position) > keep_squared) gone.push_back(id);
  }
  for (const std::uint32_t id : gone) {
    r.known.erase(id);
    r.removals.insert_or_assign(id, Removal{tick, {}});
  }
}

// Step 3: the unacknowledged removals still within their lifetime, the lowest ids first.
std::vector<std::uint32_t> repeat_removals(Replication& r, std::uint32_t tick) {
  std::erase_if(r.removals,
                [&](const auto& entry) { return core::wrapping_sub(tick, entry.second.culled) >= removal_lifetime; });
  std::vector<std::uint32_t> removed;
  removed.reserve(std::min(r.removals.size(), max_removed_per_snapshot));
  for (auto& [id, removal] : r.removals) {
    if (removed.size() < max_removed_per_snapshot) {
      removal.ticks.push_back(tick);
      removed.push_back(id);
    }
    keep_recent(removal.ticks, tick);
  }
  return removed;  // ascending: the map's order
}

std::uint64_t estimated_size(const NetEntity& entity, bool acked) {
  std::uint64_t size = 24;
  if (entity.state.status) size += 14;
  if (!acked) size += model_name(entity).size() + 12;
  if (entity.state.controls) size += 19;
  if (entity.path) size += 12 * entity.path->size() + 6;
  return size;
}

protocol::EntityPath path_of(const NetEntity& entity) {
  protocol::EntityPath out;
  out.entity = entity.id;
  out.points.reserve(entity.path->size());
  for (const glm::vec3& point : *entity.path) out.points.push_back(protocol::encode_position(point));
  return out;
}

}  // namespace

protocol::Snapshot replicate_for_client(Replication& r, const EntityTable& table, std::uint32_t tick,
                                        std::uint32_t sequence, const glm::vec3& position) {
  protocol::Snapshot snapshot;
  snapshot.tick = tick;
  snapshot.sequence = sequence;
  cull(r, table, tick, position);
  snapshot.removed = repeat_removals(r, tick);

  r.candidates.clear();
  auto walk = interest_candidates(table, position, r.radius, r.player_id, r.known, tick);
  while (const auto candidate = walk.next()) r.candidates.push_back(*candidate);
  // Highest priority first (the IEEE total order), equal ones by ascending id.
  std::sort(r.candidates.begin(), r.candidates.end(), [](const InterestCandidate& a, const InterestCandidate& b) {
    const auto ka = core::total_order_key(a.priority), kb = core::total_order_key(b.priority);
    if (ka != kb) return ka > kb;
    return a.entity->id < b.entity->id;
  });

  std::uint64_t used = 0;
  bool taken_any = false;
  r.taken.clear();
  for (const InterestCandidate& candidate : r.candidates) {
    const NetEntity& entity = *candidate.entity;
    KnownEntity& known = r.known[entity.id];
    TakenEntity taken{entity.id, known.last_sent, false, std::nullopt};
    // A description sent before and changed since must be learnt again.
    if (known.revision != 0 && known.revision != entity.revision) {
      known.acked = false;
      known.sent_ticks.clear();
    }
    const std::uint64_t size = estimated_size(entity, known.acked);
    if (taken_any && used + size > r.budget) {
      if (!known.acked && known.sent_ticks.empty()) r.known.erase(entity.id);  // new again next tick
      continue;
    }
    taken_any = true;
    if (!known.acked) {
      known.revision = entity.revision;
      snapshot.entities.push_back(build_entity_definition(entity));
      known.sent_ticks.push_back(tick);
      keep_recent(known.sent_ticks, tick);
      taken.described = true;
      if (const auto removal = r.removals.find(entity.id); removal != r.removals.end()) {
        taken.removal = std::move(removal->second);
        r.removals.erase(removal);  // it came back before its removal was acknowledged
      }
    }
    r.taken.push_back(std::move(taken));
    known.last_sent = tick;
    snapshot.states.push_back(entity.state);
    if (entity.path) snapshot.paths.push_back(path_of(entity));
    used += size;
  }
  return snapshot;
}

protocol::Bytes fit_snapshot_to_packet(Replication& r, protocol::Snapshot& snapshot, std::size_t limit) {
  protocol::Bytes bytes = protocol::encode_snapshot(snapshot);
  while (bytes.size() > limit && snapshot.states.size() > 1 && !r.taken.empty()) {
    const TakenEntity taken = std::move(r.taken.back());
    r.taken.pop_back();
    snapshot.states.pop_back();
    if (!snapshot.paths.empty() && snapshot.paths.back().entity == taken.id) snapshot.paths.pop_back();
    const auto known = r.known.find(taken.id);
    if (known != r.known.end()) {
      known->second.last_sent = taken.last_sent;
      if (taken.described) {
        snapshot.entities.pop_back();
        std::erase(known->second.sent_ticks, snapshot.tick);
        if (known->second.sent_ticks.empty()) r.known.erase(known);  // new again next tick
      }
    }
    if (taken.removal) r.removals.insert_or_assign(taken.id, std::move(*taken.removal));
    bytes = protocol::encode_snapshot(snapshot);
  }
  return bytes;
}

void ack_sent_records(Replication& r, std::uint32_t ack, std::uint32_t ack_bits) {
  const auto received = [&](std::uint32_t t) {
    if (t == ack) return true;
    const std::uint32_t behind = core::wrapping_sub(ack, t);
    return behind >= 1 && behind <= 32 && ((ack_bits >> (behind - 1)) & 1u) != 0;
  };
  for (auto& [id, known] : r.known) {
    if (known.acked) continue;
    if (std::any_of(known.sent_ticks.begin(), known.sent_ticks.end(), received)) {
      known.acked = true;
      known.sent_ticks.clear();
    }
  }
  std::erase_if(r.removals, [&](const auto& entry) {
    return std::any_of(entry.second.ticks.begin(), entry.second.ticks.end(), received);
  });
}

bool store_if_newer(std::unordered_map<std::uint32_t, std::uint32_t>& table, std::uint32_t key, std::uint32_t value) {
  const auto found = table.find(key);
  if (found != table.end() && found->second > value) return false;
  table.insert_or_assign(key, value);
  return true;
}

const NetEntity* nearest_named_car(const EntityTable& table, std::string_view model, const glm::vec3& centre,
                                   float radius, const glm::vec3& reference) {
  const NetEntity* best = nullptr;
  float best_distance = 0;
  const float radius_squared = radius * radius;
  // The walk's own player filter is off (no player id matches a record without one); cars with a
  // player are skipped here.
  static const std::unordered_map<std::uint32_t, KnownEntity> none;
  auto walk = interest_candidates(table, centre, radius, 0, none, 0);
  while (const auto candidate = walk.next()) {
    const NetEntity& entity = *candidate->entity;
    if (entity.kind != protocol::EntityClass::Car || entity.player || model_name(entity) != model) continue;
    if (!(horizontal_distance_squared(entity.world, centre) <= radius_squared)) continue;
    const glm::vec3 d = entity.world - reference;
    const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
    // The walk goes cell by cell: the earlier record in the list wins a tie.
    if (!best || distance < best_distance ||
        (distance == best_distance && table.index.at(entity.id) < table.index.at(best->id))) {
      best = &entity;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace brenvik::net::server
