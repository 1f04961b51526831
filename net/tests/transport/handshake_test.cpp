// The connection layer's handshake between the server and clients on a simulated clock and an
// in-memory network: floods of valid requests, the life of a pending handshake, the token's
// expiry, whom a client listens to, and the keep-alive that tells a client its slot.
#include <gtest/gtest.h>

#include <optional>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/netcode_client.hpp"
#include "brenvik/net/transport/netcode_server.hpp"
#include "support.hpp"

namespace brenvik::net::transport::netcode {
namespace {

const SocketAddress kServerAddress = SocketAddress::v4(10, 0, 0, 1, 7777);
const Duration kStart = std::chrono::seconds(1'700'000'000);
constexpr Duration kStep = std::chrono::milliseconds(10);

struct Datagram {
  SocketAddress address;  // the sender's on the way to the server, the receiver's on the way back
  Bytes bytes;
};

// A server and what travels to and from it.
struct Network {
  explicit Network(std::uint64_t max_clients = 4)
      : server({kStart, max_clients, kProtocolId, {kServerAddress}, kUnsecureKey},
               [this](const SocketAddress& to, std::span<const std::uint8_t> b) { from_server.push_back({to, {b.begin(), b.end()}}); }) {}

  ConnectToken token(std::uint64_t client_id, std::uint64_t lifetime = 300, std::int32_t timeout = 15) const {
    UnsecureTokenSettings settings;
    settings.client_id = client_id;
    settings.current_time = now;
    settings.lifetime_seconds = lifetime;
    settings.timeout_seconds = timeout;
    settings.server_addresses = {kServerAddress};
    return make_unsecure_token(settings);
  }
  Client client(const SocketAddress& address, const ConnectToken& token) {
    return Client(token, now, [this, address](const SocketAddress&, std::span<const std::uint8_t> b) {
      to_server.push_back({address, {b.begin(), b.end()}});
    });
  }
  void request(const SocketAddress& from, const ConnectToken& token) {
    const RequestBytes bytes = write_request({token.protocol_id, token.expire_timestamp, token.nonce, token.private_data});
    (void)server.process(from, bytes);
  }
  // The server reads what arrived and advances a step.
  void serve() {
    for (const Datagram& d : std::exchange(to_server, {})) (void)server.process(d.address, d.bytes);
    (void)server.update(kStep);
    now += kStep;
  }
  // What the server sent to `address` reaches `client`; the rest is dropped.
  void deliver(const SocketAddress& address, Client& client) {
    for (const Datagram& d : std::exchange(from_server, {}))
      if (d.address == address) (void)client.process(kServerAddress, d.bytes);
  }

  Duration now = kStart;
  std::vector<Datagram> to_server, from_server;
  Server server;
};

// Steps until the client connects (or the steps run out); the steps taken.
int connect(Network& net, const SocketAddress& address, Client& client, int max_steps) {
  int step = 0;
  for (; step < max_steps && !client.is_connected(); ++step) {
    client.update(kStep);
    net.serve();
    net.deliver(address, client);
  }
  return step;
}

TEST(Handshake, AClientConnectsWhileOneHostFloodsValidRequests) {
  // One host sends valid requests from ever new ports at 110,000 a second (about a gigabit
  // per second, and 1,100 every 10 ms: more than every pending handshake), for the whole test.
  // Its tokens come from a pool larger than the server's history of used tokens, so that each
  // request passes every check.
  Network net;
  std::vector<ConnectToken> pool;
  for (std::uint64_t id = 1000; id < 1000 + 4096; ++id) pool.push_back(net.token(id));
  const SocketAddress player = SocketAddress::v4(10, 0, 0, 7, 5000);
  std::optional<Client> client;
  std::size_t flooded = 0;
  constexpr int kPlayerStarts = 10;
  for (int step = 0; step < kPlayerStarts + 100 && !(client && client->is_connected()); ++step) {
    for (int i = 0; i < 1100; ++i, ++flooded)
      net.request(SocketAddress::v4(10, 0, 0, 66, static_cast<std::uint16_t>(1 + flooded % 65'000)),
                  pool[flooded % pool.size()]);
    // The player starts once the flood is under way and must be in within a second.
    if (step == kPlayerStarts) client.emplace(net.client(player, net.token(1)));
    if (client) client->update(kStep);
    net.serve();
    if (client) net.deliver(player, *client);
    else net.from_server.clear();
  }
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->is_connected()) << client_state_name(client->state());
  EXPECT_TRUE(net.server.is_connected(1));
}

TEST(Handshake, AFullTableOfPendingHandshakesMakesRoomForANewOne) {
  // 1,024 hosts each leave one handshake pending; the next player still connects.
  Network net;
  for (std::uint32_t i = 0; i < kMaxPending; ++i)
    net.request(SocketAddress::v4(10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 4000),
                net.token(5000 + i));
  net.from_server.clear();
  const SocketAddress player = SocketAddress::v4(10, 0, 0, 7, 5000);
  Client client = net.client(player, net.token(1));
  EXPECT_LT(connect(net, player, client, 100), 100);
  EXPECT_TRUE(client.is_connected()) << client_state_name(client.state());
}

TEST(Handshake, ManyClientsOfOneHostAllConnect) {
  // Forty players behind one address (a shared router) start together: more than one host may
  // have pending, so some wait, but none is stranded.
  Network net(64);
  std::vector<Client> clients;
  std::vector<SocketAddress> addresses;
  for (std::uint16_t i = 0; i < 40; ++i) {
    addresses.push_back(SocketAddress::v4(10, 0, 0, 9, static_cast<std::uint16_t>(6000 + i)));
    clients.push_back(net.client(addresses.back(), net.token(100 + i)));
  }
  for (int step = 0; step < 100; ++step) {
    for (Client& c : clients) c.update(kStep);
    net.serve();
    for (const Datagram& d : std::exchange(net.from_server, {}))
      for (std::size_t i = 0; i < clients.size(); ++i)
        if (d.address == addresses[i]) (void)clients[i].process(kServerAddress, d.bytes);
  }
  for (std::size_t i = 0; i < clients.size(); ++i)
    EXPECT_TRUE(clients[i].is_connected()) << i << ": " << client_state_name(clients[i].state());
  EXPECT_EQ(net.server.connected_clients(), 40u);
}

TEST(Handshake, APendingHandshakeLastsAFewSecondsWhateverTheTokenSays) {
  const struct {
    std::int32_t timeout;        // the token's time-out (-1: none, so its expiry would count)
    Duration response_delay;     // how long the client's responses are lost
    bool connects;
  } cases[] = {
      {15, std::chrono::seconds(4), true},
      {15, std::chrono::seconds(6), false},
      {-1, std::chrono::seconds(4), true},
      {-1, std::chrono::seconds(6), false},
  };
  for (const auto& c : cases) {
    Network net;
    const SocketAddress player = SocketAddress::v4(10, 0, 0, 7, 5000);
    Client client = net.client(player, net.token(1, 300, c.timeout));
    const Duration begin = net.now;
    for (int step = 0; step < 800 && !client.is_connected(); ++step) {
      client.update(kStep);
      // The first request gets through; after that, nothing until the delay is over.
      if (step > 0 && net.now - begin < c.response_delay) net.to_server.clear();
      net.serve();
      net.deliver(player, client);
    }
    EXPECT_EQ(client.is_connected(), c.connects) << c.timeout << " " << c.response_delay.count();
  }
}

TEST(Handshake, ATokenExpiringThisSecondIsRefused) {
  // The server's clock stands at a whole second: expiry at it is refused, a second later taken.
  for (const std::uint64_t lifetime : {0, 1}) {
    Network net;
    net.request(SocketAddress::v4(10, 0, 0, 7, 5000), net.token(1, lifetime));
    EXPECT_EQ(net.from_server.size(), lifetime) << lifetime;
  }
}

TEST(Handshake, AClientHearsOnlyItsServersAddress) {
  Network net;
  const SocketAddress player = SocketAddress::v4(10, 0, 0, 7, 5000);
  const ConnectToken token = net.token(1);
  Client client = net.client(player, token);
  client.update(kStep);
  // A challenge sealed with the right key, from an address the client did not ask.
  ChallengePacket challenge;
  std::array<std::uint8_t, kMaxPacketSize> out{};
  const std::size_t size = write_packet(challenge, std::uint64_t{1} << 63, kProtocolId, token.server_to_client_key, out);
  const std::span<const std::uint8_t> packet(out.data(), size);
  const SocketAddress other = SocketAddress::v4(10, 0, 0, 1, 7778);
  EXPECT_FALSE(client.process(other, packet));
  EXPECT_EQ(client.state(), ClientState::sending_request);
  EXPECT_FALSE(client.process(kServerAddress, packet));
  EXPECT_EQ(client.state(), ClientState::sending_response);
}

TEST(Handshake, AClientWhoseFirstKeepAliveWasLostStillConnects) {
  // The keep-alive sent on admission is lost; the server then sends a payload every 20 ms, so
  // its keep-alive timer never fires. Each payload to the unconfirmed client is preceded by a
  // keep-alive, which completes the handshake.
  Network net;
  const SocketAddress player = SocketAddress::v4(10, 0, 0, 7, 5000);
  Client client = net.client(player, net.token(1));
  for (int step = 0; step < 100 && !net.server.is_connected(1); ++step) {
    client.update(kStep);
    net.serve();
    if (net.server.is_connected(1)) net.from_server.clear();  // the admission's keep-alive
    net.deliver(player, client);
  }
  ASSERT_TRUE(net.server.is_connected(1));
  ASSERT_FALSE(client.is_connected());
  const Bytes payload = test::hex("DE AD BE EF");
  int payloads = 0;
  for (int step = 0; step < 100; ++step) {
    if (step % 2 == 0) {
      EXPECT_TRUE(net.server.send_payload(1, payload));
    }
    client.update(kStep);
    net.serve();
    for (const Datagram& d : std::exchange(net.from_server, {}))
      if (client.process(kServerAddress, d.bytes)) ++payloads;
  }
  EXPECT_TRUE(client.is_connected()) << client_state_name(client.state());
  EXPECT_GT(payloads, 40);
}

}  // namespace
}  // namespace brenvik::net::transport::netcode
