// Both layers end to end over real UDP sockets on 127.0.0.1: the handshake and its refusals,
// messages on the three channels, the client limit, time-outs, and what a stranger's packets
// can make the server do.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "brenvik/net/transport/netcode.hpp"
#include "loopback.hpp"
#include "support.hpp"

namespace brenvik::net::transport {
namespace {

using test::hex;
using test::LoopbackServer;
using test::pattern;
using test::pump;

// Looks through everything tick() has gathered since the server was made. The list is never
// cleared, so an event stays found long after its round; the match covers the whole event, the
// reason text of a disconnection included.
bool has_event(const LoopbackServer& server, const ConnectionEvent& event) {
  return std::find(server.events.begin(), server.events.end(), event) != server.events.end();
}

// The pump stops at the first round in which both sides know of the connection. The second half of
// its condition also guards events.front(), which must not be called on an empty list.
TEST(Loopback, ConnectExchangeOnThreeChannelsAndDisconnect) {
  LoopbackServer server(4);
  auto client = test::make_client(test::client_settings(server, 77));
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return client->is_connected() && !server.events.empty(); }));
  EXPECT_EQ(server.events.front(), ConnectionEvent(ClientConnected{77}));
  EXPECT_EQ(client->netcode_client().client_index(), 0u);
  EXPECT_EQ(client->netcode_client().max_clients(), 4u);

  // All five messages are handed over before the next round, so both directions and all three
  // channels are in use at once. The pump carries them: the server flushes in its tick, the client
  // right after its update.
  client->connection().send_message(kStateChannel, hex("51"));
  client->connection().send_message(kMessageChannel, hex("52 53"));
  server.connections.send_message(77, kStateChannel, hex("61"));
  server.connections.send_message(77, kMessageChannel, pattern(2401));
  server.connections.send_message(77, kBlobChannel, pattern(40000, 9));
  std::vector<Bytes> up0, up1, down0, down1, down2;
  // This condition has a side effect: each call empties the five queues into the vectors, so
  // messages that arrive in different rounds add up.
  auto collect = [&] {
    while (auto m = server.connections.receive_message(77, kStateChannel)) up0.push_back(*m);
    while (auto m = server.connections.receive_message(77, kMessageChannel)) up1.push_back(*m);
    while (auto m = client->connection().receive_message(kStateChannel)) down0.push_back(*m);
    while (auto m = client->connection().receive_message(kMessageChannel)) down1.push_back(*m);
    while (auto m = client->connection().receive_message(kBlobChannel)) down2.push_back(*m);
    // One message per queue ends the wait. The comparisons that follow are with whole vectors, so
    // a second copy drained by then fails the test too.
    return !up0.empty() && !up1.empty() && !down0.empty() && !down1.empty() && !down2.empty();
  };
  ASSERT_TRUE(pump(&server, {client.get()}, collect));
  EXPECT_EQ(up0, std::vector<Bytes>{hex("51")});
  EXPECT_EQ(up1, std::vector<Bytes>{hex("52 53")});
  EXPECT_EQ(down0, std::vector<Bytes>{hex("61")});
  EXPECT_EQ(down1, std::vector<Bytes>{pattern(2401)});
  EXPECT_EQ(down2, std::vector<Bytes>{pattern(40000, 9)});

  // The client is not pumped after this call, so the news has to leave within disconnect() itself.
  // If it did not, the server would still drop the client after its 2 s time-out, but with another
  // reason; that is why the exact text is compared.
  client->disconnect();
  const ConnectionEvent gone = ClientDisconnected{77, "the client disconnected"};
  ASSERT_TRUE(pump(&server, {}, [&] { return has_event(server, gone); }));
  EXPECT_FALSE(server.connections.is_connected(77));
}

TEST(Loopback, ConnectsOverIpv6) {
  // Binding a throwaway socket tells whether the system has an IPv6 loopback. It is a temporary
  // and is gone before the server binds its own; port 0 leaves the choice of port to the system.
  if (!UdpSocket::bind(*parse_socket_address("[::1]:0"))) GTEST_SKIP() << "no IPv6 loopback here";
  LoopbackServer server(4, "[::1]:0");
  EXPECT_EQ(server.address().family, SocketAddress::Family::v6);
  auto client = test::make_client(test::client_settings(server, 6));
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return client->is_connected(); }));
  server.connections.send_message(6, kMessageChannel, hex("66"));
  std::optional<Bytes> got;
  // The assignment inside the condition keeps the message: got is empty after each round without
  // one, and the pump returns on the first that has a value. The assertion therefore also guards
  // the dereference below.
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return (got = client->connection().receive_message(kMessageChannel)).has_value(); }));
  EXPECT_EQ(*got, hex("66"));
}

TEST(Loopback, ServerDisconnectReachesTheClient) {
  LoopbackServer server(4);
  auto client = test::make_client(test::client_settings(server, 5));
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return client->is_connected(); }));
  server.connections.disconnect(5);
  // Waits for this one state rather than for any end: a client that was never told would finish as
  // timed_out, and the pump would run out.
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return client->state() == netcode::ClientState::disconnected; }));
  EXPECT_TRUE(has_event(server, ClientDisconnected{5, "disconnected by server"}));
  EXPECT_EQ(server.link->netcode_server().connected_clients(), 0u);
}

// Three clients whose requests the server does not answer, each for a different reason. They run
// side by side, so one time-out of 2 s serves them all.
TEST(Loopback, WrongProtocolIdOrExpiredTokenFailsTheHandshake) {
  LoopbackServer server(4);
  auto wrong_id_settings = test::client_settings(server, 1);
  wrong_id_settings.protocol_id = netcode::kProtocolId + 1;
  auto wrong_id = test::make_client(wrong_id_settings);

  // The token is made by hand because client_settings always stamps the present time. Issued 400 s
  // ago with a life of 300 s, it ran out 100 s ago.
  netcode::UnsecureTokenSettings old;
  old.client_id = 2;
  old.current_time = unix_time_now() - std::chrono::seconds(400);
  old.lifetime_seconds = 300;
  old.timeout_seconds = 2;
  old.server_addresses = {server.address()};
  auto expired = UdpClient::connect_with_token(netcode::make_unsecure_token(old), unix_time_now(), connection_config()).value();

  // The third case goes beyond the test's name: the protocol id and the times are right, but the
  // token is sealed with a key that is not the server's.
  auto other_key_settings = test::client_settings(server, 3);
  other_key_settings.private_key.fill(1);
  auto other_key = test::make_client(other_key_settings);

  const std::vector<UdpClient*> clients = {wrong_id.get(), expired.get(), other_key.get()};
  // The pump's default of 200 rounds at 20 ms gives 4 s of simulated time, twice the clients'
  // time-out.
  ASSERT_TRUE(pump(&server, clients, [&] {
    return std::all_of(clients.begin(), clients.end(), [](UdpClient* c) { return c->netcode_client().has_ended(); });
  }));
  // The state is request_timed_out and not denied, which shows that the server kept silent instead
  // of sending a refusal.
  for (UdpClient* c : clients) EXPECT_EQ(c->state(), netcode::ClientState::request_timed_out);
  EXPECT_TRUE(server.events.empty());
  EXPECT_EQ(server.link->netcode_server().connected_clients(), 0u);
}

TEST(Loopback, MaxPlayersTwoAdmitsTwoAndDeniesTheThird) {
  LoopbackServer server(2);
  auto a = test::make_client(test::client_settings(server, 10));
  auto b = test::make_client(test::client_settings(server, 11));
  ASSERT_TRUE(pump(&server, {a.get(), b.get()}, [&] { return a->is_connected() && b->is_connected(); }));
  auto c = test::make_client(test::client_settings(server, 12));
  // The first two clients stay in the pump so that they keep their slots; left out, they would
  // fall silent and could time out, making room for the third.
  ASSERT_TRUE(pump(&server, {a.get(), b.get(), c.get()}, [&] { return c->netcode_client().has_ended(); }));
  // A full server answers with a denial, so the client learns the cause at once, unlike the bad
  // tokens above, which meet silence.
  EXPECT_EQ(c->state(), netcode::ClientState::denied);
  EXPECT_TRUE(a->is_connected());
  EXPECT_TRUE(b->is_connected());
  EXPECT_EQ(server.connections.connected_clients(), 2u);
  EXPECT_NE(a->netcode_client().client_index(), b->netcode_client().client_index());
}

TEST(Loopback, SameClientIdConnectsOnce) {
  LoopbackServer server(4);
  auto a = test::make_client(test::client_settings(server, 10));
  ASSERT_TRUE(pump(&server, {a.get()}, [&] { return a->is_connected(); }));
  auto twin = test::make_client(test::client_settings(server, 10));
  ASSERT_TRUE(pump(&server, {a.get(), twin.get()}, [&] { return twin->netcode_client().has_ended(); }));
  // Three of the four slots are free, so it is the id in use that keeps the twin out. It gets no
  // denial and gives up after its own 2 s, during which the first client must be pumped to stay
  // connected.
  EXPECT_EQ(twin->state(), netcode::ClientState::request_timed_out);
  EXPECT_TRUE(a->is_connected());
}

TEST(Loopback, TimeOutEndsAnIdleConnection) {
  LoopbackServer server(4);
  auto client = test::make_client(test::client_settings(server, 9));
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return client->is_connected(); }));
  // The client falls silent: after its 2 s time-out the server ends the connection.
  const ConnectionEvent gone = ClientDisconnected{9, "connection timed out"};
  // With no clients in the list nobody calls the client's update, which is all it takes to make it
  // silent. The time-out falls after about 100 of the 200 rounds.
  ASSERT_TRUE(pump(&server, {}, [&] { return has_event(server, gone); }));
  EXPECT_EQ(server.link->netcode_server().connected_clients(), 0u);
  // The client, hearing nothing either, times out too.
  ASSERT_TRUE(pump(nullptr, {client.get()}, [&] { return client->netcode_client().has_ended(); }));
  EXPECT_EQ(client->state(), netcode::ClientState::timed_out);
  EXPECT_FALSE(client->is_connected());
}

// A raw socket that is no client: what comes back to it, and how large.
struct Stranger {
  // The socket must not block: replies() reads until nothing is left and would otherwise hang on
  // the empty socket.
  Stranger() : socket(UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0)).value()) { EXPECT_TRUE(socket.set_nonblocking()); }
  // Drains the socket and keeps only the sizes, so one comparison checks both how many answers
  // came since the last call and how long each was.
  std::vector<std::size_t> replies() {
    std::vector<std::size_t> sizes;
    std::array<std::uint8_t, 2048> buffer;
    while (auto d = socket.receive(buffer).value()) sizes.push_back(d->size);
    return sizes;
  }
  UdpSocket socket;
};

TEST(Loopback, StrangersGetNothingOrLessThanTheySent) {
  LoopbackServer server(1);
  Stranger stranger;
  // Encrypted-looking packets and junk from an address without keys: no answer at all.
  for (const Bytes& junk : {hex("15 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11"), Bytes(1500, 0x14), hex("00"),
                            Bytes(1078, 0)}) {
    ASSERT_TRUE(stranger.socket.send_to(server.address(), junk));
  }
  // Silence cannot be waited for, so the condition is never true and the pump runs exactly five
  // rounds, 100 ms of simulated time. Its result is false by design and is ignored.
  pump(&server, {}, [] { return false; }, 5);
  EXPECT_TRUE(stranger.replies().empty());

  // A valid request gets a challenge, smaller than the request.
  netcode::UnsecureTokenSettings settings;
  settings.client_id = 1;
  settings.current_time = unix_time_now();
  settings.server_addresses = {server.address()};
  const auto token = netcode::make_unsecure_token(settings);
  const auto request = netcode::write_request({token.protocol_id, token.expire_timestamp, token.nonce, token.private_data});
  ASSERT_TRUE(stranger.socket.send_to(server.address(), request));
  pump(&server, {}, [] { return false; }, 5);
  // A challenge is 1 prefix byte, 8 of sequence number, 8 of token sequence, 300 of sealed token
  // and a 16-byte MAC: 333.
  EXPECT_EQ(stranger.replies(), std::vector<std::size_t>{333});

  // The same token from a second address is refused: its MAC is taken.
  Stranger thief;
  ASSERT_TRUE(thief.socket.send_to(server.address(), request));
  pump(&server, {}, [] { return false; }, 5);
  EXPECT_TRUE(thief.replies().empty());

  // A token that names another server is ignored.
  auto elsewhere = settings;
  // Only the host differs; client id, key and port are those of the token that was answered above.
  elsewhere.server_addresses = {SocketAddress::v4(127, 0, 0, 2, server.address().port)};
  const auto other = netcode::make_unsecure_token(elsewhere);
  ASSERT_TRUE(stranger.socket.send_to(server.address(),
                                      netcode::write_request({other.protocol_id, other.expire_timestamp, other.nonce, other.private_data})));
  pump(&server, {}, [] { return false; }, 5);
  EXPECT_TRUE(stranger.replies().empty());

  // Once the one slot is taken, a request is answered by a denial of 25 bytes.
  auto client = test::make_client(test::client_settings(server, 50));
  // The stranger's challenged request is still unanswered, yet this client gets the only slot: a
  // pending handshake does not occupy one.
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return client->is_connected(); }));
  // A new id, token and socket keep the earlier requests out of this case, leaving the full server
  // as the reason for the answer.
  settings.client_id = 2;
  const auto late = netcode::make_unsecure_token(settings);
  Stranger third;
  ASSERT_TRUE(third.socket.send_to(server.address(),
                                   netcode::write_request({late.protocol_id, late.expire_timestamp, late.nonce, late.private_data})));
  pump(&server, {client.get()}, [] { return false; }, 5);
  // A denial has no content: 1 prefix byte, 8 of sequence number and a 16-byte MAC make 25.
  EXPECT_EQ(third.replies(), std::vector<std::size_t>{25});
}

TEST(Loopback, ChannelErrorEndsTheConnectionOnBothSides) {
  LoopbackServer server(4);
  auto client = test::make_client(test::client_settings(server, 8));
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return client->is_connected(); }));
  // A channel packet of type 5 ends the server's connection with "invalid packet type", and
  // the client is told.
  server.connections.process_packet(8, hex("05"));
  // The error arises in the channel layer, and the link has to carry it to the client. An ending
  // alone would not prove that, since an untold client times out within the same pump; the state
  // checked below does.
  ASSERT_TRUE(pump(&server, {client.get()}, [&] { return client->netcode_client().has_ended(); }));
  EXPECT_TRUE(has_event(server, ClientDisconnected{8, "invalid packet type"}));
  EXPECT_EQ(client->state(), netcode::ClientState::disconnected);
}

// Enough clients that the link builds and seals their packets on the frame thread pool (the
// connection manager's packets_to_send on the pool's threads), and the same clients below that
// mark: every client gets exactly its own messages, on both channels, in both settings.
TEST(Loopback, ManyClientsGetTheirOwnMessagesWhetherSealedOnThePoolOrNot) {
  constexpr std::uint64_t kClients = 40;
  const struct {
    const char* name;
    // With 40 clients, a mark of 32 is reached and the pool is used; a mark of 41 is not, whatever
    // kClients is set to.
    std::size_t seal_pool_from;
  } settings[] = {{"on the pool", 32}, {"in order", kClients + 1}};
  using Received = std::vector<std::array<std::vector<Bytes>, 2>>;  // per client: each channel's messages
  // Indexed by setting, client and channel. The channel number is used directly as an index into
  // an array of two, so only channels 0 and 1 fit here.
  std::vector<Received> received_in(std::size(settings));
  for (std::size_t s = 0; s < std::size(settings); ++s) {
    SCOPED_TRACE(settings[s].name);
    LoopbackServer server(kClients);
    server.link->seal_pool_from = settings[s].seal_pool_from;
    // Owns the clients, while the plain pointers beside it are what pump() takes. Growing this
    // vector moves the owners, not the clients, so those pointers stay valid.
    std::vector<std::unique_ptr<UdpClient>> owned;
    std::vector<UdpClient*> clients;
    for (std::uint64_t c = 0; c < kClients; ++c) {
      owned.push_back(test::make_client(test::client_settings(server, 300 + c)));
      clients.push_back(owned.back().get());
    }
    ASSERT_TRUE(pump(&server, clients, [&] {
      return server.connections.client_ids().size() == kClients &&
             std::all_of(clients.begin(), clients.end(), [](const UdpClient* c) { return c->is_connected(); });
    }));
    Received& received = received_in[s];
    received.resize(kClients);
    for (std::uint8_t round = 0; round < 3; ++round) {
      for (std::uint64_t c = 0; c < kClients; ++c) {
        // Gives every message its own seed: client 0 has 0 to 2, client 1 has 3 to 5, client 39
        // has 117 to 119. The cast loses nothing up to 85 clients; beyond that seeds would repeat.
        const auto seed = static_cast<std::uint8_t>(c * 3 + round);
        server.connections.send_message(300 + c, kStateChannel, pattern(60 + c, seed));
        server.connections.send_message(300 + c, kMessageChannel, pattern(1500 + 37 * c, seed));
      }
      // The next round is sent only when every client has this one on both channels, so the order
      // of arrival is fixed across rounds.
      ASSERT_TRUE(pump(&server, clients, [&] {
        bool all = true;
        for (std::uint64_t c = 0; c < kClients; ++c) {
          for (const std::uint8_t channel : {kStateChannel, kMessageChannel}) {
            while (auto m = clients[c]->connection().receive_message(channel)) received[c][channel].push_back(std::move(*m));
            // Round 0 needs one message in each list, round 2 needs three. The queue is drained
            // before this test, so a client that lags does not stop the others from being read.
            all = all && received[c][channel].size() > round;
          }
        }
        return all;
      })) << "round " << int(round);
    }
  }
  // Reached only if both runs completed, since a failed assertion leaves the test. The expected
  // lists are rebuilt from the same seeds and sizes, and whole lists are compared, so a lost,
  // doubled, swapped or foreign message shows.
  for (std::uint64_t c = 0; c < kClients; ++c) {
    std::array<std::vector<Bytes>, 2> expected;
    for (std::uint8_t round = 0; round < 3; ++round) {
      const auto seed = static_cast<std::uint8_t>(c * 3 + round);
      expected[kStateChannel].push_back(pattern(60 + c, seed));
      expected[kMessageChannel].push_back(pattern(1500 + 37 * c, seed));
    }
    for (std::size_t s = 0; s < std::size(settings); ++s)
      EXPECT_EQ(received_in[s][c], expected) << settings[s].name << ", client " << c;
  }
}

}  // namespace
}  // namespace brenvik::net::transport
