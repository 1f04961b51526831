/*
 * Lets a test write the server's state directly and then act as a client. SetUp joins both
 * clients; after that a test places players with stand, gives weapons with arm and builds the
 * table with fill_table, whose returned wire ids go into the messages. handle passes a message
 * straight to the server, so its effect on record(i) can be checked at once, while replies reach
 * the clients only through deliver. Any server step belongs before fill_table, as the table is
 * otherwise built anew from the world.
 */
#pragma once
// Two joined test clients on the sample city, their players standing in the shared world, and
// the replicated table filled by hand with the entities a test names.

#include <memory>
#include <vector>

#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/net_entity.hpp"
#include "brenvik/net/server/server/client_messages.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {

struct TableEntry {
  // Not explicit, so tests can write entries as bare braces and leave off the trailing defaults.
  TableEntry(EntityKey key, glm::vec3 world = {}, protocol::EntityClass kind = protocol::EntityClass::Car,
             const char* model = "hatch01", std::optional<std::uint32_t> player = std::nullopt)
      : key(key), world(world), kind(kind), model(model), player(player) {}
  EntityKey key;
  glm::vec3 world{};
  protocol::EntityClass kind = protocol::EntityClass::Car;
  // Only the pointer is kept, so the text must live until fill_table has interned it; string
  // literals do.
  const char* model = "hatch01";
  std::optional<std::uint32_t> player;
};

class InGame : public testing::Test {
 protected:
  Server server = sample_server();
  // Declared after server because it is initialised from it; it is also destroyed first.
  std::vector<std::unique_ptr<TestClient>> clients = connect_clients(server, 2);

  void SetUp() override { join_all(server, raw(clients)); }

  ClientRecord& record(int i) { return server.clients.at(clients[i]->id()); }
  std::uint32_t world_player(int i) { return record(i).world_player; }

  void stand(int i, glm::vec3 at, bool driving = false) {
    multisim::PlayerMotion motion;
    motion.position = {at.x, at.y, at.z};
    motion.driving = driving;
    multisim::set_player_state(server.world, world_player(i), motion, {0, 0});
    // Creates the entry if there is none; an existing one keeps its other fields, such as car.
    PlayerState& state = server.player_states[world_player(i)];
    state.world_player = world_player(i);
    state.player_id = record(i).player_id;
  }

  // The player's last accepted state carries the weapon.
  void arm(int i, game::WeaponIndex weapon) {
    // Starts from the state already there, so only the weapon changes.
    protocol::ClientState state = record(i).last_state.value_or(protocol::ClientState{});
    state.status.weapon = game::weapon_wire_id(weapon);
    record(i).last_state = state;
  }

  // The table holds exactly these entries; their wire ids in order.
  std::vector<std::uint32_t> fill_table(const std::vector<TableEntry>& entries) {
    TablePass pass = begin_table_pass(*server.table, {});
    std::vector<std::uint32_t> ids;
    for (const TableEntry& entry : entries) {
      NetEntity entity;
      entity.key = entry.key;
      entity.kind = entry.kind;
      entity.model = intern_entity_name(*server.table, entry.model);
      entity.player = entry.player;
      entity.world = entry.world;
      // One id per entry in the same order, so ids[n] belongs to entries[n].
      ids.push_back(add_entity(pass, std::move(entity)).id);
    }
    finish_table_pass(pass, server.tick);
    return ids;
  }

  void handle(int i, protocol::ClientMessage message) {
    handle_client_message(server, clients[i]->id(), std::move(message));
  }
  // Uses the default time step, so the server may step here and change rides or the table; check
  // records before calling it.
  void deliver() { testkit::net::pump_rounds(server, raw(clients), 4); }
};

}  // namespace brenvik::net::server::test
