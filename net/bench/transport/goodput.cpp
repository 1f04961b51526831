// Blob goodput through the channel layer: the server's connection manager feeds one client a
// blob on channel 2 as the server's tick does (32 KiB pieces while the channel has 64 KiB free)
// over a simulated link with a one-way delay and a loss rate, on a simulated clock. Prints the
// bytes delivered per second of simulated time, after a warm-up, for each delay and loss, beside
// the packets the server sent per second and how many times each delivered slice went.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/rng.hpp"
#include "brenvik/net/transport/connection.hpp"
#include "brenvik/net/transport/connection_manager.hpp"

namespace {

using namespace brenvik::net::transport;
using brenvik::core::XorShift64Star;

constexpr Duration kTick = std::chrono::microseconds(33'333);
constexpr std::size_t kPiece = 32 * 1024;
constexpr std::uint64_t kFeedRoom = 65'536;

// One direction: a fixed delay and independent losses.
class Link {
 public:
  Link(Duration delay, double loss, std::uint64_t seed) : delay_(delay), loss_(loss), rng_(XorShift64Star::seeded(seed)) {}
  void send(Duration now, Bytes packet) {
    if (loss_ > 0 && rng_.uniform() < loss_) return;
    in_flight_.push_back({now + delay_, std::move(packet)});
  }
  template <class F>
  void deliver(Duration now, F&& receive) {
    while (!in_flight_.empty() && in_flight_.front().at <= now) {
      receive(in_flight_.front().packet);
      in_flight_.pop_front();
    }
  }

 private:
  struct InFlight {
    Duration at;
    Bytes packet;
  };
  Duration delay_;
  double loss_;
  XorShift64Star rng_;
  std::deque<InFlight> in_flight_;
};

struct Result {
  double kib_per_second = 0;
  double packets_per_second = 0;
  double copies = 0;  // packets sent per slice delivered
  bool connected = true;
};

constexpr double kGoalKibPerSecond = 800;  // up to 150 ms one way with 2 % loss

Result run(Duration delay, double loss, double warm_up_seconds, double measured_seconds) {
  constexpr std::uint64_t kClient = 1;
  ConnectionManager server(connection_config());
  server.add_connection(kClient);
  Connection client(connection_config(), Side::client);
  Link down(delay, loss, 11), up(delay, loss, 12);
  const Bytes piece(kPiece, 0x5A);
  Duration now{0};
  std::uint64_t delivered = 0, delivered_at_warm_up = 0, sent = 0;
  const auto ticks = static_cast<int>((warm_up_seconds + measured_seconds) * 30);
  const auto warm_up_ticks = static_cast<int>(warm_up_seconds * 30);
  for (int tick = 0; tick < ticks; ++tick) {
    if (tick == warm_up_ticks) delivered_at_warm_up = delivered;
    now += kTick;
    server.update(kTick);
    client.update(kTick);
    while (server.available_memory(kClient, kBlobChannel) >= kFeedRoom) server.send_message(kClient, kBlobChannel, piece);
    down.deliver(now, [&](const Bytes& p) { client.process_packet(p); });
    up.deliver(now, [&](const Bytes& p) { server.process_packet(kClient, p); });
    while (auto m = client.receive_message(kBlobChannel)) delivered += m->size();
    for (Bytes& p : server.packets_to_send(kClient)) {
      if (tick >= warm_up_ticks) ++sent;
      down.send(now, std::move(p));
    }
    for (Bytes& p : client.packets_to_send()) up.send(now, std::move(p));
  }
  Result result;
  result.connected = server.is_connected(kClient) && !client.is_disconnected();
  const auto bytes = static_cast<double>(delivered - delivered_at_warm_up);
  result.kib_per_second = bytes / 1024.0 / measured_seconds;
  result.packets_per_second = static_cast<double>(sent) / measured_seconds;
  const double slices = bytes / static_cast<double>(kPiece) * static_cast<double>((kPiece + 1199) / 1200);
  result.copies = slices > 0 ? static_cast<double>(sent) / slices : 0;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::strtod(argv[++i], nullptr);
      if (seconds <= 0 || seconds > 3600) return 1;
    } else {
      std::printf("usage: %s [--seconds S]\nBlob goodput over a simulated link (default: 60 s measured after 10 s).\n",
                  argv[0]);
      return arg == "--help" ? 0 : 1;
    }
  }
  std::printf("blob feed: %zu KiB pieces at 30 ticks/s while channel 2 has %zu KiB free; %.0f s measured after 10 s\n",
              kPiece / 1024, static_cast<std::size_t>(kFeedRoom / 1024), seconds);
  std::printf("%-14s %-6s %-12s %-10s %s\n", "one-way delay", "loss", "goodput", "packets/s", "sends per slice");
  for (const int ms : {10, 75, 150, 300})
    for (const double loss : {0.0, 0.02}) {
      const Result r = run(std::chrono::milliseconds(ms), loss, 10, seconds);
      std::string verdict;
      if (loss > 0 && ms <= 150)
        verdict = r.kib_per_second >= kGoalKibPerSecond ? "  >= 800 KiB/s: met" : "  >= 800 KiB/s: missed";
      if (loss == 0) verdict = r.copies <= 1.01 ? "  each packet once: met" : "  each packet once: missed";
      std::printf("%-14s %-6s %-12s %-10.0f %.2f%s%s\n", (std::to_string(ms) + " ms").c_str(),
                  (std::to_string(static_cast<int>(loss * 100)) + "%").c_str(),
                  (fmt::format("{:.0f} KiB/s", r.kib_per_second)).c_str(), r.packets_per_second, r.copies,
                  verdict.c_str(), r.connected ? "" : " (the connection ended)");
    }
  return 0;
}
