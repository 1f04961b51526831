// The server step with 64 test clients over 127.0.0.1 on the sample city, each walking a circle
// of its own among the others: per tick the world, registry and snapshot phases; per client the
// microseconds of interest selection and fill (one more `replicate_for_client` on a copy of its
// record, timed alone); the snapshot bytes per client (mean, max) as the clients receive them;
// and the bytes the link sends per client and update, beside the 60,000-byte budget. The figures
// after the first 5 s count.
//
//   bench-net-server-step [--seconds N] [--make-sample-disc PATH]
//
// Goals, each printed with met or missed: selection and fill at most 60 µs per client (median);
// snapshots at most 1,400 bytes on average; outgoing bytes at most a tenth of the budget.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/transport/udp_link.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/net/test_client.hpp"
#include "brenvik/testkit/net/test_server.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
namespace net = brenvik::net;
using testkit::net::TestClient;

// Also fills the 8 × 8 grid in `walker_position`, whose rows come from dividing the index by 8,
// and sets `config.max_players` so that the whole crowd fits.
constexpr int client_count = 64;
constexpr float tick_seconds = 1.0f / 30.0f;
// At 30 ticks a second the first 150 ticks run without being recorded; `--seconds` must be greater
// than this.
constexpr double warm_up_seconds = 5.0;
constexpr double send_budget = 60000.0;

std::filesystem::path default_tool() {
#ifdef BRENVIK_MAKE_SAMPLE_DISC
  return BRENVIK_MAKE_SAMPLE_DISC;
#else
  // The build tree's tools folder, beside this program's folder.
  std::error_code error;
  // A failed read gives an empty path, not an exception, and the result is then the relative path
  // tools/make-sample-disc. Otherwise two parents are taken: /b/bench/prog gives
  // /b/tools/make-sample-disc.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path().parent_path() / "tools" / "make-sample-disc";
#endif
}

// Taken by value because sorting reorders the samples. With an even number of them the upper of
// the two middle values is returned: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
  // Without samples the division below would be 0 / 0 and print as nan.
  if (values.empty()) return 0;
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// A walk around a circle of 30 m, the circles 40 m apart on an 8 × 8 grid.
glm::vec3 walker_position(int client, double seconds) {
  // The integer division picks the row: client 10 is in column 2, row 1, so its centre is at x =
  // 80, z = 40. With a radius of 30 m and centres 40 m apart, neighbouring circles overlap and the
  // walkers mix.
  const float cx = static_cast<float>(client % 8) * 40.0f, cz = static_cast<float>(client / 8) * 40.0f;
  // 5 m/s on a radius of 30 m is 1/6 radian a second, a full turn in about 38 s. The client's
  // index, in radians, is added so that the walkers are not all at the same point of their
  // circles.
  const float angle = static_cast<float>(seconds * 5.0 / 30.0) + static_cast<float>(client);
  return {cx + 30.0f * std::cos(angle), 0.0f, cz + 30.0f * std::sin(angle)};
}

}  // namespace

int main(int argc, char** argv) {
  double run_seconds = 15.0;
  std::filesystem::path tool = default_tool();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::puts("usage: bench-net-server-step [--seconds N] [--make-sample-disc PATH]");
      return 0;
    }
    // An option given last, without its value, falls through to the unknown-argument branch.
    if (arg == "--seconds" && i + 1 < argc) {
      run_seconds = std::atof(argv[++i]);
    } else if (arg == "--make-sample-disc" && i + 1 < argc) {
      tool = argv[++i];
    } else {
      std::fprintf(stderr, "bench-net-server-step: unknown argument %s\n", argv[i]);
      return 1;
    }
  }
  // Written as a negation so that NaN is refused as well; text that is no number becomes 0 in atof
  // and ends here too.
  if (!(run_seconds > warm_up_seconds)) {
    std::fprintf(stderr, "bench-net-server-step: --seconds must exceed %.0f\n", warm_up_seconds);
    return 1;
  }

  testkit::TempDir dir;
  const auto image = dir / "sample.iso";
  if (auto written = testkit::write_sample_disc(tool, image); !written) {
    std::fprintf(stderr, "bench-net-server-step: %s\n", written.error().full().c_str());
    return 1;
  }
  auto fs = testkit::open_disc_fs(image);
  if (!fs) {
    std::fprintf(stderr, "bench-net-server-step: %s\n", fs.error().full().c_str());
    return 1;
  }
  net::server::NetServerConfig config = testkit::net::test_server_config();
  config.max_players = client_count;
  config.world_options.traffic_on = true;
  config.world_options.peds_on = true;
  config.world_options.police_on = true;
  net::server::Server server = testkit::net::make_test_server(*fs, config);
  // The link is later taken from `transports.front()`, which needs at least one transport.
  if (server.transports.empty()) return 1;

  // `owned` keeps the clients alive, while `clients` holds plain pointers to the same objects for
  // the pump calls. The pointers stay valid as `owned` grows, because only the unique_ptrs move.
  std::vector<std::unique_ptr<TestClient>> owned;
  std::vector<TestClient*> clients;
  for (int i = 0; i < client_count; ++i) {
    owned.push_back(TestClient::connect(testkit::net::server_address(server), static_cast<std::uint64_t>(i + 1)));
    clients.push_back(owned.back().get());
  }
  // The hellos go out only once the server holds all the connections; a client counts as joined
  // below when its record has a name.
  if (!testkit::net::pump(server, clients, [&] { return server.clients.size() == client_count; }, 600)) {
    std::fprintf(stderr, "bench-net-server-step: the clients did not connect\n");
    return 1;
  }
  for (int i = 0; i < client_count; ++i) clients[i]->send(testkit::net::test_hello("walker" + std::to_string(i)));
  const bool joined = testkit::net::pump(server, clients, [&] {
    return std::all_of(server.clients.begin(), server.clients.end(), [](const auto& c) { return c.second.name; });
  }, 600);
  if (!joined) {
    std::fprintf(stderr, "bench-net-server-step: the clients did not join\n");
    return 1;
  }

  std::vector<double> world_ms, registry_ms, snapshot_ms, select_us, snapshot_bytes, sent_per_client;
  const auto& link = *net::server::udp_link(server.transports.front());
  std::uint32_t sequence = 0;
  // The default 15 s makes 450 ticks, of which the last 300 are recorded.
  const int ticks = static_cast<int>(run_seconds * 30.0);
  for (int t = 0; t < ticks; ++t) {
    const double seconds = t * static_cast<double>(tick_seconds);
    const bool counted = seconds >= warm_up_seconds;
    ++sequence;
    for (int i = 0; i < client_count; ++i) {
      net::protocol::ClientState state;
      state.sequence = sequence;
      state.clock = 300;
      // Acknowledges the last snapshot received in the previous round, or 0 when there was none.
      // It has to be read before the clear below, which in turn leaves only the coming round's
      // snapshots to be measured.
      state.ack = clients[i]->snapshots.empty() ? 0 : clients[i]->snapshots.back().tick;
      state.pose.position = net::protocol::encode_position(walker_position(i, seconds));
      clients[i]->snapshots.clear();
      clients[i]->send_state(state);
    }
    // The phase times and the link's byte count are running totals, so both are noted just before
    // the round and subtracted after it.
    const net::server::UpdatePhases phases_before = server.phases;
    const std::uint64_t sent_before = link.traffic().bytes_sent;
    testkit::net::pump_rounds(server, clients, 1, tick_seconds);
    // Warm-up ticks still send states and pump the server; only the recording is skipped.
    if (!counted) continue;
    const net::server::UpdatePhases phases = net::server::phases_since(phases_before, server.phases);
    // A round without a step adds no phase figures, which also avoids dividing by zero. The totals
    // are scaled from seconds to milliseconds and shared among the steps: 0.004 s over 2 steps is
    // recorded as 2 ms.
    if (const std::uint32_t steps = phases.steps) {
      using net::server::UpdatePhase;
      world_ms.push_back(phases[UpdatePhase::world] * 1e3 / steps);
      // Building the entity table is counted with the registry, so the printed registry figure
      // covers both phases.
      registry_ms.push_back((phases[UpdatePhase::registry] + phases[UpdatePhase::table]) * 1e3 / steps);
      snapshot_ms.push_back(phases[UpdatePhase::snapshots] * 1e3 / steps);
    }
    sent_per_client.push_back(static_cast<double>(link.traffic().bytes_sent - sent_before) / client_count);
    // A received snapshot is encoded again to learn its size. Each one is a sample of its own, so
    // a client that received none this round adds nothing to the mean.
    for (const TestClient* client : clients)
      for (const net::protocol::Snapshot& s : client->snapshots)
        snapshot_bytes.push_back(static_cast<double>(net::protocol::encode_snapshot(s).size()));
    // Selection and fill of every client once more, on a copy of its record.
    if (!server.table) continue;
    for (const auto& [id, record] : server.clients) {
      if (!record.replication) continue;
      const auto player = server.world.player_table.find(record.world_player);
      if (player == server.world.player_table.end()) continue;
      const auto& p = player->second.world_state.position;
      // The copy is made before the clock starts, so its cost is not measured, and the extra
      // selection changes the copy instead of the record the server goes on using.
      net::server::Replication copy = *record.replication;
      const auto start = std::chrono::steady_clock::now();
      const net::protocol::Snapshot s =
          net::server::replicate_for_client(copy, *server.table, server.tick, sequence, {p.x, p.y, p.z});
      const auto end = std::chrono::steady_clock::now();
      // Reading the result after the timing also gives the call a visible use; a snapshot of
      // another tick ends the run with status 1.
      if (s.tick != server.tick) return 1;
      select_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }

  // max_element returns the end iterator for an empty range, which must not be dereferenced.
  const double max_bytes = snapshot_bytes.empty() ? 0 : *std::max_element(snapshot_bytes.begin(), snapshot_bytes.end());
  std::printf("bench-net-server-step: %d clients on the sample city, %.0f s (the first %.0f s not counted), %zu entities\n",
              client_count, run_seconds, warm_up_seconds, server.table ? server.table->entities.size() : 0);
  std::printf("  per tick (mean, ms): world %.3f  registry %.3f  snapshots %.3f\n", mean(world_ms), mean(registry_ms),
              mean(snapshot_ms));
  const auto verdict = [](bool met) { return met ? "met" : "missed"; };
  std::printf("  selection and fill per client: median %.2f us, mean %.2f us (goal: median at most 60 us): %s\n",
              median(select_us), mean(select_us), verdict(median(select_us) <= 60.0));
  std::printf("  snapshot bytes per client: mean %.0f, max %.0f (goal: mean at most 1400): %s\n", mean(snapshot_bytes),
              max_bytes, verdict(mean(snapshot_bytes) <= 1400.0));
  std::printf("  outgoing bytes per client and update: mean %.0f of the %.0f-byte budget (goal: at most %.0f): %s\n",
              mean(sent_per_client), send_budget, send_budget / 10, verdict(mean(sent_per_client) <= send_budget / 10));
  return 0;
}
