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

bool holds(const std::vector<std::uint32_t>& ticks, std::uint32_t tick) {
  return std::find(ticks.begin(), ticks.end(), tick) != ticks.end();
}

// Whether the known entity still waits for an acknowledgement of the snapshot of `tick`.
bool description_waits(const Replication& r, std::uint32_t id, std::uint32_t tick) {
  const auto found = r.known.find(id);
  return found != r.known.end() && !found->second.acked && holds(found->second.sent_ticks, tick);
}

bool removal_waits(const Replication& r, std::uint32_t id, std::uint32_t tick) {
  const auto found = r.removals.find(id);
  return found != r.removals.end() && holds(found->second.ticks, tick);
}

// Snapshots past the tick window keep only what a record still holds (a known entity that was
// not taken since keeps its old ticks); an emptied one goes. Run every 32 ticks, so that the
// index stays within the records' own tick lists at a cost shared over the ticks.
void prune_sent(Replication& r, std::uint32_t tick) {
  if (tick % 32 != 0) return;
  for (auto entry = r.sent.begin(); entry != r.sent.end();) {
    const std::uint32_t t = entry->first;
    SentInSnapshot& sent = entry->second;
    if (core::wrapping_sub(tick, t) > tick_window) {
      std::erase_if(sent.descriptions, [&](std::uint32_t id) { return !description_waits(r, id, t); });
      std::erase_if(sent.removals, [&](std::uint32_t id) { return !removal_waits(r, id, t); });
    }
    entry = sent.descriptions.empty() && sent.removals.empty() ? r.sent.erase(entry) : std::next(entry);
  }
}

// The client's slots stand for `known` as it is: made again when they were copied, moved or
// `known` was changed without them.
void keep_known_slots(Replication& r) {
  KnownSlots& k = r.known_slots;
  if (k.owner == &r.known && k.size == r.known.size()) return;
  k.slots.assign(k.slots.size(), KnownSlot{});
  for (auto& [id, known] : r.known) {
    if (known.slot >= k.slots.size()) k.slots.resize(std::size_t(known.slot) + 1);
    k.slots[known.slot] = {id, known.revision, known.last_sent, known.acked, 0, &known};
  }
  k.owner = &r.known;
  k.size = r.known.size();
}

// A new known entity, entered in the slots as well.
KnownEntity& learn(Replication& r, const NetEntity& entity) {
  const auto [at, added] = r.known.try_emplace(entity.id);
  if (!added) return at->second;
  KnownSlots& k = r.known_slots;
  at->second.slot = entity.slot;
  if (entity.slot >= k.slots.size()) k.slots.resize(std::size_t(entity.slot) + 1);
  k.slots[entity.slot] = {entity.id, 0, 0, false, 0, &at->second};
  ++k.size;
  return at->second;
}

// Copies what the walk, the cull and the leaving out read of the record into its slot.
void mirror(Replication& r, std::uint32_t id, const KnownEntity& known) {
  std::vector<KnownSlot>& slots = r.known_slots.slots;
  if (known.slot >= slots.size() || slots[known.slot].id != id) return;  // made again before use
  KnownSlot& entry = slots[known.slot];
  entry.revision = known.revision;
  entry.last_sent = known.last_sent;
  entry.acked = known.acked;
}

void forget(Replication& r, std::uint32_t id) {
  const auto found = r.known.find(id);
  if (found == r.known.end()) return;
  KnownSlots& k = r.known_slots;
  const std::uint32_t slot = found->second.slot;
  if (slot < k.slots.size() && k.slots[slot].id == id) k.slots[slot] = {};
  --k.size;
  r.known.erase(found);
}

float horizontal_distance_squared(const glm::vec3& a, const glm::vec3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// Whether the cull order's entry still stands for a removal: one that went, or whose entity was
// culled again since, is passed over.
bool stands_for_removal(const Replication& r, const std::pair<std::uint32_t, std::uint32_t>& entry) {
  const auto found = r.removals.find(entry.second);
  return found != r.removals.end() && found->second.culled == entry.first;
}

// An entity that leaves and comes back again and again adds an entry at each cull while it holds
// one removal at most: past twice the removals (and a few), the entries that stand for none go,
// in one pass, so the order keeps a bounded size at a cost shared over the culls that grew it.
void compact_removals_by_cull(Replication& r) {
  if (r.removals_by_cull.size() <= 2 * r.removals.size() + 16) return;
  std::erase_if(r.removals_by_cull, [&](const auto& entry) { return !stands_for_removal(r, entry); });
}

// Step 1 and 2: what left the table or the keep radius becomes a removal. What this tick's walk
// found within the radius is in the table and within the keep radius: only the rest is looked up.
// The slots reach the highest slot the client ever learnt (soon the whole table), so a client that
// knows few of them has its own records walked; one that knows a quarter of them or more has the
// slots walked instead: one array read in order, where each record is a node of the map that
// misses the cache (a crowd's clients know a good part of the table). The slots stand for the
// records as long as each record has its own: every slot that names a record is one of `known`,
// so the count of those tells, and a count that falls short walks the records after all. Either
// walk finds the same records gone; their order does not matter (the removals are a map by id).
void cull(Replication& r, const EntityTable& table, std::uint32_t tick, const glm::vec3& position) {
  const float keep = r.radius + keep_margin;
  const float keep_squared = keep * keep;
  const std::vector<KnownSlot>& slots = r.known_slots.slots;
  std::vector<std::uint32_t> gone;
  const auto look_up = [&](std::uint32_t id) {
    const NetEntity* entity = table.entities.empty() ? nullptr : entity_by_id(table, id);
    if (!entity || horizontal_distance_squared(entity->world, position) > keep_squared) gone.push_back(id);
  };
  r.culled_looked_at = 0;
  bool slots_walked = false;
  if (slots.size() <= 4 * r.known.size()) {
    std::size_t named = 0;
    for (const KnownSlot& entry : slots) {
      if (entry.id == 0) continue;
      ++named;
      if (entry.walk != r.walks) look_up(entry.id);
    }
    r.culled_looked_at = slots.size();
    slots_walked = named == r.known.size();
    if (!slots_walked) gone.clear();
  }
  if (!slots_walked) {
    for (const auto& [id, known] : r.known) {
      ++r.culled_looked_at;
      if (known.slot < slots.size() && slots[known.slot].id == id && slots[known.slot].walk == r.walks) continue;
      look_up(id);
    }
  }
  for (const std::uint32_t id : gone) {
    forget(r, id);
    r.removals.insert_or_assign(id, Removal{tick, {}});
    r.removals_by_cull.emplace_back(tick, id);
  }
  compact_removals_by_cull(r);
}

// The removals whose lifetime ended, oldest cull first.
void drop_expired_removals(Replication& r, std::uint32_t tick) {
  while (!r.removals_by_cull.empty() &&
         core::wrapping_sub(tick, r.removals_by_cull.front().first) >= removal_lifetime) {
    const auto entry = r.removals_by_cull.front();
    r.removals_by_cull.pop_front();
    if (stands_for_removal(r, entry)) r.removals.erase(entry.second);
  }
}

// Drops from the removals' tick lists the ticks that left the window since the last repetition.
// Only the removals the snapshots of those ticks carried hold them (the sent index names every
// tick a list holds), so a flood of removals the client does not acknowledge costs no walk of
// them all each tick.
void drop_old_removal_ticks(Replication& r, std::uint32_t tick) {
  const std::uint32_t since = r.removals_tick ? core::wrapping_sub(tick, *r.removals_tick) : tick_window + 1;
  r.removals_tick = tick;
  if (since > tick_window) {
    for (auto& [id, removal] : r.removals) keep_recent(removal.ticks, tick);
    return;
  }
  for (std::uint32_t back = 0; back < since; ++back) {
    const auto sent = r.sent.find(core::wrapping_sub(tick, tick_window + 1 + back));
    if (sent == r.sent.end()) continue;
    for (const std::uint32_t id : sent->second.removals)
      if (const auto removal = r.removals.find(id); removal != r.removals.end()) keep_recent(removal->second.ticks, tick);
  }
}

// Step 3: the unacknowledged removals still within their lifetime, the lowest ids first.
std::vector<std::uint32_t> repeat_removals(Replication& r, std::uint32_t tick) {
  drop_expired_removals(r, tick);
  drop_old_removal_ticks(r, tick);
  std::vector<std::uint32_t> removed;
  removed.reserve(std::min(r.removals.size(), max_removed_per_snapshot));
  for (auto& [id, removal] : r.removals) {
    if (removed.size() == max_removed_per_snapshot) break;
    removal.ticks.push_back(tick);
    keep_recent(removal.ticks, tick);
    removed.push_back(id);
  }
  if (!removed.empty()) {
    std::vector<std::uint32_t>& sent = r.sent[tick].removals;
    sent.insert(sent.end(), removed.begin(), removed.end());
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

// Highest priority first (the IEEE total order), equal ones by ascending id: a total order, so
// that ranking the best part first and the rest later gives the order of one whole sort.
bool ranks_before(const InterestCandidate& a, const InterestCandidate& b) {
  const auto ka = core::total_order_key(a.priority), kb = core::total_order_key(b.priority);
  if (ka != kb) return ka > kb;
  return a.entity->id < b.entity->id;
}

// Puts candidates [from, from + count) in their final places and order; the rest stay after them.
void rank_next(std::vector<InterestCandidate>& candidates, std::size_t from, std::size_t count) {
  const auto first = candidates.begin() + std::ptrdiff_t(from);
  if (candidates.size() - from > count) {
    const auto end = first + std::ptrdiff_t(count);
    std::nth_element(first, end, candidates.end(), ranks_before);
    std::sort(first, end, ranks_before);
  } else {
    std::sort(first, candidates.end(), ranks_before);
  }
}

// What a candidate left out once the snapshot is full leaves behind: a changed description must
// be learnt again, and a record that waits for nothing is dropped (new again next tick).
void leave_out(Replication& r, const InterestCandidate& candidate) {
  KnownEntity* known = candidate.known;
  if (!known) return;
  // Most are acknowledged and unchanged, which the slot tells without the record.
  const KnownSlot& entry = r.known_slots.slots[candidate.entity->slot];
  if (entry.acked && entry.revision == candidate.entity->revision) return;
  if (known->revision != 0 && known->revision != candidate.entity->revision) {
    known->acked = false;
    known->sent_ticks.clear();
    mirror(r, candidate.entity->id, *known);
  }
  if (!known->acked && known->sent_ticks.empty()) forget(r, candidate.entity->id);
}

// The smallest estimate of any entity: a snapshot with less room than this takes no more.
constexpr std::uint64_t smallest_estimate = 24;
// Candidates ranked at a time: a budget of 1200 bytes takes at most 50.
constexpr std::size_t ranked_at_a_time = 64;

}  // namespace

protocol::Snapshot replicate_for_client(Replication& r, const EntityTable& table, std::uint32_t tick,
                                        std::uint32_t sequence, const glm::vec3& position) {
  protocol::Snapshot snapshot;
  snapshot.tick = tick;
  snapshot.sequence = sequence;
  // The walk first: what the cull would take out lies beyond the radius, so it finds the same
  // candidates, and marks the records it finds for the cull.
  ++r.walks;
  r.candidates.clear();
  keep_known_slots(r);
  InterestWalk walk(table, position, r.radius, r.player_id, r.known_slots, tick);
  while (const auto candidate = walk.next()) {
    if (candidate->known) r.known_slots.slots[candidate->entity->slot].walk = r.walks;
    r.candidates.push_back(*candidate);
  }
  cull(r, table, tick, position);
  snapshot.removed = repeat_removals(r, tick);

  std::uint64_t used = 0;
  bool taken_any = false;
  r.taken.clear();
  std::size_t ranked = 0;
  for (std::size_t i = 0; i < r.candidates.size(); ++i) {
    if (taken_any && used + smallest_estimate > r.budget) {
      // Full: the rest are left out, in any order.
      for (std::size_t j = i; j < r.candidates.size(); ++j) leave_out(r, r.candidates[j]);
      break;
    }
    if (i == ranked) {
      rank_next(r.candidates, ranked, ranked_at_a_time);
      ranked += ranked_at_a_time;
    }
    const InterestCandidate& candidate = r.candidates[i];
    const NetEntity& entity = *candidate.entity;
    KnownEntity& known = candidate.known ? *candidate.known : learn(r, entity);
    TakenEntity taken{entity.id, known.last_sent, false, std::nullopt};
    // A description sent before and changed since must be learnt again.
    if (known.revision != 0 && known.revision != entity.revision) {
      known.acked = false;
      known.sent_ticks.clear();
    }
    const std::uint64_t size = estimated_size(entity, known.acked);
    if (taken_any && used + size > r.budget) {
      if (!known.acked && known.sent_ticks.empty()) forget(r, entity.id);  // new again next tick
      else mirror(r, entity.id, known);
      continue;
    }
    taken_any = true;
    if (!known.acked) {
      known.revision = entity.revision;
      snapshot.entities.push_back(build_entity_definition(entity));
      known.sent_ticks.push_back(tick);
      keep_recent(known.sent_ticks, tick);
      r.sent[tick].descriptions.push_back(entity.id);
      taken.described = true;
      if (const auto removal = r.removals.find(entity.id); removal != r.removals.end()) {
        taken.removal = std::move(removal->second);
        r.removals.erase(removal);  // it came back before its removal was acknowledged
      }
    }
    r.taken.push_back(std::move(taken));
    known.last_sent = tick;
    mirror(r, entity.id, known);
    snapshot.states.push_back(entity.state);
    if (entity.path) snapshot.paths.push_back(path_of(entity));
    used += size;
  }
  prune_sent(r, tick);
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
      bool forgotten = false;
      if (taken.described) {
        snapshot.entities.pop_back();
        std::erase(known->second.sent_ticks, snapshot.tick);
        forgotten = known->second.sent_ticks.empty();
      }
      if (forgotten) {
        forget(r, taken.id);  // new again next tick
      } else {
        mirror(r, taken.id, known->second);
      }
    }
    if (taken.removal) r.removals.insert_or_assign(taken.id, std::move(*taken.removal));
    bytes = protocol::encode_snapshot(snapshot);
  }
  return bytes;
}

void ack_sent_records(Replication& r, std::uint32_t ack, std::uint32_t ack_bits) {
  for (std::uint32_t behind = 0; behind <= 32; ++behind) {
    if (behind > 0 && ((ack_bits >> (behind - 1)) & 1u) == 0) continue;
    const std::uint32_t t = core::wrapping_sub(ack, behind);
    const auto found = r.sent.find(t);
    if (found == r.sent.end()) continue;
    for (const std::uint32_t id : found->second.descriptions) {
      if (!description_waits(r, id, t)) continue;
      KnownEntity& known = r.known.at(id);
      known.acked = true;
      known.sent_ticks.clear();
      mirror(r, id, known);
    }
    for (const std::uint32_t id : found->second.removals) {
      if (removal_waits(r, id, t)) r.removals.erase(id);
    }
    // Nothing it names waits for this snapshot any more.
    r.sent.erase(found);
  }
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
  std::unordered_map<std::uint32_t, KnownEntity> none;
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
