// Clients connecting and leaving over the real transport: records, player ids, the server's
// limit, and what a leaver takes with him.
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/transport/udp_link.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

using testkit::net::pump;
using testkit::net::pump_rounds;

protocol::ClientState standing_state(std::uint32_t sequence) {
  protocol::ClientState state;
  state.sequence = sequence;
  state.clock = 300;
  return state;
}

TEST(Connections, EachClientGetsARecordAPlayerIdAndItsSlot) {
  Server server = sample_server();
  auto clients = connect_clients(server, 3, 11);
  ASSERT_EQ(server.clients.size(), 3u);
  std::uint32_t expected_player = 1;
  for (const auto& [id, record] : server.clients) {
    EXPECT_EQ(record.player_id, expected_player);
    EXPECT_EQ(record.world_player, expected_player);
    EXPECT_FALSE(record.name);
    EXPECT_EQ(server.client_transport.at(id), 0u);
    ++expected_player;
  }
  EXPECT_EQ(server.next_player_id, 3u);
}

// Past 2^32 - 1 the player ids start again at 1, skipping 0 and the ids still held, so a new
// client never shares a player or world player with one still connected.
TEST(Connections, PlayerIdsWrapToOneSkippingIdsInUse) {
  Server server = sample_server();
  auto first = connect_clients(server, 1, 11);
  ASSERT_EQ(server.clients.at(11).player_id, 1u);
  server.next_player_id = UINT32_MAX;
  auto second = connect_clients(server, 1, 12);
  ASSERT_TRUE(server.clients.contains(12));
  EXPECT_EQ(server.clients.at(12).player_id, 2u);
  EXPECT_EQ(server.clients.at(12).world_player, 2u);
  EXPECT_EQ(server.next_player_id, 2u);
}

TEST(Connections, AFullServerRefusesTheNextClientWithoutARecord) {
  ServerLogLines shown;  // whatever filter an earlier test left
  core::log::CaptureSink capture;
  // The link takes more clients than the server, so that the server's own count refuses.
  Server server = sample_server();
  server.config.max_players = 2;
  auto clients = connect_clients(server, 2);
  // Neither has said Hello: both count.
  auto third = TestClient::connect(testkit::net::server_address(server), 3);
  auto all = raw(clients);
  all.push_back(third.get());
  EXPECT_TRUE(pump(server, all, [&] { return capture.contains("net: client 3 refused: the server is full"); }));
  EXPECT_FALSE(server.clients.contains(3));
  EXPECT_FALSE(server.client_transport.contains(3));
  EXPECT_EQ(server.next_player_id, 2u);
  EXPECT_TRUE(pump(server, all, [&] { return third->ended(); }));
  EXPECT_EQ(server.clients.size(), 2u);
}

TEST(Connections, TheLinkOfAServerForTwoDeniesAThird) {
  NetServerConfig config = testkit::net::test_server_config();
  config.max_players = 2;
  Server server = sample_server(config);
  auto clients = connect_clients(server, 2);
  auto third = TestClient::connect(testkit::net::server_address(server), 3);
  auto all = raw(clients);
  all.push_back(third.get());
  EXPECT_TRUE(pump(server, all, [&] { return third->ended(); }));
  EXPECT_FALSE(server.clients.contains(3));
  EXPECT_EQ(server.clients.size(), 2u);
}

struct LeaverCase {
  const char* label;
  bool joined;
};

class Leaving : public testing::TestWithParam<LeaverCase> {};

TEST_P(Leaving, TheLeaverTakesHisRecordsWithHim) {
  ServerLogLines shown;  // whatever filter an earlier test left
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto clients = connect_clients(server, 2);
  join_all(server, {clients[0].get()});  // the one who stays
  if (GetParam().joined) {
    clients[1]->send(testkit::net::test_hello("Leaver"));
    ASSERT_TRUE(pump(server, raw(clients), [&] { return server.clients.at(2).name.has_value(); }));
  }
  clients[1]->send_state(standing_state(1));
  if (GetParam().joined) {
    ASSERT_TRUE(pump(server, raw(clients), [&] { return server.player_states.contains(2); }));
    EXPECT_TRUE(server.world.player_table.contains(2));
  }
  server.events.clear();
  clients[1]->disconnect();
  ASSERT_TRUE(pump(server, raw(clients), [&] { return !server.clients.contains(2); }));
  EXPECT_FALSE(server.client_transport.contains(2));
  EXPECT_FALSE(server.world.player_table.contains(2));
  EXPECT_FALSE(server.player_states.contains(2));
  pump_rounds(server, raw(clients), 5);
  const auto left = clients[0]->received<protocol::server_msg::PlayerLeft>();
  if (GetParam().joined) {
    EXPECT_TRUE(capture.contains("net: player 2 (Leaver) left: "));
    ASSERT_FALSE(server.events.empty());
    EXPECT_EQ(server.events.front(), ServerEvent(server_event::Left{2}));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].player_id, 2u);
  } else {
    EXPECT_TRUE(capture.contains("net: player 2 (?) left: "));
    for (const ServerEvent& event : server.events) EXPECT_FALSE(std::holds_alternative<server_event::Left>(event));
    EXPECT_TRUE(left.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAName, Leaving,
                         testing::Values(LeaverCase{"named", true}, LeaverCase{"nameless", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A client id that already has a record through one transport is refused on another, and the
// refused connection's end leaves the first record alone.
TEST(Connections, AnIdInUseIsRefusedOnTheOtherSlotAndItsEndChangesNothing) {
  ServerLogLines shown;  // whatever filter an earlier test left
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto second_link = transport::bind_server_transport("127.0.0.1:0", {}, 8);
  ASSERT_TRUE(second_link);
  const core::SocketAddress second_address = (*second_link)->public_addresses().front();
  add_udp_endpoint(server, std::move(*second_link));
  auto first = connect_clients(server, 1, 5);
  auto twin = TestClient::connect(second_address, 5);
  std::vector<TestClient*> all = {first[0].get(), twin.get()};
  EXPECT_TRUE(pump(server, all, [&] { return capture.contains("net: client 5 refused: the id is in use"); }));
  EXPECT_TRUE(pump(server, all, [&] { return twin->ended(); }));
  pump_rounds(server, all, 10);
  ASSERT_TRUE(server.clients.contains(5));
  EXPECT_EQ(server.client_transport.at(5), 0u);
  EXPECT_EQ(server.next_player_id, 1u);
  EXPECT_TRUE(first[0]->connected());
}

}  // namespace
}  // namespace brenvik::net::server::test
