// Bots on a server on the sample city: in-process bots join and see each other, a bot over the
// UDP link end joins beside them, a UDP client cannot take a bot's id, driving bots turn back at
// the city's dead end, and a soak of 16 bots.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cmath>

#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/testkit/net/udp_bot_link.hpp"
#include "bot_world.hpp"

namespace brenvik::net::server::test {
namespace {

TEST(BotsOnAServer, InProcessBotsJoinAndSeeEachOther) {
  BotWorld world;
  world.add_bots(3, 1);
  for (int i = 0; i < 90 && !world.all_joined(); ++i) world.tick();
  ASSERT_TRUE(world.all_joined());
  for (int i = 0; i < 60; ++i) world.tick();
  EXPECT_EQ(world.server.clients.size(), 3u);
  for (std::size_t k = 0; k < world.bots.size(); ++k) {
    const auto& record = world.server.clients.at(first_bot_id - k);
    ASSERT_TRUE(record.name);
    EXPECT_EQ(*record.name, "Bot " + std::to_string(k + 1));
    EXPECT_EQ(world.server.client_transport.at(first_bot_id - k), 1u);
    EXPECT_GT(world.bots[k].client->snapshots, 0u);
    EXPECT_TRUE(mirror_matches_server(world.server, first_bot_id - k, *world.bots[k].client));
  }
  EXPECT_TRUE(world.bots[0].car_requested);
  EXPECT_FALSE(world.bots[1].car_requested);
  // Bot 2 sees bot 3's player, in the world where bot 3's state put it.
  EXPECT_TRUE(mirrors_player(*world.bots[1].client, player_of(world.bots[2])));
  EXPECT_TRUE(mirrors_player(*world.bots[2].client, player_of(world.bots[1])));
}

TEST(BotsOnAServer, ABotOverTheUdpLinkEndJoinsBesideInProcessBots) {
  BotWorld world;
  world.add_bots(2, 0);
  auto end = testkit::net::udp_bot_link(testkit::net::server_address(world.server), 50);
  ASSERT_TRUE(end);
  const int fd = testkit::net::udp_bot_link_fd(*end);
  auto client = new_bot_client(std::move(end), "Remote");
  set_bot_client_mods(*client, world.server.config.world_mods);
  const multisim::BotSpawn spawn = world.spawn_points(1).front();
  world.bots.push_back(make_bot(std::move(client), world.roads, spawn.segment, spawn.distance, 3, 3));
  Bot& remote = world.bots.back();
  for (int i = 0; i < 300 && !world.all_joined(); ++i) {
    world.tick();
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, 2);
  }
  ASSERT_TRUE(world.all_joined());
  for (int i = 0; i < 60; ++i) {
    world.tick();
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, 2);
  }
  ASSERT_TRUE(world.server.clients.contains(50));
  EXPECT_EQ(*world.server.clients.at(50).name, "Remote");
  EXPECT_EQ(world.server.client_transport.at(50), 0u) << "carried by the UDP slot";
  EXPECT_TRUE(remote.car_requested);
  EXPECT_GT(remote.client->snapshots, 0u);
  EXPECT_TRUE(mirrors_player(*remote.client, player_of(world.bots[0])));
  EXPECT_TRUE(mirrors_player(*remote.client, player_of(world.bots[1])));
  EXPECT_TRUE(mirrors_player(*world.bots[0].client, player_of(remote)));
  // The taxi it asked for: the server keeps it as the player's car, and the others see the
  // player as a taxi.
  const auto& record = world.server.clients.at(50);
  ASSERT_TRUE(record.stored_car);
  EXPECT_EQ(record.stored_car->model, "taxi");
  bool seen_as_taxi = false;
  for (const auto& [id, entry] : world.bots[0].client->mirror) {
    if (entry.entity.player == player_of(remote) && entry.entity.model == "taxi") seen_as_taxi = true;
  }
  EXPECT_TRUE(seen_as_taxi);
}

TEST(BotsOnAServer, AUdpClientThatTakesABotsIdIsRefusedAndTheBotStays) {
  BotWorld world;
  world.add_bots(1, 0);
  for (int i = 0; i < 30 && !world.all_joined(); ++i) world.tick();
  ASSERT_TRUE(world.all_joined());
  core::log::CaptureSink capture;
  auto intruder = TestClient::connect(testkit::net::server_address(world.server), first_bot_id);
  ASSERT_TRUE(intruder);
  const bool ended = testkit::net::pump(
      world.server, {intruder.get()},
      [&] {
        for (Bot& bot : world.bots) bot_update(bot, testkit::net::test_tick_seconds);
        return intruder->ended();
      },
      300);
  EXPECT_TRUE(ended) << "the UDP client is refused";
  EXPECT_TRUE(capture.contains("net: client 18446744073709551614 refused: the id is in use"));
  for (int i = 0; i < 30; ++i) world.tick();
  ASSERT_TRUE(world.server.clients.contains(first_bot_id));
  EXPECT_EQ(*world.server.clients.at(first_bot_id).name, "Bot 1");
  EXPECT_EQ(world.server.client_transport.at(first_bot_id), 1u);
  EXPECT_TRUE(bot_joined(*world.bots[0].client));
  EXPECT_TRUE(world.server.transports[1].connections.is_connected(first_bot_id));
}

// The frame pool makes every client's snapshot as the serial pass does and the sends keep client
// order: each bot gets the very bytes of the serial run.
TEST(BotsOnAServer, SnapshotsMadeOnTheFramePoolAreTheSerialRunsBytes) {
  auto run = [](std::size_t pool_from) {
    BotWorld world;
    world.server.replication_pool_from = pool_from;
    world.add_bots(12, 3);
    for (int i = 0; i < 300; ++i) world.tick();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> digests;
    for (const Bot& bot : world.bots) digests.emplace_back(bot.client->snapshot_digest, bot.client->snapshots);
    return digests;
  };
  const auto serial = run(std::numeric_limits<std::size_t>::max());
  const auto pooled = run(1);
  ASSERT_EQ(serial.size(), 12u);
  EXPECT_GT(serial[0].second, 250u);
  EXPECT_EQ(pooled, serial);
}

// With the city's traffic and pedestrians in the snapshots, the table's records and every
// client's snapshot made on the frame pool give each bot the very bytes of the serial run.
TEST(BotsOnAServer, TrafficSnapshotsMadeOnTheFramePoolAreTheSerialRunsBytes) {
  auto run = [](std::size_t pool_from) {
    NetServerConfig config = bot_server_config();
    config.world_options.traffic_on = true;
    config.world_options.peds_on = true;
    BotWorld world{.server = sample_server(config)};
    world.server.replication_pool_from = pool_from;
    world.server.table_pool_from = pool_from;
    world.add_bots(12, 3);
    for (int i = 0; i < 300; ++i) world.tick();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> digests;
    std::size_t others = 0;  // mirrored cars and pedestrians of the world
    for (const Bot& bot : world.bots) {
      digests.emplace_back(bot.client->snapshot_digest, bot.client->snapshots);
      for (const auto& [id, entry] : bot.client->mirror) others += entry.entity.player ? 0 : 1;
    }
    return std::pair{digests, others};
  };
  const auto [serial, serial_others] = run(std::numeric_limits<std::size_t>::max());
  const auto [pooled, pooled_others] = run(1);
  ASSERT_EQ(serial.size(), 12u);
  EXPECT_GT(serial[0].second, 250u);
  EXPECT_GT(serial_others, 12u * 10u);
  EXPECT_EQ(pooled, serial);
  EXPECT_EQ(pooled_others, serial_others);
}

// The sample city's northbound lane up its eastern street ends where only the one-way northern
// street and the lane back down meet it: a dead end of 100 m that every driving bot reaches in
// time. Each bot turns there and drives back; none jumps and the server refuses no move.
TEST(BotsOnAServer, DrivingBotsTurnBackAtTheDeadEndAndNoMoveIsRefused) {
  BotWorld world;
  world.add_bots(16, 16);
  const auto& segments = world.roads.graph->segments;
  const auto dead_end = std::find_if(segments.begin(), segments.end(), [](const game::traffic::RoadSegment& s) {
    return std::holds_alternative<game::traffic::Lane>(s.kind) && s.next.empty();
  });
  ASSERT_NE(dead_end, segments.end());
  ASSERT_NEAR(dead_end->length, 100, 5);
  const game::Vec3 end = dead_end->points.back();
  std::vector<protocol::Centimetres> last(world.bots.size());
  std::size_t at_the_end = 0;
  float longest_step = 0;
  for (int t = 1; t <= 2 * 60 * 30; ++t) {
    world.tick();
    for (std::size_t k = 0; k < world.bots.size(); ++k) {
      const protocol::Centimetres now = bot_state(world.bots[k]).pose.position;
      if (std::hypot(float(now[0]) / 100 - end.x, float(now[2]) / 100 - end.z) < 1) ++at_the_end;
      if (t > 1) {
        const float dx = float(now[0] - last[k][0]) / 100, dz = float(now[2] - last[k][2]) / 100;
        longest_step = std::max(longest_step, std::hypot(dx, dz));
      }
      last[k] = now;
    }
  }
  ASSERT_TRUE(world.all_joined());
  EXPECT_GT(at_the_end, 0u) << "some bot reached the dead end";
  EXPECT_LE(longest_step, bot_driving_speed * testkit::net::test_tick_seconds + 0.02f) << "no bot jumps";
  for (std::size_t k = 0; k < world.bots.size(); ++k)
    EXPECT_EQ(world.server.clients.at(first_bot_id - k).refused_moves, 0u) << "bot " << k + 1;
}

TEST(BotsOnAServer, SoakSixteenBotsForThreeMinutes) {
  BotWorld world;
  world.add_bots(16, 4);
  constexpr int minute = 30 * 60;
  std::vector<std::uint64_t> bytes_at(4, 0);
  for (int t = 1; t <= 3 * minute; ++t) {
    world.tick();
    if (t % 30 == 0 && world.all_joined()) {
      for (std::size_t k = 0; k < world.bots.size(); ++k) {
        ASSERT_TRUE(mirror_matches_server(world.server, first_bot_id - k, *world.bots[k].client)) << "tick " << t;
      }
    }
    if (t % minute == 0) {
      for (const Bot& bot : world.bots) bytes_at[t / minute] += bot.client->snapshot_bytes;
    }
  }
  ASSERT_TRUE(world.all_joined());
  const std::uint64_t second = bytes_at[2] - bytes_at[1];
  const std::uint64_t third = bytes_at[3] - bytes_at[2];
  EXPECT_GT(second, 16u * minute * 10) << "every bot got snapshots with something in them";
  EXPECT_LE(third, second) << "snapshot bytes of the last minute against the second's";
}

}  // namespace
}  // namespace brenvik::net::server::test
