// What one received datagram costs the server's side of both layers (read_packet with its replay
// window, then the channel layer) while a blob is in flight: a 1,400-byte acknowledgement of 695
// ranges, an ordinary acknowledgement, and a junk datagram of the hostile one's size that fails
// its check. Best of several rounds, nanoseconds per datagram, and the hostile one's cost as a
// multiple of the junk's (goal: at most 2).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection.hpp"
#include "brenvik/net/transport/netcode.hpp"

namespace {

using namespace brenvik::net::transport;
using namespace brenvik::net::transport::netcode;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr int kPackets = 5'000;
constexpr double kGoal = 2.0;

std::size_t sink = 0;

// A connection with 3,495 slice packets of a blob in flight, sequences 0 to 3494.
Connection blob_in_flight() {
  Connection sender(connection_config(), Side::server);
  sender.send_message(kBlobChannel, Bytes(3495 * 1200, 0x5A));
  for (std::size_t sent = 0; sent < 3495;) {
    sender.update(std::chrono::milliseconds(1));
    sent += sender.packets_to_send().size();
  }
  return sender;
}

// Acknowledgements with sequences from `first`, each of every second packet below 3494 in as many
// ranges as fit 1,400 bytes (`hostile`), or of the newest 256 as one run.
std::vector<Bytes> acks(std::uint64_t first, bool hostile) {
  Ack ack{first, 3494, hostile ? 0u : 255u, {}};
  if (hostile) {
    // Each range of gap 0 and length 0 takes two bytes; the count's varint takes two.
    const std::size_t header = 1 + 2 + 2 + 1 + 2;
    ack.ranges.assign((kMaxChannelPacket - header) / 2, AckRange{0, 0});
  }
  std::vector<Bytes> out;
  for (int i = 0; i < kPackets; ++i) {
    ack.sequence = first + static_cast<std::uint64_t>(i);
    Bytes bytes;
    encode_channel_packet(ack, bytes);
    out.push_back(std::move(bytes));
  }
  return out;
}

// Sealed payload packets of `payloads`, with sequences from `first`.
std::vector<Bytes> sealed(const std::vector<Bytes>& payloads, const Key& key, std::uint64_t first) {
  std::vector<Bytes> out;
  std::array<std::uint8_t, kMaxPacketSize> buffer{};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::size_t n = write_packet(PayloadPacket{payloads[i]}, first + i, kProtocolId, key, buffer);
    out.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  return out;
}

// Best nanoseconds per datagram over the rounds: each round a fresh connection with the blob in
// flight and a fresh replay window, then every datagram read and handed to the channel layer.
double best_ns(const std::vector<Bytes>& datagrams, const Key& key) {
  double best = 1e30;
  std::array<std::uint8_t, kMaxPayload> plain{};
  for (int round = 0; round < kRounds; ++round) {
    Connection connection = blob_in_flight();
    ReplayWindow window;
    const auto start = Clock::now();
    for (const Bytes& datagram : datagrams) {
      const auto read = read_packet(datagram, kProtocolId, key, Role::server, &window, plain);
      if (!read) continue;
      if (const auto* payload = std::get_if<PayloadPacket>(&read->packet)) connection.process_packet(payload->payload);
      sink += 1;
    }
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPackets);
    sink += connection.acknowledgement_steps();
  }
  return best;
}

}  // namespace

int main() {
  init_sodium();
  Key key;
  key.fill(0x11);
  const auto hostile_payloads = acks(10, true);
  const auto ordinary_payloads = acks(10, false);
  const auto hostile = sealed(hostile_payloads, key, 100);
  const auto ordinary = sealed(ordinary_payloads, key, 100);
  // Junk of the hostile datagram's size from the same address: its prefix and sequence pass,
  // its MAC does not.
  std::vector<Bytes> junk = hostile;
  for (Bytes& datagram : junk) datagram[datagram.size() / 2] ^= 0xFF;

  const double hostile_ns = best_ns(hostile, key);
  const double ordinary_ns = best_ns(ordinary, key);
  const double junk_ns = best_ns(junk, key);
  const double ratio = hostile_ns / junk_ns;
  std::printf("hostile acknowledgement: %zu bytes, %zu ranges\n", hostile_payloads.front().size(),
              decode_channel_packet(hostile_payloads.front()).has_value()
                  ? std::get<Ack>(*decode_channel_packet(hostile_payloads.front())).ranges.size()
                  : 0);
  std::printf("%-26s %8s\n", "datagram", "ns");
  std::printf("%-26s %8.0f\n", "hostile acknowledgement", hostile_ns);
  std::printf("%-26s %8.0f\n", "ordinary acknowledgement", ordinary_ns);
  std::printf("%-26s %8.0f\n", "junk of the same size", junk_ns);
  std::printf("hostile / junk: %.2f (goal <= %.0f: %s)\n", ratio, kGoal, ratio <= kGoal ? "met" : "missed");
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
