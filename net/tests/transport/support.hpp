#pragma once
// Shared helpers of the transport tests: hex text and a pair of channel-layer connections
// joined by a simulated link on a simulated clock.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/net/transport/connection.hpp"
#include "brenvik/testkit/bytes.hpp"

namespace brenvik::net::transport::test {

using testkit::hex;
using testkit::to_hex;

inline Bytes pattern(std::size_t size, std::uint8_t seed = 0) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return out;
}

// One direction of a link: packets wait out a delay and may be lost, duplicated or reordered.
struct LinkConditions {
  double loss = 0;         // chance that a packet is lost
  double duplicate = 0;    // chance that a packet arrives twice
  Duration delay{0};
  Duration jitter{0};      // extra delay drawn up to this, which reorders packets
};

class SimulatedLink {
 public:
  SimulatedLink(LinkConditions conditions, std::uint64_t seed)
      : conditions_(conditions), rng_(core::XorShift64Star::seeded(seed)) {}

  void send(Duration now, Bytes packet) {
    if (chance(conditions_.loss)) return;
    const int copies = chance(conditions_.duplicate) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      Duration at = now + conditions_.delay;
      if (conditions_.jitter.count() > 0)
        at += Duration(static_cast<std::int64_t>(rng_.below(static_cast<std::uint64_t>(conditions_.jitter.count()))));
      in_flight_.push_back({at, packet});
    }
  }
  // Packets due by `now`, in arrival time order.
  std::vector<Bytes> deliver(Duration now) {
    std::stable_sort(in_flight_.begin(), in_flight_.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    std::vector<Bytes> out;
    while (!in_flight_.empty() && in_flight_.front().at <= now) {
      out.push_back(std::move(in_flight_.front().packet));
      in_flight_.pop_front();
    }
    return out;
  }

 private:
  bool chance(double p) { return p > 0 && rng_.uniform() < p; }
  struct InFlight {
    Duration at;
    Bytes packet;
  };
  LinkConditions conditions_;
  core::XorShift64Star rng_;
  std::deque<InFlight> in_flight_;
};

// A server-side and a client-side connection joined by two simulated links.
struct ConnectionPair {
  ConnectionPair(const ConnectionSettings& settings, LinkConditions conditions = {}, std::uint64_t seed = 1)
      : server(settings, Side::server), client(settings, Side::client), up(conditions, seed), down(conditions, seed + 1) {}

  // One tick of `dt`: both sides advance, deliver what arrived and send what they have.
  void step(Duration dt) {
    now += dt;
    server.update(dt);
    client.update(dt);
    for (Bytes& p : down.deliver(now)) client.process_packet(p);
    for (Bytes& p : up.deliver(now)) server.process_packet(p);
    for (Bytes& p : server.packets_to_send()) down.send(now, std::move(p));
    for (Bytes& p : client.packets_to_send()) up.send(now, std::move(p));
  }

  Duration now{0};
  Connection server;
  Connection client;
  SimulatedLink up;    // client to server
  SimulatedLink down;  // server to client
};

inline constexpr Duration kTick = std::chrono::microseconds(33'333);

// The network server feeds a blob as pieces of 32 KiB on channel 2, as many a tick as keep at
// least 64 KiB of the channel free.
inline constexpr std::size_t kBlobPiece = 32 * 1024;
inline constexpr std::uint64_t kBlobFeedRoom = 65'536;

}  // namespace brenvik::net::transport::test
