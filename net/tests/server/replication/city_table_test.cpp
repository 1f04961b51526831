// The table pass on the sample city: a joined player walking in a bubble with traffic and
// pedestrians gives the table its cars and pedestrians, each near the bubble's players, each car
// with its model's name; a second pass keeps their ids; snapshots carry them.
#include <gtest/gtest.h>

#include <cmath>

#include "../server/server_fixtures.hpp"
#include "brenvik/net/server/replication/registry_entities.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"

namespace brenvik::net::server::test {
namespace {

TEST(CityTable, ABubblesCarsAndPedestriansAreReplicated) {
  NetServerConfig config = testkit::net::test_server_config();
  config.world_options.traffic_on = true;
  config.world_options.peds_on = true;
  Server server = sample_server(config);
  auto clients = connect_clients(server, 1);
  const auto all = raw(clients);
  join_all(server, all);
  std::uint32_t sequence = 0;
  EntityTable table;
  std::size_t cars = 0, peds = 0;
  for (int round = 0; round < 450 && (cars == 0 || peds == 0); ++round) {
    protocol::ClientState state;
    state.sequence = ++sequence;
    state.clock = 300;
    clients[0]->send_state(state);
    testkit::net::pump_rounds(server, all, 1);
    rebuild_entity_table(table, server.world, *server.registry, server.player_states, *server.mod_vehicles, {},
                         server.tick);
    cars = peds = 0;
    for (const NetEntity& record : table.entities) {
      if (record.key.kind == EntityKeyKind::Car) ++cars;
      if (record.key.kind == EntityKeyKind::Ped) ++peds;
    }
  }
  ASSERT_GT(cars, 0u);
  ASSERT_GT(peds, 0u);
  const auto ids_before = table.ids;
  for (const NetEntity& record : table.entities) {
    EXPECT_EQ(record.state.id, record.id);
    EXPECT_EQ(entity_key_of(table, record.id), record.key);
    // Near the player at the origin: within the traffic's radius and then some.
    EXPECT_LT(std::hypot(record.world.x, record.world.z), 1000.0f) << model_name(record);
    EXPECT_TRUE(std::isfinite(record.world.y));
    if (record.key.kind == EntityKeyKind::Car) {
      EXPECT_EQ(record.kind, protocol::EntityClass::Car);
      EXPECT_FALSE(model_name(record).empty());
    }
    if (record.key.kind == EntityKeyKind::Ped) {
      EXPECT_EQ(record.kind, protocol::EntityClass::Person);
      EXPECT_NE(model_name(record).find(".bnt"), std::string::npos) << model_name(record);
    }
  }
  // The player itself is there once, with its player id.
  const std::uint32_t player = server.clients.at(1).world_player;
  ASSERT_TRUE(entity_id_of(table, player_key(player)));
  EXPECT_EQ(entity_by_id(table, *entity_id_of(table, player_key(player)))->player, server.clients.at(1).player_id);

  // Without a step between, a second pass keeps every id.
  rebuild_entity_table(table, server.world, *server.registry, server.player_states, *server.mod_vehicles, {},
                       server.tick + 1);
  EXPECT_EQ(table.ids, ids_before);

  // A client at the origin is sent the nearest ones, its own player never.
  Replication r;
  r.player_id = server.clients.at(1).player_id;
  const protocol::Snapshot s = replicate_for_client(r, table, server.tick + 1, sequence, {0, 0, 0});
  EXPECT_FALSE(s.states.empty());
  EXPECT_EQ(s.entities.size(), s.states.size());
  for (const protocol::EntityState& state : s.states) EXPECT_NE(state.id, *entity_id_of(table, player_key(player)));
  const auto bytes = protocol::encode_snapshot(s);
  const auto decoded = protocol::decode_snapshot(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, s);
}

}  // namespace
}  // namespace brenvik::net::server::test
