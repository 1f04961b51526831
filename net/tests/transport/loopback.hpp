#pragma once
// A server link and its connection manager on 127.0.0.1, and clients of both layers, pumped
// together on a simulated clock. Between rounds the pump waits (at most a few milliseconds) for
// the sockets to become readable, so that loopback delivery never races the test.

#include <poll.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/net/transport/udp_client.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::net::transport::test {

inline constexpr Duration kRound = std::chrono::milliseconds(20);

struct LoopbackServer {
  explicit LoopbackServer(std::uint64_t max_clients, std::string_view bind = "127.0.0.1:0")
      : link(bind_server_transport(bind, {}, max_clients).value()), connections(connection_config()) {}

  void tick(Duration dt) {
    connections.update(dt);
    EXPECT_TRUE(link->poll(dt, connections));
    while (auto event = connections.next_event()) events.push_back(std::move(*event));
    link->flush(connections);
  }
  const SocketAddress& address() const { return link->public_addresses().front(); }

  std::unique_ptr<UdpLink> link;
  ConnectionManager connections;
  std::vector<ConnectionEvent> events;
};

inline UdpClientSettings client_settings(const LoopbackServer& server, std::uint64_t client_id) {
  UdpClientSettings settings;
  settings.client_id = client_id;
  settings.server_addresses = {server.address()};
  settings.current_time = unix_time_now();
  settings.timeout_seconds = 2;
  return settings;
}

inline std::unique_ptr<UdpClient> make_client(const UdpClientSettings& settings) {
  return UdpClient::connect(settings, connection_config()).value();
}

// Rounds of: the server ticks, every client updates and flushes; then a short wait for data.
template <class Done>
bool pump(LoopbackServer* server, const std::vector<UdpClient*>& clients, Done done, int max_rounds = 200) {
  for (int round = 0; round < max_rounds; ++round) {
    if (done()) return true;
    if (server) server->tick(kRound);
    for (UdpClient* client : clients) {
      EXPECT_TRUE(client->update(kRound));
      client->flush();
    }
    std::vector<pollfd> fds;
    if (server) fds.push_back({server->link->fd(), POLLIN, 0});
    for (UdpClient* client : clients) fds.push_back({client->fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 2);
  }
  return done();
}

}  // namespace brenvik::net::transport::test
