// A flood of valid connection requests from 400 hosts: the connection manager opens exactly its
// budget of requests per update and drops the rest; over the real socket, whatever buffer the
// system grants it, the server answers at most that budget and a player still connects.
#include <gtest/gtest.h>

#include <thread>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/netcode_server.hpp"
#include "loopback.hpp"

namespace brenvik::net::transport {
namespace {

using test::LoopbackServer;

constexpr std::size_t kHosts = 400;
constexpr std::size_t kRequestsPerRound = 600;  // 30,000 a second at rounds of 20 ms

// Ten tokens per host, each always sent from its host: every request passes every check.
std::vector<netcode::RequestBytes> flood_requests(const SocketAddress& server) {
  std::vector<netcode::RequestBytes> requests;
  for (std::uint64_t id = 0; id < 10 * kHosts; ++id) {
    netcode::UnsecureTokenSettings settings;
    settings.client_id = 10'000 + id;
    settings.current_time = unix_time_now();
    settings.server_addresses = {server};
    const auto token = netcode::make_unsecure_token(settings);
    requests.push_back(
        netcode::write_request({token.protocol_id, token.expire_timestamp, token.nonce, token.private_data}));
  }
  return requests;
}

SocketAddress flood_host(std::size_t i, std::uint16_t port = 0) {
  return SocketAddress::v4(127, 1, std::uint8_t(i / 200), std::uint8_t(i % 200 + 1), port);
}

struct Flood {
  explicit Flood(const SocketAddress& server) : server(server), requests(flood_requests(server)) {
    for (std::size_t i = 0; i < kHosts; ++i) {
      sockets.push_back(UdpSocket::bind(flood_host(i)).value());
      EXPECT_TRUE(sockets.back().set_nonblocking());
    }
  }
  void send(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++sent)
      EXPECT_TRUE(sockets[sent % kHosts].send_to(server, requests[sent % requests.size()]));
  }
  // Challenges that came back since the last call.
  std::size_t replies() {
    std::size_t n = 0;
    std::array<std::uint8_t, 2048> buffer;
    for (UdpSocket& socket : sockets)
      while (socket.receive(buffer).value()) ++n;
    return n;
  }

  SocketAddress server;
  std::vector<UdpSocket> sockets;
  std::vector<netcode::RequestBytes> requests;
  std::size_t sent = 0;
};

// Below the socket, so that no system's buffer size decides how many requests arrive at once.
TEST(Flood, TheServerOpensItsBudgetOfRequestsPerUpdate) {
  const SocketAddress address = SocketAddress::v4(127, 0, 0, 1, 7777);
  std::size_t replies = 0;
  netcode::Server server({unix_time_now(), 8, netcode::kProtocolId, {address}, netcode::kUnsecureKey},
                         [&replies](const SocketAddress&, std::span<const std::uint8_t>) { ++replies; });
  const auto requests = flood_requests(address);
  std::size_t sent = 0;
  const auto send = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++sent)
      (void)server.process(flood_host(sent % kHosts, 40'000), requests[sent % requests.size()]);
  };
  send(kRequestsPerRound);
  EXPECT_EQ(replies, netcode::kRequestsPerUpdate);
  // The rest were dropped, not put off; each update opens a new budget.
  (void)server.update(test::kRound);
  EXPECT_EQ(replies, netcode::kRequestsPerUpdate);
  send(kRequestsPerRound);
  EXPECT_EQ(replies, 2 * netcode::kRequestsPerUpdate);
}

TEST(Flood, OverTheSocketTheServerAnswersAtMostItsBudgetAndAPlayerStillConnects) {
  LoopbackServer server(8);
  Flood flood(server.address());
  flood.send(kRequestsPerRound);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all of them that the buffer holds
  server.tick(test::kRound);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::size_t answered = flood.replies();
  EXPECT_GT(answered, 0u);
  EXPECT_LE(answered, netcode::kRequestsPerUpdate);
  // The rest were dropped, not put off: their clients ask again.
  server.tick(test::kRound);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(flood.replies(), 0u);

  // The flood goes on; a player connects within 2 s of the server's clock.
  auto client = test::make_client(test::client_settings(server, 1));
  int rounds = 0;
  for (; rounds < 100 && !client->is_connected(); ++rounds) {
    flood.send(kRequestsPerRound);
    server.tick(test::kRound);
    (void)flood.replies();
    EXPECT_TRUE(client->update(test::kRound));
    client->flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(client->is_connected()) << netcode::client_state_name(client->state());
  EXPECT_LT(rounds, 100);
}

}  // namespace
}  // namespace brenvik::net::transport
