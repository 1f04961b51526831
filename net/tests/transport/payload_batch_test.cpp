// Many clients' payloads sent at once over the frame thread pool: the datagrams that leave are
// those of send_payload calls client after client, in the same order and with the same bytes.
// Two servers are brought to the same state by the same clients (the same tokens, so the same
// keys and sequences); one sends in order, the other over the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/netcode_client.hpp"
#include "brenvik/net/transport/netcode_server.hpp"
#include "support.hpp"

namespace brenvik::net::transport::netcode {
namespace {

using test::pattern;

const SocketAddress kServerAddress = SocketAddress::v4(10, 0, 0, 1, 7777);
const Duration kStart = std::chrono::seconds(1'700'000'000);
constexpr Duration kStep = std::chrono::milliseconds(10);
constexpr std::uint64_t kClients = 70;  // several tasks of the pool, the last one short

struct Datagram {
  SocketAddress address;
  Bytes bytes;
  bool operator==(const Datagram&) const = default;
};

SocketAddress address_of(std::uint64_t i) {
  return SocketAddress::v4(10, 2, static_cast<std::uint8_t>(i / 200), static_cast<std::uint8_t>(1 + i % 200), 5000);
}

// A server with kClients connected clients; the even ones have also sent a payload, so that
// the server counts them confirmed and sends the odd ones a keep-alive before each payload.
struct Served {
  explicit Served(const std::vector<ConnectToken>& tokens)
      : server({kStart, kClients, kProtocolId, {kServerAddress}, kUnsecureKey},
               [this](const SocketAddress& to, std::span<const std::uint8_t> b) { sent.push_back({to, {b.begin(), b.end()}}); }) {
    std::vector<Client> clients;
    std::vector<std::vector<Bytes>> to_server(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      clients.emplace_back(tokens[i], now, [&to_server, i](const SocketAddress&, std::span<const std::uint8_t> b) {
        to_server[i].push_back({b.begin(), b.end()});
      });
    }
    const auto step = [&] {
      for (Client& client : clients) client.update(kStep);
      for (std::size_t i = 0; i < clients.size(); ++i)
        for (const Bytes& bytes : std::exchange(to_server[i], {})) (void)server.process(address_of(i), bytes);
      (void)server.update(kStep);
      now += kStep;
      for (const Datagram& d : std::exchange(sent, {}))
        for (std::size_t i = 0; i < clients.size(); ++i)
          if (d.address == address_of(i)) (void)clients[i].process(kServerAddress, d.bytes);
    };
    for (int s = 0; s < 200 && connected(clients) < clients.size(); ++s) step();
    for (std::size_t i = 0; i < clients.size(); i += 2) {
      clients[i].send_payload(pattern(3, static_cast<std::uint8_t>(i)));
      for (const Bytes& bytes : std::exchange(to_server[i], {})) (void)server.process(address_of(i), bytes);
    }
    sent.clear();
  }
  static std::size_t connected(const std::vector<Client>& clients) {
    std::size_t n = 0;
    for (const Client& client : clients) n += client.is_connected() ? 1 : 0;
    return n;
  }

  Duration now = kStart;
  std::vector<Datagram> sent;
  Server server;
};

// Each client's payloads of a round: none for some, several for others, an empty one and one
// above the limit (which are not sent) now and then.
std::vector<Bytes> payloads_of(std::uint64_t client, int round) {
  std::vector<Bytes> out;
  const std::uint64_t count = (client * 7 + static_cast<std::uint64_t>(round)) % 4;
  for (std::uint64_t k = 0; k < count; ++k)
    out.push_back(pattern(20 + (client * 13 + k * 101) % 1300, static_cast<std::uint8_t>(client + k + round)));
  if (client % 9 == 4) out.push_back({});
  if (client % 11 == 5) out.push_back(pattern(kMaxPayload + 1));
  return out;
}

std::vector<ConnectToken> tokens_of_clients() {
  std::vector<ConnectToken> tokens;
  for (std::uint64_t i = 0; i < kClients; ++i) {
    UnsecureTokenSettings settings;
    settings.client_id = 500 + i;
    settings.current_time = kStart;
    settings.server_addresses = {kServerAddress};
    tokens.push_back(make_unsecure_token(settings));
  }
  return tokens;
}

std::vector<std::uint64_t> ids_of_clients() {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < kClients; ++i) ids.push_back(500 + i);
  ids.insert(ids.begin() + 17, 9999);  // no such client: nothing is sent for it
  return ids;
}

TEST(PayloadBatch, OverThePoolTheSameDatagramsLeaveInTheSameOrder) {
  const std::vector<ConnectToken> tokens = tokens_of_clients();
  const std::vector<std::uint64_t> ids = ids_of_clients();
  Served in_order(tokens), batched(tokens), batched_serially(tokens);
  for (const Served* served : {&in_order, &batched, &batched_serially})
    ASSERT_EQ(served->server.connected_clients(), kClients);

  std::size_t keep_alives = 0;
  for (int round = 0; round < 12; ++round) {
    for (const std::uint64_t id : ids)
      for (const Bytes& payload : payloads_of(id, round)) in_order.server.send_payload(id, payload);
    const auto of = [&](std::size_t i) { return payloads_of(ids[i], round); };
    batched.server.send_payloads(ids, of, &core::frame_thread_pool());
    batched_serially.server.send_payloads(ids, of, nullptr);
    ASSERT_FALSE(in_order.sent.empty());
    ASSERT_EQ(batched.sent.size(), in_order.sent.size()) << "round " << round;
    EXPECT_EQ(batched.sent, in_order.sent) << "round " << round;
    EXPECT_EQ(batched_serially.sent, in_order.sent) << "round " << round;
    for (const Datagram& d : in_order.sent) keep_alives += (d.bytes[0] & 0x0F) == 4 ? 1 : 0;  // keep-alive type
    in_order.sent.clear();
    batched.sent.clear();
    batched_serially.sent.clear();
  }
  EXPECT_GT(keep_alives, 0u);  // the unconfirmed clients' path was taken

  // Every client was sent something in the rounds, so its keep-alive waits a whole interval from
  // then: just under it nothing goes, at it every client gets one, alike on the three servers.
  const struct {
    Duration elapsed;
    std::size_t keep_alives;
  } steps[] = {{kSendInterval - std::chrono::milliseconds(1), 0}, {std::chrono::milliseconds(1), kClients}};
  for (const auto& [elapsed, expected] : steps) {
    for (Served* served : {&in_order, &batched, &batched_serially}) (void)served->server.update(elapsed);
    EXPECT_EQ(in_order.sent.size(), expected);
    EXPECT_EQ(batched.sent, in_order.sent) << "after " << elapsed.count();
    EXPECT_EQ(batched_serially.sent, in_order.sent) << "after " << elapsed.count();
    in_order.sent.clear();
    batched.sent.clear();
    batched_serially.sent.clear();
  }
}

TEST(PayloadBatch, WhenOneClientsPayloadsFailWhatWasSealedStillLeaves) {
  const std::vector<ConnectToken> tokens = tokens_of_clients();
  const std::vector<std::uint64_t> ids = ids_of_clients();
  Served in_order(tokens), batched(tokens);
  constexpr std::size_t failing = 20;
  std::vector<std::atomic<bool>> asked(ids.size());
  const auto of = [&](std::size_t i) {
    asked[i].store(true);
    if (i == failing) throw std::bad_alloc();
    return payloads_of(ids[i], 0);
  };
  EXPECT_THROW(batched.server.send_payloads(ids, of, &core::frame_thread_pool()), std::bad_alloc);
  EXPECT_TRUE(asked.back().load());  // the clients after the failing one were still sealed
  // Each client whose packets were taken is sent them, in order; the rest keep theirs for later.
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (asked[i].load() && i != failing)
      for (const Bytes& payload : payloads_of(ids[i], 0)) in_order.server.send_payload(ids[i], payload);
  ASSERT_FALSE(in_order.sent.empty());
  EXPECT_EQ(batched.sent, in_order.sent);

  // The sequences went on alike: the next batch's datagrams are the same too.
  in_order.sent.clear();
  batched.sent.clear();
  for (const std::uint64_t id : ids)
    for (const Bytes& payload : payloads_of(id, 1)) in_order.server.send_payload(id, payload);
  batched.server.send_payloads(ids, [&](std::size_t i) { return payloads_of(ids[i], 1); }, &core::frame_thread_pool());
  ASSERT_FALSE(in_order.sent.empty());
  EXPECT_EQ(batched.sent, in_order.sent);
}

}  // namespace
}  // namespace brenvik::net::transport::netcode
