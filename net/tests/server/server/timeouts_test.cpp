// Connections that hold a slot without playing, over the real transport: clients that vanish
// whatever time-out their token names, clients that never say Hello, and clients that never
// acknowledge. Each is disconnected within its bound, with one line naming why, and a new player
// then joins.
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/transport/connection.hpp"
#include "brenvik/net/transport/netcode_server.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

using testkit::net::pump;
using testkit::net::pump_rounds;

constexpr float half_second = 0.5f;

protocol::ClientState state_at(float x_metres) {
  protocol::ClientState state;
  state.sequence = 1;
  state.clock = 300;
  state.pose.position = {static_cast<std::int32_t>(std::lround(x_metres * 100.0f)), 0, 0};
  return state;
}

// Seconds of the server's clock, in rounds of `step`, until `done` holds; -1 when it did not
// within `most` seconds.
float seconds_until(Server& server, const std::vector<TestClient*>& clients, const std::function<bool()>& done,
                    float most, float step) {
  float waited = 0;
  while (!done()) {
    if (waited > most) return -1;
    pump_rounds(server, clients, 1, step);
    waited += step;
  }
  return waited;
}

// A new client joins the server.
void expect_a_new_player_joins(Server& server, std::uint64_t id) {
  auto late = TestClient::connect(testkit::net::server_address(server), id);
  ASSERT_TRUE(pump(server, {late.get()}, [&] { return late->connected() && server.clients.contains(id); }));
  join_all(server, {late.get()});
  EXPECT_TRUE(server.clients.at(id).name.has_value());
}

std::size_t count_of(const core::log::CaptureSink& capture, std::string_view text) {
  std::size_t n = 0;
  for (const std::string& line : capture.texts())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

struct VanishingCase {
  const char* label;
  std::int32_t token_timeout;  // 0: the token asks for none
};

class Vanishing : public testing::TestWithParam<VanishingCase> {};

// Joined players whose clients vanish are timed out by the server's own bound, whatever their
// tokens say, and take their bubbles with them: the full server takes a new player.
TEST_P(Vanishing, TheServersSilenceBoundFreesEverySlotAndBubble) {
  ServerLogLines shown;
  core::log::CaptureSink capture;
  Server server = sample_server();
  const std::size_t bubbles_before = server.world.bubble_map.size();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::uint64_t id = 1; id <= server.config.max_players; ++id)
    clients.push_back(TestClient::connect(testkit::net::server_address(server), id, GetParam().token_timeout));
  ASSERT_TRUE(pump(server, raw(clients), [&] { return server.clients.size() == server.config.max_players; }));
  join_all(server, raw(clients));
  // Each stands 1.5 km from the last, in a bubble of his own.
  for (std::size_t i = 0; i < clients.size(); ++i) clients[i]->send_state(state_at(1500.0f * float(i)));
  ASSERT_TRUE(pump(server, raw(clients), [&] { return server.player_states.size() == clients.size(); }));
  pump_rounds(server, raw(clients), 3);
  EXPECT_GT(server.world.bubble_map.size(), bubbles_before + 1);

  // They vanish: nothing more arrives from them.
  const float waited = seconds_until(server, {}, [&] { return server.clients.empty(); }, 30.0f, half_second);
  ASSERT_GE(waited, 0.0f) << "the vanished players still hold their slots";
  const float bound = std::chrono::duration<float>(transport::netcode::kServerSilenceTimeout).count();
  EXPECT_LE(waited, bound + 1.0f);
  EXPECT_EQ(count_of(capture, "left: connection timed out"), clients.size());
  pump_rounds(server, {}, 3);
  EXPECT_TRUE(server.player_states.empty());
  EXPECT_LE(server.world.bubble_map.size(), bubbles_before);
  expect_a_new_player_joins(server, 100);
}

INSTANTIATE_TEST_SUITE_P(Tokens, Vanishing,
                         testing::Values(VanishingCase{"no_timeout", 0}, VanishingCase{"an_hour", 3600}),
                         [](const auto& info) { return std::string(info.param.label); });

// Clients that keep their connections alive and never say Hello are disconnected 10 s after
// they connected, so that they cannot keep players out.
TEST(Timeouts, ClientsThatNeverSayHelloAreDisconnectedAfterTenSeconds) {
  ServerLogLines shown;
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto idle = connect_clients(server, static_cast<int>(server.config.max_players));
  const float waited = seconds_until(server, raw(idle), [&] { return server.clients.empty(); }, 20.0f,
                                     testkit::net::test_tick_seconds);
  ASSERT_GE(waited, 0.0f) << "the silent clients still hold their slots";
  EXPECT_GE(waited, 9.5f);
  EXPECT_LE(waited, 11.0f);
  EXPECT_EQ(count_of(capture, "left: no Hello within 10 s"), idle.size());
  EXPECT_TRUE(pump(server, raw(idle), [&] {
    for (const auto& client : idle)
      if (!client->ended()) return false;
    return true;
  }));
  expect_a_new_player_joins(server, 100);
}

// A joined client that keeps its connection alive but acknowledges nothing has the server's
// messages to it waiting unacknowledged: it is disconnected 10 s later instead of having them
// resent for ever.
TEST(Timeouts, AClientThatNeverAcknowledgesIsDisconnected) {
  ServerLogLines shown;
  core::log::CaptureSink capture;
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  TestClient& mute = *clients[0];
  mute.send(testkit::net::test_hello("mute", server.config.world_mods));
  mute.update({});  // the Hello leaves; from now on the client's channel layer sends nothing
  ASSERT_TRUE(pump(server, {}, [&] {
    mute.udp().update(std::chrono::duration_cast<transport::Duration>(
        std::chrono::duration<double>(testkit::net::test_tick_seconds)));
    return server.clients.at(1).name.has_value();
  }));
  float waited = 0;
  while (server.clients.contains(1) && waited < 20.0f) {
    pump_rounds(server, {}, 1);
    (void)mute.udp().update(std::chrono::duration_cast<transport::Duration>(
        std::chrono::duration<double>(testkit::net::test_tick_seconds)));  // keep-alives only
    waited += testkit::net::test_tick_seconds;
  }
  EXPECT_FALSE(server.clients.contains(1)) << "the client that acknowledges nothing is still connected";
  EXPECT_GE(waited, 9.5f);
  EXPECT_LE(waited, 11.0f);
  EXPECT_EQ(count_of(capture, std::string("left: ") + std::string(transport::kAcknowledgementTimeoutReason)), 1u);
  expect_a_new_player_joins(server, 100);
}

}  // namespace
}  // namespace brenvik::net::server::test
