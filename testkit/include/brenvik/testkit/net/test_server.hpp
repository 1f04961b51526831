#pragma once
// A network server on a disc's world for tests, bound to 127.0.0.1 on a port the system
// chooses, and the pump that runs it and its test clients on one simulated clock.

#include <cstdint>
#include <functional>
#include <vector>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/testkit/net/test_client.hpp"

namespace brenvik::testkit::net {

namespace server = brenvik::net::server;

// A light world: regions built at once, no traffic, pedestrians or police unless asked for.
server::NetServerConfig test_server_config();

// The world from `assets` and the UDP endpoint; the test fails when either cannot be made.
server::Server make_test_server(const assets::AssetFs& assets, server::NetServerConfig config = test_server_config());

core::SocketAddress server_address(const server::Server& server);

inline constexpr float test_tick_seconds = 1.0f / 30.0f;

// Rounds of: the server updates by `seconds`, every client updates by as much; then a short wait
// for the sockets. Stops when `done` holds (checked before each round); false when it never did.
bool pump(server::Server& server, const std::vector<TestClient*>& clients, const std::function<bool()>& done,
          int max_rounds = 300, float seconds = test_tick_seconds);
// Exactly `rounds` rounds.
void pump_rounds(server::Server& server, const std::vector<TestClient*>& clients, int rounds,
                 float seconds = test_tick_seconds);

}  // namespace brenvik::testkit::net
