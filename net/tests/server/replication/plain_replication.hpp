/*
 * Works out one client's tick in separate passes. replicate_plainly moves distant entities from
 * known to removals, lists removals, ranks what interest_candidates offers and fills the snapshot
 * within the budget, noting which ticks carried each definition and removal. ack_by_walk reads
 * those ticks later to settle what arrived. same_records compares the state both leave behind, so
 * the two clients must have been given the same ticks, positions, budgets and acknowledgements.
 */
#pragma once
// The plain forms of one client's replication, for the tests that hold the server's faster forms
// equal to them: the acknowledgement as a walk over every record, and the replication as a cull
// of every known record, a sort of every candidate and a try of each; and a comparison of two
// clients' records.

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/core/num.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/interest.hpp"
#include "brenvik/net/server/replication/replication.hpp"

namespace brenvik::net::server::test {

// The rule as it stands, walking everything the client knows.
inline void ack_by_walk(Replication& r, std::uint32_t ack, std::uint32_t ack_bits) {
  // Bit n of ack_bits stands for tick ack - 1 - n: with ack 10, tick 8 is 2 behind and reads bit
  // 1. A tick newer than ack wraps to a huge distance and fails the range check, which also keeps
  // the shift below 32.
  const auto received = [&](std::uint32_t t) {
    if (t == ack) return true;
    const std::uint32_t behind = core::wrapping_sub(ack, t);
    return behind >= 1 && behind <= 32 && ((ack_bits >> (behind - 1)) & 1u) != 0;
  };
  for (auto& [id, known] : r.known) {
    if (known.acked) continue;
    // Each tick listed here carried the definition, so one received snapshot is enough.
    if (std::any_of(known.sent_ticks.begin(), known.sent_ticks.end(), received)) {
      known.acked = true;
      known.sent_ticks.clear();
    }
  }
  std::erase_if(r.removals, [&](const auto& entry) {
    return std::any_of(entry.second.ticks.begin(), entry.second.ticks.end(), received);
  });
}

inline void keep_recent_ticks(std::vector<std::uint32_t>& ticks, std::uint32_t tick) {
  std::erase_if(ticks, [&](std::uint32_t t) { return core::wrapping_sub(tick, t) > tick_window; });
}

// A budget cost, not the encoded length: an unacknowledged "taxi" with no status, controls or path
// costs 24 + 4 + 12 = 40. A path is charged even after acknowledgement.
inline std::uint64_t estimate(const NetEntity& entity, bool acked) {
  std::uint64_t size = 24;
  if (entity.state.status) size += 14;
  if (!acked) size += model_name(entity).size() + 12;
  if (entity.state.controls) size += 19;
  if (entity.path) size += 12 * entity.path->size() + 6;
  return size;
}

// The rule step by step, over everything.
inline protocol::Snapshot replicate_plainly(Replication& r, const EntityTable& table, std::uint32_t tick,
                                     const glm::vec3& position) {
  protocol::Snapshot snapshot;
  snapshot.tick = tick;
  // Entities enter at radius but leave only beyond radius plus keep_margin, so one moving along
  // the edge is not removed and defined again each tick.
  const float keep = r.radius + keep_margin;
  // Collected first, since erasing from known inside its own range-for would invalidate the
  // iterator.
  std::vector<std::uint32_t> gone;
  for (const auto& [id, known] : r.known) {
    const NetEntity* entity = table.entities.empty() ? nullptr : entity_by_id(table, id);
    const float dx = entity ? entity->world.x - position.x : 0, dz = entity ? entity->world.z - position.z : 0;
    // A NaN distance compares false, so a known entity on a NaN is kept.
    if (!entity || dx * dx + dz * dz > keep * keep) gone.push_back(id);
  }
  for (const std::uint32_t id : gone) {
    r.known.erase(id);
    r.removals.insert_or_assign(id, Removal{tick, {}});
  }
  std::erase_if(r.removals,
                [&](const auto& entry) { return core::wrapping_sub(tick, entry.second.culled) >= removal_lifetime; });
  for (auto& [id, removal] : r.removals) {
    // Removals past the cap get no tick, so no acknowledgement can end them until a later snapshot
    // lists them.
    if (snapshot.removed.size() < max_removed_per_snapshot) {
      removal.ticks.push_back(tick);
      snapshot.removed.push_back(id);
    }
    keep_recent_ticks(removal.ticks, tick);
  }
  std::vector<InterestCandidate> candidates;
  auto walk = interest_candidates(table, position, r.radius, r.player_id, r.known, tick);
  while (const auto candidate = walk.next()) candidates.push_back(*candidate);
  std::sort(candidates.begin(), candidates.end(), [](const InterestCandidate& a, const InterestCandidate& b) {
    const auto ka = core::total_order_key(a.priority), kb = core::total_order_key(b.priority);
    // Equal priorities go by ascending id, because std::sort is not stable.
    if (ka != kb) return ka > kb;
    return a.entity->id < b.entity->id;
  });
  std::uint64_t used = 0;
  bool taken_any = false;
  for (const InterestCandidate& candidate : candidates) {
    const NetEntity& entity = *candidate.entity;
    KnownEntity& known = r.known[entity.id];
    // A changed description must be sent again, and the old ticks go because receiving them would
    // only confirm the old one.
    if (known.revision != 0 && known.revision != entity.revision) {
      known.acked = false;
      known.sent_ticks.clear();
    }
    const std::uint64_t size = estimate(entity, known.acked);
    if (taken_any && used + size > r.budget) {
      // Undoes the insertion made by the lookup above, so an entity left out stays new. It also
      // forgets one whose revision has just changed.
      if (!known.acked && known.sent_ticks.empty()) r.known.erase(entity.id);
      // Goes on rather than stopping, as a smaller entity may still fit: with 1170 of 1200 used,
      // one of 38 is passed over and a later one of 24 is taken.
      continue;
    }
    taken_any = true;
    if (!known.acked) {
      known.revision = entity.revision;
      snapshot.entities.push_back(build_entity_definition(entity));
      known.sent_ticks.push_back(tick);
      keep_recent_ticks(known.sent_ticks, tick);
      r.removals.erase(entity.id);
    }
    known.last_sent = tick;
    snapshot.states.push_back(entity.state);
    used += size;
  }
  return snapshot;
}

inline testing::AssertionResult same_records(const Replication& a, const Replication& b) {
  // With equal sizes, finding every id of a in b proves the id sets equal, so no second walk is
  // needed.
  if (a.known.size() != b.known.size()) return testing::AssertionFailure() << "known " << a.known.size() << " vs " << b.known.size();
  for (const auto& [id, k] : a.known) {
    const auto other = b.known.find(id);
    if (other == b.known.end()) return testing::AssertionFailure() << "known " << id << " only in one";
    const KnownEntity& o = other->second;
    if (k.acked != o.acked || k.sent_ticks != o.sent_ticks || k.revision != o.revision || k.last_sent != o.last_sent) {
      return testing::AssertionFailure() << "known " << id << " differs: acked " << k.acked << "/" << o.acked
                                         << ", ticks " << k.sent_ticks.size() << "/" << o.sent_ticks.size()
                                         << ", revision " << k.revision << "/" << o.revision << ", last sent "
                                         << k.last_sent << "/" << o.last_sent;
    }
  }
  if (a.removals.size() != b.removals.size()) {
    return testing::AssertionFailure() << "removals " << a.removals.size() << " vs " << b.removals.size();
  }
  for (const auto& [id, removal] : a.removals) {
    const auto other = b.removals.find(id);
    if (other == b.removals.end() || other->second.ticks != removal.ticks || other->second.culled != removal.culled) {
      return testing::AssertionFailure() << "removal " << id << " differs";
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace brenvik::net::server::test
