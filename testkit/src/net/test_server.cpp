/*
 * Sets up a server on the loopback address and runs it in step with test clients on the calling
 * thread. Each round updates the server, then the clients, then waits briefly for datagrams, so
 * game time advances by the given seconds however long the round really takes.
 */
#include "brenvik/testkit/net/test_server.hpp"

#include <poll.h>

#include <chrono>

#include <gtest/gtest.h>

#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::testkit::net {

server::NetServerConfig test_server_config() {
  server::NetServerConfig config = server::net_server_config_default();
  config.max_players = 8;
  config.world_options.load_at_once = true;
  config.world_options.traffic_on = false;
  config.world_options.peds_on = false;
  config.world_options.police_on = false;
  return config;
}

server::Server make_test_server(const assets::AssetFs& assets, server::NetServerConfig config) {
  // Read before the configuration is moved into the new world, since it is needed again for the
  // transport.
  const std::uint64_t max_players = config.max_players;
  auto made = server::new_server_world(assets, std::move(config));
  EXPECT_TRUE(made) << made.error().full();
  if (!made) return server::Server{};
  // Port 0 lets the system pick a free port, so servers can run side by side. server_address()
  // finds out which one it was.
  auto link = transport::bind_server_transport("127.0.0.1:0", {}, max_players);
  EXPECT_TRUE(link) << link.error().full();
  if (link) server::add_udp_endpoint(*made, std::move(*link));
  return std::move(*made);
}

// Needs a server whose first transport is a UDP link. After a failed bind, make_test_server()
// returns a server to which no endpoint was added.
core::SocketAddress server_address(const server::Server& server) {
  return server::udp_link(server.transports.front())->public_addresses().front();
}

namespace {

void round_of(server::Server& server, const std::vector<TestClient*>& clients, float seconds) {
  server::server_update(server, seconds);
  const auto elapsed = std::chrono::duration_cast<transport::Duration>(std::chrono::duration<double>(seconds));
  for (TestClient* client : clients) client->update(elapsed);
  // Waits until a server or client socket has something to read, for 2 ms at most. This gives
  // datagrams time to arrive without a fixed sleep; which socket woke it does not matter, as the
  // next round reads them all.
  std::vector<pollfd> fds;
  for (const auto& slot : server.transports) {
    if (const auto* udp = server::udp_link(slot)) fds.push_back({udp->fd(), POLLIN, 0});
  }
  for (TestClient* client : clients) fds.push_back({client->udp().fd(), POLLIN, 0});
  ::poll(fds.data(), fds.size(), 2);
}

}  // namespace

// The condition is tested before each round and once more after the last, so 3 rounds mean up to 4
// tests, and a condition already met runs no round.
bool pump(server::Server& server, const std::vector<TestClient*>& clients, const std::function<bool()>& done,
          int max_rounds, float seconds) {
  for (int round = 0; round < max_rounds; ++round) {
    if (done()) return true;
    round_of(server, clients, seconds);
  }
  return done();
}

void pump_rounds(server::Server& server, const std::vector<TestClient*>& clients, int rounds, float seconds) {
  for (int round = 0; round < rounds; ++round) round_of(server, clients, seconds);
}

}  // namespace brenvik::testkit::net
