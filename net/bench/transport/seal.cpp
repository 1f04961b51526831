// Sealing and opening one payload packet of the connection layer (write_packet, read_packet with
// its replay window) beside libsodium's own ChaCha20-Poly1305-IETF calls on the same bytes, key,
// nonce and associated data, in the same run. Best of several rounds, nanoseconds per packet.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/wire.hpp"

namespace {

using namespace brenvik::net::transport;
using namespace brenvik::net::transport::netcode;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
constexpr int kPackets = 20'000;

// Best nanoseconds per call of `f(i)` and of `g(i)` over the rounds, their rounds taken in turn
// so that both meet the same load on a shared machine.
struct Pair {
  double f = 1e30, g = 1e30;
};
template <class F, class G>
Pair best_ns(F&& f, G&& g) {
  Pair best;
  auto time = [](auto& call) {
    const auto start = Clock::now();
    for (int i = 0; i < kPackets; ++i) call(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPackets;
  };
  for (int round = 0; round < kRounds; ++round) {
    best.f = std::min(best.f, time(f));
    best.g = std::min(best.g, time(g));
  }
  return best;
}

std::size_t sink = 0;  // printed, so that no call is left out

}  // namespace

int main() {
  init_sodium();
  Key key;
  key.fill(0x11);
  std::printf("%-8s %-6s %10s %10s %7s\n", "payload", "step", "layer ns", "sodium ns", "ratio");
  for (const std::size_t size : {std::size_t{200}, std::size_t{1000}}) {
    const Bytes payload(size, 0xA5);
    std::array<std::uint8_t, kMaxPacketSize> out{};
    std::array<std::uint8_t, kMaxPayload> plain{};

    // Sealing: the layer writes prefix, sequence and body and seals in place.
    auto layer_seal = [&](int i) {
      sink += write_packet(PayloadPacket{payload}, static_cast<std::uint64_t>(i) + 1000, kProtocolId, key, out);
    };
    // The same work by hand: the 22 bytes of associated data and the nonce, one encrypt call.
    std::array<std::uint8_t, 22> ad{};
    std::copy(kVersion.begin(), kVersion.end(), ad.begin());
    for (int b = 0; b < 8; ++b) ad[13 + b] = static_cast<std::uint8_t>(kProtocolId >> (8 * b));
    ad[21] = 0x25;
    std::vector<std::uint8_t> sealed(size + kMacSize);
    auto sodium_seal = [&](int i) {
      std::array<std::uint8_t, 12> nonce{};
      const auto sequence = static_cast<std::uint64_t>(i) + 1000;
      for (int b = 0; b < 8; ++b) nonce[4 + b] = static_cast<std::uint8_t>(sequence >> (8 * b));
      unsigned long long length = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &length, payload.data(), payload.size(), ad.data(),
                                                ad.size(), nullptr, nonce.data(), key.data());
      sink += length;
    };
    const Pair seal = best_ns(layer_seal, sodium_seal);

    // Opening: packets with increasing sequences, read through a replay window as the peers do.
    std::vector<Bytes> packets;
    for (int i = 0; i < kPackets; ++i) {
      const std::size_t n = write_packet(PayloadPacket{payload}, static_cast<std::uint64_t>(i) + 1000, kProtocolId, key, out);
      packets.emplace_back(out.begin(), out.begin() + n);
    }
    ReplayWindow window;
    auto layer_open = [&](int i) {
      if (i == 0) window = ReplayWindow{};
      const auto read = read_packet(packets[static_cast<std::size_t>(i)], kProtocolId, key, Role::client, &window, plain);
      sink += read ? 1 : 0;
    };
    auto sodium_open = [&](int i) {
      const Bytes& p = packets[static_cast<std::size_t>(i)];
      std::array<std::uint8_t, 12> nonce{};
      const std::size_t seq_bytes = p[0] >> 4;
      for (std::size_t b = 0; b < seq_bytes; ++b) nonce[4 + b] = p[1 + b];
      std::array<std::uint8_t, 22> packet_ad = ad;
      packet_ad[21] = p[0];
      unsigned long long length = 0;
      const int failed = crypto_aead_chacha20poly1305_ietf_decrypt(
          plain.data(), &length, nullptr, p.data() + 1 + seq_bytes, p.size() - 1 - seq_bytes, packet_ad.data(),
          packet_ad.size(), nonce.data(), key.data());
      sink += failed == 0 ? length : 0;
    };
    const Pair open = best_ns(layer_open, sodium_open);
    std::printf("%-8zu %-6s %10.0f %10.0f %7.2f\n", size, "seal", seal.f, seal.g, seal.f / seal.g);
    std::printf("%-8zu %-6s %10.0f %10.0f %7.2f\n", size, "open", open.f, open.g, open.f / open.g);
  }
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
