// The network server on the sample city under a flood of valid connection requests over
// loopback: from 400 addresses (127.1.x.y, each its own host) or from one host, 2,000 ports either way, at
// a paced rate. Beside it a joined watcher counts its snapshots each second and, a second into
// the flood, a new player joins. Prints per flood the join time, the watcher's snapshots per
// second (least and mean), and the share of the wall clock the server's updates took.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../server/sample_bench.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/udp_link.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace core = brenvik::core;
using namespace brenvik::net;
using brenvik::testkit::net::TestClient;
using Clock = std::chrono::steady_clock;

// About 30 steps a second. The server loop and the clients' loop both run at this period, each on
// its own thread.
constexpr auto kTick = std::chrono::microseconds(33'333);
constexpr double kJoinGoalSeconds = 2.0;
// Compared with the watcher's worst second, not its mean: seconds of 30, 29 and 24 snapshots
// average 27.7 and still miss the goal.
constexpr double kSnapshotGoal = 25.0;

struct Flood {
  const char* source;
  // Zero means no flood: run_flood then starts no sending thread, and many_hosts has no effect.
  int rate;  // requests a second
  bool many_hosts;
};

struct Result {
  // Stays empty when no Welcome reached the newcomer before the run ended; the table then shows
  // "none" and the goal counts as missed.
  std::optional<double> join_seconds;
  double least_snapshots = 0, mean_snapshots = 0;
  double busy = 0;  // share of the wall clock inside server_update
  std::uint64_t sent = 0;
};

sockaddr_in to_sockaddr(const core::SocketAddress& a) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  // The address bytes are copied as they stand, so the first four must hold the IPv4 address in
  // network order; only the port needs a byte swap.
  std::memcpy(&out.sin_addr, a.ip.data(), 4);
  out.sin_port = htons(a.port);
  return out;
}

// Distinct valid requests for the server, one token each.
std::vector<transport::netcode::RequestBytes> make_requests(const core::SocketAddress& server, std::size_t count) {
  std::vector<transport::netcode::RequestBytes> requests;
  requests.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    transport::netcode::UnsecureTokenSettings settings;
    settings.client_id = 1'000'000 + i;
    settings.current_time = transport::unix_time_now();
    settings.server_addresses = {server};
    const auto token = transport::netcode::make_unsecure_token(settings);
    requests.push_back(transport::netcode::write_request(
        {token.protocol_id, token.expire_timestamp, token.nonce, token.private_data}));
  }
  return requests;
}

// Sockets of the flood, 2,000 ports: 400 hosts with five ports each (more handshakes than the
// pending table holds), or one host.
std::vector<transport::UdpSocket> flood_sockets(bool many_hosts) {
  std::vector<transport::UdpSocket> sockets;
  for (int i = 0; i < 2000; ++i) {
    const int host = i % 400;
    const auto address = many_hosts ? core::SocketAddress::v4(127, 1, std::uint8_t(host / 200), std::uint8_t(host % 200 + 1), 0)
                                    : core::SocketAddress::v4(127, 2, 0, 1, 0);
    auto socket = transport::UdpSocket::bind(address);
    // All 2,000 sockets are open at once, so the process needs a descriptor limit above that; a
    // failed bind ends the program rather than flooding from fewer sources.
    if (!socket) {
      std::fprintf(stderr, "bench-net-transport-flood: %s\n", socket.error().full().c_str());
      std::exit(1);
    }
    (void)socket->set_nonblocking();
    sockets.push_back(std::move(*socket));
  }
  return sockets;
}

void send_flood(const Flood& flood, const core::SocketAddress& server, std::atomic<bool>& stop,
                std::atomic<std::uint64_t>& sent) {
  const auto requests = make_requests(server, 20'000);
  auto sockets = flood_sockets(flood.many_hosts);
  const sockaddr_in to = to_sockaddr(server);
  // The clock starts once the requests and sockets are ready. Started earlier, the time spent
  // preparing them would count as overdue packets and leave in one burst.
  const auto start = Clock::now();
  std::uint64_t n = 0;
  while (!stop.load()) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Pacing follows the total due since the start, not a count per pass, so a late wake-up is
    // made up. At 40,000 a second, a pass 1 ms after the last sends 40 packets, and one 3 ms after
    // sends 120.
    const auto due = static_cast<std::uint64_t>(elapsed * flood.rate);
    for (; n < due; ++n) {
      // The 2,000 sockets divide the 20,000 requests evenly, so a repeated request leaves from the
      // same address and port as before: n = 5 and n = 20,005 both take request 5 and socket 5.
      const auto& request = requests[n % requests.size()];
      ::sendto(sockets[n % sockets.size()].fd(), request.data(), request.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    sent.store(n);
    std::this_thread::sleep_for(1ms);
  }
}

server::Server make_server(const brenvik::assets::AssetFs& fs) {
  server::NetServerConfig config = brenvik::testkit::net::test_server_config();
  config.max_players = 64;
  auto made = server::new_server_world(fs, std::move(config));
  if (!made) std::exit(1);
  // Port 0 takes any free port; run_flood reads the real address back from the link before it
  // connects a client.
  auto link = transport::bind_server_transport("127.0.0.1:0", {}, 64);
  if (!link) std::exit(1);
  server::add_udp_endpoint(*made, std::move(*link));
  return std::move(*made);
}

bool joined(const TestClient& client) { return !client.received<protocol::server_msg::Welcome>().empty(); }

// The clients' side: the watcher stands and counts snapshots; the newcomer connects a second
// into the flood and says Hello.
struct Players {
  core::SocketAddress server;
  std::unique_ptr<TestClient> watcher;
  std::vector<double> snapshots_per_second;
  std::optional<double> join_seconds;

  void run(std::atomic<bool>& stop, double seconds) {
    const auto start = Clock::now();
    std::unique_ptr<TestClient> newcomer;
    std::optional<Clock::time_point> asked;
    // Starts at zero although the watcher may already hold snapshots from its joining phase, so
    // the first entry can be too high; run_flood drops it when others follow.
    std::size_t counted = 0;
    auto second_start = start;
    std::uint32_t sequence = 0;
    bool said_hello = false;
    while (!stop.load()) {
      const auto now = Clock::now();
      if (!newcomer && now - start >= 1s) {
        newcomer = TestClient::connect(server, 900);
        asked = now;
      }
      protocol::ClientState state;
      state.sequence = ++sequence;
      state.clock = 300;
      watcher->send_state(state);
      watcher->update(std::chrono::duration_cast<transport::Duration>(kTick));
      if (newcomer) {
        newcomer->update(std::chrono::duration_cast<transport::Duration>(kTick));
        // Hello waits for the handshake to finish and goes out once, however many passes follow.
        if (newcomer->connected() && !said_hello) {
          newcomer->send(brenvik::testkit::net::test_hello("Newcomer"));
          said_hello = true;
        }
        // Runs from the start of the pass that opened the connection to the start of the pass that
        // found the Welcome, so it covers handshake, Hello and reply in steps of about one tick.
        // Only the first sighting is kept.
        if (!join_seconds && joined(*newcomer)) join_seconds = std::chrono::duration<double>(now - *asked).count();
      }
      // A window closes on the first pass at least one second after it opened, so it can last
      // slightly longer. A part window left at the end is not recorded.
      if (now - second_start >= 1s) {
        snapshots_per_second.push_back(double(watcher->snapshots.size() - counted));
        counted = watcher->snapshots.size();
        second_start = now;
      }
      // This thread times the whole run: setting stop also ends the flood and the server loop.
      if (now - start >= std::chrono::duration<double>(seconds)) stop.store(true);
      std::this_thread::sleep_until(now + kTick);
    }
  }
};

// Runs one flood against a fresh server, so nothing carries over between rows. The calling thread
// does all the server's updates, while the flood and the clients run on two other threads that
// know only its address.
Result run_flood(const brenvik::assets::AssetFs& fs, const Flood& flood, double seconds) {
  server::Server server = make_server(fs);
  const core::SocketAddress address = server::udp_link(server.transports.front())->public_addresses().front();
  Players players{address, TestClient::connect(address, 800), {}, {}};
  // The watcher joins before the flood.
  players.watcher->send(brenvik::testkit::net::test_hello("Watcher"));
  // Server and watcher take turns on this thread for up to 300 rounds, at least 1.5 s of waiting,
  // before the join counts as failed.
  for (int i = 0; i < 300 && !joined(*players.watcher); ++i) {
    server::server_update(server, 1.0f / 30.0f);
    players.watcher->update(std::chrono::duration_cast<transport::Duration>(kTick));
    std::this_thread::sleep_for(5ms);
  }
  if (!joined(*players.watcher)) {
    std::fprintf(stderr, "bench-net-transport-flood: the watcher did not join\n");
    std::exit(1);
  }
  std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> sent = 0;
  std::thread flooder;
  if (flood.rate > 0) flooder = std::thread([&] { send_flood(flood, address, stop, sent); });
  std::thread clients([&] { players.run(stop, seconds); });

  Clock::duration busy{};
  const auto start = Clock::now();
  auto last = start;
  auto deadline = start;
  while (!stop.load()) {
    const auto before = Clock::now();
    // The step is the real time since the previous update began, so a slowed server still advances
    // its world by wall time.
    server::server_update(server, std::chrono::duration<float>(before - last).count());
    last = before;
    // Sleep is left out: updates of 5 ms in ticks of 33.3 ms give a busy share of 15 %.
    busy += Clock::now() - before;
    deadline += kTick;
    // An overrun moves the schedule instead of queueing missed ticks. After a 50 ms update the
    // next deadline is 33.3 ms from then, with no burst of catch-up updates.
    if (Clock::now() < deadline) std::this_thread::sleep_until(deadline);
    else deadline = Clock::now();
  }
  // Taken before the joins, so that waiting for the other threads does not lower the busy share.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  clients.join();
  if (flooder.joinable()) flooder.join();

  Result result;
  result.join_seconds = players.join_seconds;
  result.busy = std::chrono::duration<double>(busy).count() / wall;
  result.sent = sent.load();
  auto& per_second = players.snapshots_per_second;
  // A lone entry is kept, so a very short run still has figures to report.
  if (per_second.size() > 1) per_second.erase(per_second.begin());  // the flood's first second
  if (!per_second.empty()) {
    result.least_snapshots = *std::min_element(per_second.begin(), per_second.end());
    double sum = 0;
    for (double s : per_second) sum += s;
    result.mean_snapshots = sum / double(per_second.size());
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = brenvik::net::server::bench::count_option(
      argc, argv, "bench-net-transport-flood", "--seconds",
      "usage: bench-net-transport-flood [--seconds S]\n"
      "Floods the server on the sample city with valid connection requests (5,000 to 40,000 a second,\n"
      "from 400 addresses and from one host) for S seconds each (default 6) and prints a newcomer's\n"
      "join time, a watcher's snapshots per second and the server's busy share.\n",
      6);
  brenvik::core::log::set_filter(brenvik::core::log::parse_filter("error", brenvik::core::log::Level::error));
  brenvik::testkit::TempDir dir;
  const brenvik::assets::AssetFs fs = brenvik::net::server::bench::sample_asset_fs(dir);
  const Flood floods[] = {{"none", 0, true},
                          {"400 addresses", 5'000, true},
                          {"400 addresses", 15'000, true},
                          {"400 addresses", 40'000, true},
                          {"one host", 5'000, false},
                          {"one host", 15'000, false},
                          {"one host", 40'000, false}};
  std::printf("%-14s %8s %9s %10s %16s %6s\n", "source", "rate/s", "sent/s", "join s", "snapshots/s least/mean",
              "busy");
  for (const Flood& flood : floods) {
    const Result r = run_flood(fs, flood, seconds);
    const std::string join = r.join_seconds ? fmt::format("{:.2f}", *r.join_seconds) : std::string("none");
    std::printf("%-14s %8d %9.0f %10s %10.0f / %5.1f %5.0f%%", flood.source, flood.rate, double(r.sent) / seconds,
                join.c_str(), r.least_snapshots, r.mean_snapshots, r.busy * 100);
    // Only the heaviest flood from many hosts is judged. The verdict is printed and leaves the
    // exit code at 0.
    if (flood.many_hosts && flood.rate == 40'000) {
      const bool join_met = r.join_seconds && *r.join_seconds <= kJoinGoalSeconds;
      const bool watch_met = r.least_snapshots >= kSnapshotGoal;
      std::printf("  join <= %.0f s: %s; watcher >= %.0f/s: %s", kJoinGoalSeconds, join_met ? "met" : "missed",
                  kSnapshotGoal, watch_met ? "met" : "missed");
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
