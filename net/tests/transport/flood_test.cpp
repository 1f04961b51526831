// A flood of valid connection requests from 400 loopback hosts over the real socket: the server
// opens at most its budget of requests per update, drops the rest, and a player still connects.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/netcode_server.hpp"
#include "loopback.hpp"

namespace brenvik::net::transport {
namespace {

using test::LoopbackServer;

constexpr std::size_t kHosts = 400;
constexpr std::size_t kRequestsPerRound = 600;  // 30,000 a second at rounds of 20 ms

struct Flood {
  explicit Flood(const SocketAddress& server) : server(server) {
    for (std::size_t i = 0; i < kHosts; ++i) {
      sockets.push_back(
          UdpSocket::bind(SocketAddress::v4(127, 1, std::uint8_t(i / 200), std::uint8_t(i % 200 + 1), 0)).value());
      EXPECT_TRUE(sockets.back().set_nonblocking());
    }
    // Ten tokens per host, each always sent from its host: every request passes every check.
    for (std::uint64_t id = 0; id < 10 * kHosts; ++id) {
      netcode::UnsecureTokenSettings settings;
      settings.client_id = 10'000 + id;
      settings.current_time = unix_time_now();
      settings.server_addresses = {server};
      const auto token = netcode::make_unsecure_token(settings);
      requests.push_back(
          netcode::write_request({token.protocol_id, token.expire_timestamp, token.nonce, token.private_data}));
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

int receive_buffer(int fd) {
  int size = 0;
  socklen_t length = sizeof size;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
  return size;
}

TEST(Flood, TheServerOpensItsBudgetOfRequestsPerUpdateAndAPlayerStillConnects) {
  LoopbackServer server(8);
  if (receive_buffer(server.link->fd()) < 2 * 1024 * 1024)
    GTEST_SKIP() << "the system grants the socket too small a buffer to hold one round of the flood";
  Flood flood(server.address());
  flood.send(kRequestsPerRound);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all of them in the socket
  server.tick(test::kRound);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(flood.replies(), netcode::kRequestsPerUpdate);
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
