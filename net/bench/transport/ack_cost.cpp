// What one received datagram costs the server's side of both layers while a blob is in flight: a
// 1,400-byte acknowledgement of 695 ranges, an ordinary acknowledgement, and a junk datagram of
// the hostile one's size that fails its check. Measured twice: in memory (read_packet with its
// replay window, then the channel layer), and on the real path (datagrams from a connected
// client's socket on 127.0.0.1, read by the server's link in its poll). Best of several rounds,
// nanoseconds per datagram, and the hostile one's cost as a multiple of the junk's (goal on the
// real path: at most 2).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection.hpp"
#include "brenvik/net/transport/connection_manager.hpp"
#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/udp_client.hpp"
#include "brenvik/net/transport/udp_link.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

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

// The real path: a server link and a client connected to it over 127.0.0.1 with a token made
// here (so that its keys are known), the blob in flight to the client, which then falls silent.
struct RealPath {
  std::unique_ptr<UdpLink> link = bind_server_transport("127.0.0.1:0", {}, 4).value();
  ConnectionManager connections{connection_config()};
  ConnectToken token;
  std::unique_ptr<UdpClient> client;

  RealPath() {
    UnsecureTokenSettings settings;
    settings.client_id = 1;
    settings.current_time = unix_time_now();
    settings.server_addresses = {link->public_addresses().front()};
    token = make_unsecure_token(settings);
    client = UdpClient::connect_with_token(token, settings.current_time, connection_config()).value();
    for (int i = 0; i < 500 && !client->is_connected(); ++i) {
      (void)link->poll(std::chrono::milliseconds(10), connections);
      link->flush(connections);
      (void)client->update(std::chrono::milliseconds(10));
      client->flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!client->is_connected() || !connections.is_connected(1)) std::exit(1);
    connections.send_message(1, kBlobChannel, Bytes(3495 * 1200, 0x5A));
    for (int i = 0; i < 80; ++i) {
      connections.update(std::chrono::milliseconds(1));
      link->flush(connections);
    }
  }

  // Nanoseconds per datagram of the server's poll over `datagrams`, sent from the client's own
  // socket in chunks that fit its buffers; best of the rounds.
  double best_ns(const std::vector<Bytes>& payloads, bool junk) {
    const sockaddr_in to = [&] {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      std::memcpy(&a.sin_addr, link->public_addresses().front().ip.data(), 4);
      a.sin_port = htons(link->public_addresses().front().port);
      return a;
    }();
    constexpr std::size_t kChunk = 500;
    double best = 1e30;
    std::array<std::uint8_t, kMaxPacketSize> buffer{};
    for (int round = 0; round < kRounds; ++round) {
      Clock::duration polled{};
      for (std::size_t begin = 0; begin + kChunk <= payloads.size(); begin += kChunk) {
        for (std::size_t i = begin; i < begin + kChunk; ++i) {
          const std::size_t n = write_packet(PayloadPacket{payloads[i]}, next_sequence++, kProtocolId,
                                             token.client_to_server_key, buffer);
          if (junk) buffer[n / 2] ^= 0xFF;
          ::sendto(client->fd(), buffer.data(), n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto start = Clock::now();
        (void)link->poll(Duration{0}, connections);
        polled += Clock::now() - start;
      }
      const std::size_t sent = payloads.size() / kChunk * kChunk;
      best = std::min(best, std::chrono::duration<double, std::nano>(polled).count() / double(sent));
    }
    return best;
  }

  std::uint64_t next_sequence = 1'000'000;
};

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
  RealPath real;
  const double real_hostile_ns = real.best_ns(hostile_payloads, false);
  const double real_ordinary_ns = real.best_ns(ordinary_payloads, false);
  const double real_junk_ns = real.best_ns(hostile_payloads, true);
  const double ratio = real_hostile_ns / real_junk_ns;
  std::printf("hostile acknowledgement: %zu bytes, %zu ranges\n", hostile_payloads.front().size(),
              decode_channel_packet(hostile_payloads.front()).has_value()
                  ? std::get<Ack>(*decode_channel_packet(hostile_payloads.front())).ranges.size()
                  : 0);
  std::printf("%-26s %10s %10s\n", "datagram", "memory ns", "socket ns");
  std::printf("%-26s %10.0f %10.0f\n", "hostile acknowledgement", hostile_ns, real_hostile_ns);
  std::printf("%-26s %10.0f %10.0f\n", "ordinary acknowledgement", ordinary_ns, real_ordinary_ns);
  std::printf("%-26s %10.0f %10.0f\n", "junk of the same size", junk_ns, real_junk_ns);
  std::printf("hostile / junk: %.2f in memory, %.2f on the real path (goal <= %.0f: %s)\n", hostile_ns / junk_ns,
              ratio, kGoal, ratio <= kGoal ? "met" : "missed");
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
