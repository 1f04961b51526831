#pragma once
// A server on the sample city with in-process bots on the city's roads, placed as the server
// program places them, and the tick that runs the server and then every bot.

#include <gtest/gtest.h>

#include <vector>

#include "brenvik/multisim/bots/bot_roads.hpp"
#include "brenvik/multisim/bots/spawn_points.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/bot.hpp"
#include "brenvik/net/server/server/bot_links.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {

inline NetServerConfig bot_server_config() {
  NetServerConfig config = testkit::net::test_server_config();
  config.max_players = 64;
  return config;
}

inline multisim::BotRoads sample_roads() {
  auto roads = multisim::build_bot_roads(sample_disc(), multisim::BotsAt{0, 0});
  EXPECT_TRUE(roads) << roads.error().full();
  return roads ? std::move(*roads) : multisim::BotRoads{};
}

struct BotWorld {
  Server server = sample_server(bot_server_config());
  multisim::BotRoads roads = sample_roads();
  std::vector<Bot> bots;

  // Lane starts within 300 m of the city's centre, 5 m apart.
  std::vector<multisim::BotSpawn> spawn_points(std::uint64_t count) const {
    const multisim::BotsAt centre = multisim::bot_spawn_centre(roads, {0, 0});
    return multisim::pick_bot_spawn_points(*roads.graph, count, centre.x, centre.z, 300.0f, 5.0f);
  }

  // `count` bots of which the first `driving` drive, on the roads' lane starts in turn.
  void add_bots(std::uint64_t count, std::uint64_t driving) {
    const auto spawns = spawn_points(count);
    ASSERT_FALSE(spawns.empty());
    for (std::uint64_t k = 1; k <= count; ++k) {
      const multisim::BotSpawn& spawn = spawns[(k - 1) % spawns.size()];
      auto client = new_bot_client(connect_bot(server), "Bot " + std::to_string(k));
      set_bot_client_mods(*client, server.config.world_mods);
      bots.push_back(make_bot(std::move(client), roads, spawn.segment, spawn.distance, std::uint32_t(k), driving));
    }
  }

  void tick(float dt = testkit::net::test_tick_seconds) {
    server_update(server, dt);
    for (Bot& bot : bots) bot_update(bot, dt);
  }

  bool all_joined() const {
    for (const Bot& bot : bots) {
      if (!bot_joined(*bot.client)) return false;
    }
    return true;
  }
};

inline std::uint32_t player_of(const Bot& bot) { return std::get<join::Joined>(bot.client->join_state).player_id; }

// Whether the mirror holds an entity of `player`.
inline bool mirrors_player(const BotClient& client, std::uint32_t player) {
  for (const auto& [id, entry] : client.mirror) {
    if (entry.entity.player == player) return true;
  }
  return false;
}

// Every mirrored entity is in the server's table and known to the server as sent to that client.
inline testing::AssertionResult mirror_matches_server(const Server& server, std::uint64_t client_id,
                                                      const BotClient& client) {
  const auto record = server.clients.find(client_id);
  if (record == server.clients.end() || !record->second.replication) {
    return testing::AssertionFailure() << "no record for client " << client_id;
  }
  for (const auto& [id, entry] : client.mirror) {
    if (!entity_by_id(*server.table, id)) return testing::AssertionFailure() << "entity " << id << " left the table";
    if (!record->second.replication->known.contains(id)) {
      return testing::AssertionFailure() << "entity " << id << " was removed for client " << client_id;
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace brenvik::net::server::test
