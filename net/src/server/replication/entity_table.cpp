#include "brenvik/net/server/replication/entity_table.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "brenvik/core/num.hpp"
#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::net::server {
namespace {

// Moves the id of `from` onto `to`; nothing when `from` has none.
void move_key(EntityTable& table, const EntityKey& from, const EntityKey& to) {
  const auto found = table.ids.find(from);
  if (found == table.ids.end()) return;
  const std::uint32_t id = found->second;
  table.ids.erase(found);
  table.ids.insert_or_assign(to, id);
}

// Records a job of the pooled history takes at most, until 64 jobs.
constexpr std::size_t history_chunk = 256;

std::uint32_t next_revision(std::uint32_t revision) { return revision == UINT32_MAX ? 1 : revision + 1; }

// The keys, history and slots of the last pass's records that this pass did not add. The last
// pass's records tell which they are: each one's key names its id unless a hand-over moved it, and
// the history holds exactly their ids. Where the maps then hold more than the new list's ids (a
// moved key, an id given out beside a pass), their whole walk finds the rest.
void forget_vanished_keys(EntityTable& table, const IdPositions& new_index) {
  const bool history_of_records = table.history.size() == table.index.size();
  for (const NetEntity& record : table.entities) {
    if (new_index.contains(record.id)) continue;
    table.free_slots.push_back(record.slot);
    if (const auto key = table.ids.find(record.key); key != table.ids.end() && key->second == record.id)
      table.ids.erase(key);
    if (history_of_records) table.history.erase(record.id);
  }
  if (table.ids.size() != new_index.size())
    std::erase_if(table.ids, [&](const auto& entry) { return !new_index.contains(entry.second); });
  if (table.history.size() > new_index.size() || !history_of_records)
    std::erase_if(table.history, [&](const auto& entry) { return !new_index.contains(entry.first); });
}

std::uint32_t take_slot(EntityTable& table) {
  if (table.free_slots.empty()) return table.slot_count++;
  const std::uint32_t slot = table.free_slots.back();
  table.free_slots.pop_back();
  return slot;
}

void add_sample(std::deque<PositionSample>& samples, const NetEntity& record, std::uint32_t tick) {
  samples.push_back({tick, record.world.x, record.world.y, record.world.z});
  // A sample newer than the tick has age 0.
  while (!samples.empty() && (samples.front().tick < tick ? tick - samples.front().tick : 0) > history_ticks)
    samples.pop_front();
}

void refill_grid(EntityTable& table) {
  for (auto& [cell, positions] : table.grid) positions.clear();
  for (std::size_t i = 0; i < table.entities.size(); ++i) {
    const NetEntity& record = table.entities[i];
    table.grid[grid_cell_of(record.world.x, record.world.z)].push_back(static_cast<std::uint32_t>(i));
  }
  std::erase_if(table.grid, [](const auto& entry) { return entry.second.empty(); });
}

// Records a sample for every record of the new list and refills the grid. On the frame pool, each
// record's samples are its own: the ids new to the table get their (empty) history first, and the
// pool only finds and extends them, which leaves the map's structure as it is. That holds when
// every record has its own id and the history holds as many ids as the list; otherwise the plain
// loop runs. Should the history's ids still differ from the list's, the records the pool found no
// entry for are given theirs on the calling thread afterwards, as the plain loop would. The grid
// reads the list alone and the history is no part of it, so one job of the pool refills it, whole
// and as the plain pass does, a second lets go of the last pass's records (`last_records`), and
// the others extend the history. Returns whether both ran on the pool.
bool record_history_and_grid(EntityTable& table, std::uint32_t tick, const IdPositions& last_index,
                             std::vector<NetEntity> last_records, bool pooled) {
  if (pooled) {
    for (const NetEntity& record : table.entities)
      if (!last_index.contains(record.id)) table.history.try_emplace(record.id);
    pooled = table.index.size() == table.entities.size() && table.history.size() == table.entities.size();
  }
  if (!pooled) {
    for (const NetEntity& record : table.entities) add_sample(table.history[record.id], record, tick);
    refill_grid(table);
    return false;
  }
  const std::size_t count = table.entities.size();
  const std::size_t chunks = std::min<std::size_t>(count / history_chunk + 1, 64);
  std::vector<char> missed(chunks, 0);
  // Job 0 refills the grid, job 1 lets the last records go; job 2 + c extends the history of chunk c.
  core::frame_thread_pool().for_each(chunks + 2, [&](std::size_t job) {
    if (job == 0) {
      refill_grid(table);
      return;
    }
    if (job == 1) {
      last_records = {};
      return;
    }
    const std::size_t chunk = job - 2;
    for (std::size_t i = chunk * count / chunks; i < (chunk + 1) * count / chunks; ++i) {
      const NetEntity& record = table.entities[i];
      if (const auto found = table.history.find(record.id); found != table.history.end())
        add_sample(found->second, record, tick);
      else
        missed[chunk] = 1;
    }
  });
  if (std::find(missed.begin(), missed.end(), 1) != missed.end())
    for (const NetEntity& record : table.entities)
      if (!table.history.contains(record.id)) add_sample(table.history[record.id], record, tick);
  return true;
}

// Names that no record holds are held by the table alone.
void drop_unused_names(EntityTable& table) {
  std::size_t unused = 0;
  for (const auto& [text, name] : table.names)
    if (name.use_count() == 1) ++unused;
  if (unused * 2 <= table.names.size()) return;
  std::erase_if(table.names, [](const auto& entry) { return entry.second.use_count() == 1; });
}

}  // namespace

GridCell grid_cell_of(float x, float z) {
  return {core::saturate_cast<std::int32_t>(std::floor(x / grid_cell_size)),
          core::saturate_cast<std::int32_t>(std::floor(z / grid_cell_size))};
}

TablePass begin_table_pass(EntityTable& table, std::span<const multisim::BubbleHandOver> hand_overs) {
  for (const multisim::BubbleHandOver& hand_over : hand_overs) {
    for (const auto& [old_id, new_id] : hand_over.car_ids)
      move_key(table, car_key(hand_over.from, old_id), car_key(hand_over.to, new_id));
    for (const auto& [old_id, new_id] : hand_over.ped_ids)
      move_key(table, ped_key(hand_over.from, old_id), ped_key(hand_over.to, new_id));
  }
  TablePass pass{&table, {}};
  pass.records.reserve(table.entities.size());
  return pass;
}

std::uint32_t entity_id_for(EntityTable& table, const EntityKey& key) {
  if (const auto found = table.ids.find(key); found != table.ids.end()) return found->second;
  // Past the last id the counter starts again at 1; ids of the last pass's records are in use.
  std::uint32_t id = table.last_id;
  do {
    id = id == UINT32_MAX ? 1 : id + 1;
  } while (table.index.contains(id) && id != table.last_id);
  table.last_id = id;
  table.ids.emplace(key, id);
  return id;
}

bool give_known_id(const EntityTable& table, NetEntity& record) {
  const auto found = table.ids.find(record.key);
  if (found == table.ids.end()) return false;
  const NetEntity* before = entity_by_id(table, found->second);
  if (!before) return false;
  record.id = found->second;
  record.state.id = record.id;
  record.slot = before->slot;
  record.revision = same_description(*before, record) ? before->revision : next_revision(before->revision);
  return true;
}

NetEntity& add_entity(TablePass& pass, NetEntity record) {
  EntityTable& table = *pass.table;
  if (!give_known_id(table, record)) {
    record.id = entity_id_for(table, record.key);
    record.state.id = record.id;
    record.revision = 1;
    if (const NetEntity* before = entity_by_id(table, record.id)) {
      record.slot = before->slot;
      record.revision = same_description(*before, record) ? before->revision : next_revision(before->revision);
    } else {
      record.slot = take_slot(table);
    }
  }
  pass.records.push_back(std::move(record));
  return pass.records.back();
}

void finish_table_pass(TablePass& pass, std::uint32_t tick) {
  EntityTable& table = *pass.table;
  IdPositions& index = table.spare_index;
  index.reset(pass.records.size());
  for (std::size_t i = 0; i < pass.records.size(); ++i) index.insert_or_assign(pass.records[i].id, i);
  forget_vanished_keys(table, index);
  std::swap(table.index, table.spare_index);
  std::vector<NetEntity> last_records = std::exchange(table.entities, std::move(pass.records));
  pass.records = {};
  // The last pass's records go before the names are counted, which counts the new list's alone.
  pass.on_pool.history_and_grid =
      record_history_and_grid(table, tick, table.spare_index, std::move(last_records), pass.pooled);
  drop_unused_names(table);
}

std::optional<std::uint32_t> entity_id_of(const EntityTable& table, const EntityKey& key) {
  const auto found = table.ids.find(key);
  if (found == table.ids.end()) return std::nullopt;
  return found->second;
}

const NetEntity* entity_by_id(const EntityTable& table, std::uint32_t id) {
  const std::size_t* found = table.index.find(id);
  if (!found) return nullptr;
  if (*found >= table.entities.size()) {
    assert(false && "entity table: an index entry outside the list");
    std::abort();
  }
  return &table.entities[*found];
}

std::optional<EntityKey> entity_key_of(const EntityTable& table, std::uint32_t id) {
  const NetEntity* record = entity_by_id(table, id);
  if (!record) return std::nullopt;
  return record->key;
}

SharedName interned_name(const EntityTable& table, std::string_view text) {
  const auto found = table.names.find(text);
  return found == table.names.end() ? nullptr : found->second;
}

SharedName intern_entity_name(EntityTable& table, std::string_view text) {
  if (const auto found = table.names.find(text); found != table.names.end()) return found->second;
  auto name = std::make_shared<const std::string>(text);
  table.names.emplace(std::string(text), name);
  return name;
}

std::optional<glm::vec3> position_at(const EntityTable& table, std::uint32_t id, std::uint32_t tick) {
  const auto found = table.history.find(id);
  if (found == table.history.end() || found->second.empty()) return std::nullopt;
  const auto& samples = found->second;
  const PositionSample* before = nullptr;
  const PositionSample* after = nullptr;
  for (const PositionSample& sample : samples) {
    if (sample.tick <= tick) {
      before = &sample;
      after = nullptr;
    } else if (!after) {
      after = &sample;
      if (before) break;
    }
  }
  const auto point = [](const PositionSample& s) { return glm::vec3{s.x, s.y, s.z}; };
  if (before && after) {
    const float f = static_cast<float>(tick - before->tick) / static_cast<float>(after->tick - before->tick);
    return point(*before) * (1.0f - f) + point(*after) * f;
  }
  if (before) return point(*before);
  return point(*after);
}

}  // namespace brenvik::net::server
