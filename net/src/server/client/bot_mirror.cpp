/*
 * Applies snapshots to a bot's mirror of the server's entities. A snapshot first passes the
 * acknowledgement window, then each entity and removal is checked against the tick last applied
 * for its id. Entities are stored before states and paths, which attach to existing entries, and
 * removals come last. Old per-id ticks are then dropped to bound the memory used.
 */
#include "bot_mirror.hpp"

#include <algorithm>

#include "brenvik/net/server/replication/replication.hpp"

namespace brenvik::net::server {
namespace {

// True when the snapshot is to be applied; updates the acknowledgement bits.
bool acknowledge(BotClient& bot, std::uint32_t t) {
  if (t > bot.newest_tick) {
    const std::uint32_t shift = t - bot.newest_tick;
    // Bit k stands for tick newest - 1 - k. With newest 10 and bit 0 set for tick 9, tick 12
    // shifts that to bit 2 and sets bit 1 for tick 10. A shift of 32 or more would be undefined.
    bot.ack_bits = shift >= 32 ? 0 : bot.ack_bits << shift;
    // The previous newest tick needs its own bit, since ack_bits covers just the ticks before the
    // newest. A shift of exactly 32 still fits, in bit 31.
    if (bot.newest_tick != 0 && shift - 1 < 32) bot.ack_bits |= 1u << (shift - 1);
    bot.newest_tick = t;
    bot.since_newest = 0;
    return true;
  }
  const std::uint32_t age = bot.newest_tick - t;
  // Age 0 is a repeat of the newest tick. Older ticks inside the window are still applied, as they
  // may hold ids that newer snapshots did not.
  if (age == 0 || age > ack_window) return false;
  bot.ack_bits |= 1u << (age - 1);
  return true;
}

bool same_definition(const std::optional<protocol::EntityDefinition>& a,
                     const std::optional<protocol::EntityDefinition>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->model_info.has_value() != b->model_info.has_value()) return false;
  if (a->model_info && !protocol::entity_part_eq(*a->model_info, *b->model_info)) return false;
  return a->label == b->label && a->interactions == b->interactions && a->marker == b->marker &&
         a->flag == b->flag && a->value == b->value;
}

bool same_entity(const protocol::SnapshotEntity& a, const protocol::SnapshotEntity& b) {
  return a.id == b.id && a.kind == b.kind && a.model == b.model && a.value == b.value && a.player == b.player &&
         a.tag == b.tag && same_definition(a.definition, b.definition);
}

void mirror_entity(BotClient& bot, const protocol::SnapshotEntity& entity) {
  const auto found = bot.mirror.find(entity.id);
  // A different kind or model under the same id counts as a new entity, so its state and path
  // history starts empty. Otherwise the history is kept and the entity is replaced if it differs.
  if (found == bot.mirror.end() || found->second.entity.kind != entity.kind ||
      found->second.entity.model != entity.model) {
    bot.mirror.insert_or_assign(entity.id, MirrorEntry{entity, {}, {}});
  } else if (!same_entity(found->second.entity, entity)) {
    found->second.entity = entity;
  }
}

// Inserts {t, value} in tick order after entries of an equal or older tick; an entry of tick t
// already there keeps its place and the value is skipped. The oldest go beyond the limit.
template <class T>
void insert_recent(std::vector<std::pair<std::uint32_t, T>>& recent, std::uint32_t t, const T& value) {
  if (std::any_of(recent.begin(), recent.end(), [t](const auto& entry) { return entry.first == t; })) return;
  const auto at = std::upper_bound(recent.begin(), recent.end(), t,
                                   [](std::uint32_t tick, const auto& entry) { return tick < entry.first; });
  recent.insert(at, {t, value});
  // In a full list, a value older than all the others is itself the one erased.
  if (recent.size() > mirror_history) recent.erase(recent.begin(), recent.end() - mirror_history);
}

void forget_old_ticks(BotClient& bot) {
  std::erase_if(bot.applied_ticks, [&](const auto& entry) {
    // The tick of a removed id is kept for a while so that a late snapshot cannot bring it back.
    // The memory of 64 ticks exceeds the window of 32, so a forgotten tick is older than any
    // snapshot still accepted. The less-than test keeps the unsigned subtraction from wrapping.
    return !bot.mirror.contains(entry.first) && entry.second < bot.newest_tick &&
           bot.newest_tick - entry.second > applied_tick_memory;
  });
}

}  // namespace

void apply_snapshot(BotClient& bot, const protocol::Snapshot& snapshot) {
  const std::uint32_t t = snapshot.tick;
  if (!acknowledge(bot, t)) return;
  // These pointers refer into the snapshot and are used within this call alone.
  std::vector<const protocol::SnapshotEntity*> entities;
  for (const auto& entity : snapshot.entities) {
    if (store_if_newer(bot.applied_ticks, entity.id, t)) entities.push_back(&entity);
  }
  std::vector<std::uint32_t> removed;
  for (const std::uint32_t id : snapshot.removed) {
    if (store_if_newer(bot.applied_ticks, id, t)) removed.push_back(id);
  }
  for (const auto* entity : entities) mirror_entity(bot, *entity);
  for (const auto& state : snapshot.states) {
    const auto found = bot.mirror.find(state.id);
    // A state for an id that is not mirrored is dropped. Late ones are sorted in by tick instead
    // of being checked against applied_ticks.
    if (found != bot.mirror.end()) insert_recent(found->second.states, t, state);
  }
  for (const auto& path : snapshot.paths) {
    const auto found = bot.mirror.find(path.entity);
    if (found != bot.mirror.end()) insert_recent(found->second.paths, t, path);
  }
  for (const std::uint32_t id : removed) bot.mirror.erase(id);
  forget_old_ticks(bot);
}

}  // namespace brenvik::net::server
