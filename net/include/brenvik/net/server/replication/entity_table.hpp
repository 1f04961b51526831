#pragma once
// The table of replicated entities, rebuilt once a tick from everything a client may see: every
// record has a stable id, its quantised pose and its interned names; beside the list the table
// keeps the ids by key, the list positions by id, a grid of 64 m cells over the records and a
// two-second history of every record's position.
//
// The server step rebuilds it between the shared world's step and the clients' replication:
// `begin_table_pass` (the tick's bubble hand-overs), `add_entity` for every record in order
// (bubbles, players, placed entities; entity_sources.hpp makes them), `finish_table_pass`.
// Between passes the table is read only, so the clients' replication may run side by side.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/id_positions.hpp"
#include "brenvik/net/server/replication/net_entity.hpp"

namespace brenvik::multisim {
struct BubbleHandOver;
}

namespace brenvik::net::server {

inline constexpr float grid_cell_size = 64.0f;  // metres
inline constexpr std::uint32_t history_ticks = 60;  // samples older than this are dropped

struct GridCell {
  std::int32_t x = 0, z = 0;
  bool operator==(const GridCell&) const = default;
};
struct GridCellHash {
  std::size_t operator()(const GridCell& c) const {
    const std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32) |
                            static_cast<std::uint32_t>(c.z);
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) ^ (h >> 29));
  }
};
// The cell of a world position: floor(x / 64), floor(z / 64), each saturated to i32.
GridCell grid_cell_of(float x, float z);

struct PositionSample {
  std::uint32_t tick = 0;
  float x = 0, y = 0, z = 0;  // world metres
};

// Lookups by the text's bytes without making a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct EntityTable {
  std::vector<NetEntity> entities;  // in pass order
  std::unordered_map<EntityKey, std::uint32_t, EntityKeyHash> ids;  // exactly the keys of the last pass
  IdPositions index;  // id -> position in `entities`
  IdPositions spare_index;  // the storage the next pass indexes into
  // Positions in `entities`; the cells and their lists are kept from pass to pass for their room.
  std::unordered_map<GridCell, std::vector<std::uint32_t>, GridCellHash> grid;
  // The interned model names and tags. Once more than half of them serve no record, the unused
  // ones are dropped.
  std::unordered_map<std::string, SharedName, NameHash, NameEqual> names;
  std::unordered_map<std::uint32_t, std::deque<PositionSample>> history;  // oldest first
  // The slots of the ids in the table: every record's `slot` is below `slot_count`. The slots of
  // ids that left are freed at the end of the pass and handed out again in later passes (last
  // freed first), so the count stays at the most records of one pass plus the new ids of the next.
  std::uint32_t slot_count = 0;
  std::vector<std::uint32_t> free_slots;
  // The last id given out. Past 2^32 - 1 the ids start again at 1, skipping those in use.
  std::uint32_t last_id = 0;
};

// What a pooled pass did on the frame pool: the records made whole there (the rest were added
// as the plain pass adds them), of them the players' shown as themselves and as their cars, and
// whether the history's samples were extended and the grid refilled there (one pool call does
// both, or neither runs there).
struct PoolShare {
  std::size_t records = 0;
  std::size_t players = 0;
  std::size_t player_cars = 0;
  bool history_and_grid = false;
};

// One rebuild in progress: the new list, made while the old one still answers lookups.
struct TablePass {
  EntityTable* table = nullptr;
  std::vector<NetEntity> records;
  std::uint32_t tick = 0;  // the tick the pass is made for
  // Whether the pass spreads its bubbles' and players' records, the history and the grid over the
  // frame pool (the same table as without).
  bool pooled = false;
  PoolShare on_pool{};
};

// Moves the ids of the cars and pedestrians handed to another bubble onto their new keys, then
// starts the new list with room for as many records as the last pass made.
TablePass begin_table_pass(EntityTable& table, std::span<const multisim::BubbleHandOver> hand_overs);

// Gives the record its key's id (a new key gets a new one), its id's slot (a new id takes a free
// one) and its description's revision (raised when the description differs from the last pass's
// under that id), and appends it.
NetEntity& add_entity(TablePass& pass, NetEntity record);

// What `add_entity` gives a record whose key the last pass had: its id, slot and revision, from
// the table alone (false, the record as it was, for any other key). Records made side by side
// take their ids so while no pass adds to the table.
bool give_known_id(const EntityTable& table, NetEntity& record);

// Forgets the keys that were not added (and their history, and frees their slots), indexes the new list, appends every
// record's position to its history (60 ticks kept), refills the grid, puts the new list in place
// and drops the unused names once they are more than half.
void finish_table_pass(TablePass& pass, std::uint32_t tick);

// The id of a key, a new one for a key not seen yet.
std::uint32_t entity_id_for(EntityTable& table, const EntityKey& key);
std::optional<std::uint32_t> entity_id_of(const EntityTable& table, const EntityKey& key);
const NetEntity* entity_by_id(const EntityTable& table, std::uint32_t id);
// The key the record of that id was made under.
std::optional<EntityKey> entity_key_of(const EntityTable& table, std::uint32_t id);
// The one shared copy of a text.
SharedName intern_entity_name(EntityTable& table, std::string_view text);
// The shared copy of a text the table holds already, null for one it does not.
SharedName interned_name(const EntityTable& table, std::string_view text);

// The entity's world position at a past tick, interpolated between the two samples around it;
// the oldest sample for an older tick, the newest for a later one; nothing for an unknown id.
std::optional<glm::vec3> position_at(const EntityTable& table, std::uint32_t id, std::uint32_t tick);

}  // namespace brenvik::net::server
