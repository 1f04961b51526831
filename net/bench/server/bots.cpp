// Whole server ticks with in-process bots: the server update and every bot's update, paced by a
// simulated 30 Hz clock. Prints what the server program prints (the step's phase sums, the
// replicated entities, the bubbles), the tick time's p50, p95, p99 and largest, the snapshot bytes
// per bot and tick, and the bytes the server sent each bot per update (what the bot's link end
// delivered) beside the 60,000-byte budget of one connection and update (after the first 5 s).
//
// Goals (64 bots on the sample city under `taskset -c 0,1`), each printed with met or missed and
// the bots and cores of the run: median at most 10 ms, p99 within the 33 ms tick, per bot and
// update at most a tenth of the budget. Without a goal: 256 bots
// from --bots-at 3000,3000 on the generated city (--generated, 8 cores).
//
// With --soak MINUTES: that many simulated minutes; prints each minute's peak heap (server and
// bots) and fails (exit status 1) when a minute's peak from the third on exceeds the second's by
// more than a sixteenth.
#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/multisim/bots/bot_roads.hpp"
#include "brenvik/multisim/bots/spawn_points.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/server/bot.hpp"
#include "brenvik/net/server/server/bot_links.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::net::server;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    "usage: bench-net-server-bots [--bots N] [--driving-bots N] [--seconds N] [--generated]\n"
    "                             [--bots-at X,Z] [--soak MINUTES]\n"
    "\n"
    "Runs the server with in-process bots on the sample city (or the generated city) and prints\n"
    "the tick's figures.\n"
    "  --bots N          bots (default 64)\n"
    "  --driving-bots N  of which drive (default a quarter)\n"
    "  --seconds N       simulated seconds measured after the first 5 (default 30)\n"
    "  --generated       the generated-city disc instead of the sample city\n"
    "  --bots-at X,Z     the point the bots start around, absolute metres (default 0,0;\n"
    "                    3000,3000 is the generated city's middle)\n"
    "  --soak MINUTES    instead, that many simulated minutes with each minute's peak heap;\n"
    "                    exit status 1 when a minute's from the third on exceeds the second's by\n"
    "                    more than a sixteenth\n"
    "  --help            show this text\n";

// The simulated time each tick hands to the server and the bots. The literal 30s in the warm-up,
// the measured tick count and the soak loop assume this rate, so they have to change together with
// it.
constexpr float dt = 1.0f / 30;
constexpr int warm_up_ticks = 5 * 30;
constexpr double budget = 60'000;

// Being noreturn, it lets callers dereference a result straight after its error check.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench-net-server-bots: %s\n", message.c_str());
  std::exit(1);
}

// `driving` stays empty unless given, so that an explicit 0 (no driving bots) differs from the
// default, which `start` derives from the bot count. `soak_minutes` 0 means the ordinary
// measurement.
struct Options {
  std::uint64_t bots = 64;
  std::optional<std::uint64_t> driving;
  int seconds = 30;
  bool generated = false;
  multisim::BotsAt at{0, 0};
  int soak_minutes = 0;
};

// Parses a whole decimal number within low..high, bounds included, or ends the program. The text
// is copied first because strtol needs a terminated string and a string_view may end mid-argument,
// as the X of "3000,3000" does. Trailing characters ("12x", "1.5") are refused, and a number too
// large for long is clamped by strtol and then fails the range check.
long number(std::string_view text, long low, long high) {
  char* end = nullptr;
  const std::string s(text);
  const long value = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || value < low || value > high) fail("bad number " + s);
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Advances the loop's own `i`, so the value is not read again as an option. Call it once per
    // option.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) fail("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--help") {
      std::fputs(kUsage.data(), stdout);
      std::exit(0);
    } else if (arg == "--bots") {
      o.bots = std::uint64_t(number(value(), 1, 1024));
    } else if (arg == "--driving-bots") {
      o.driving = std::uint64_t(number(value(), 0, 1024));
    } else if (arg == "--seconds") {
      o.seconds = int(number(value(), 1, 3600));
    } else if (arg == "--generated") {
      o.generated = true;
    } else if (arg == "--bots-at") {
      const std::string_view text = value();
      const auto comma = text.find(',');
      if (comma == std::string_view::npos) fail("--bots-at takes X,Z");
      // Both halves go through `number`, so only whole metres pass, and "1,2,3" fails because the
      // second half is "2,3".
      o.at = {float(number(text.substr(0, comma), -100000, 100000)), float(number(text.substr(comma + 1), -100000, 100000))};
    } else if (arg == "--soak") {
      o.soak_minutes = int(number(value(), 1, 600));
    } else {
      std::fprintf(stderr, "bench-net-server-bots: unknown argument %s\n%s", std::string(arg).c_str(), kUsage.data());
      std::exit(1);
    }
  }
  return o;
}

assets::AssetFs open_disc_image(bool generated) {
  // Static, so the directory object lasts until the process exits and not just until this function
  // returns the file system built from the image inside it.
  static testkit::TempDir dir;
  const auto iso = dir / "disc.iso";
  const std::string command = std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso.string() +
                              (generated ? " --generated-city" : "") + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // system() returns a wait status, not an exit code. This check also catches a tool killed by a
  // signal and a shell that could not find it (exit code 127).
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("make-sample-disc failed");
  auto disc = assets::open_disc(iso);
  if (!disc) fail(disc.error().full());
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) fail(fs.error().full());
  return std::move(*fs);
}

// Members are destroyed in reverse order, so the bots go before the server they are connected to.
struct Run {
  Server server;
  std::vector<Bot> bots;
};

// Builds the world first, then the roads, then picks lane starts around the centre found on those
// roads, and only then connects the bots one by one. Any failure on the way ends the program.
Run start(const assets::AssetFs& fs, const Options& o) {
  NetServerConfig config = net_server_config_default();
  // Set before the world is made, since the config is moved into it. The mods handed to each bot
  // below are therefore read back from the server's own config.
  config.max_players = o.bots;
  auto made = new_server_world(fs, std::move(config));
  if (!made) fail(made.error().full());
  Run run{std::move(*made), {}};
  auto roads = multisim::build_bot_roads(fs, o.at);
  if (!roads) fail(roads.error().full());
  const multisim::BotsAt centre = multisim::bot_spawn_centre(*roads, o.at);
  const auto spawns = multisim::pick_bot_spawn_points(*roads->graph, o.bots, centre.x, centre.z, 1000.0f, 5.0f);
  // Also guards the modulo below, which would divide by zero.
  if (spawns.empty()) fail("no lane to start a bot on");
  // Integer division: 64 bots give 16 driving, 3 give none.
  const std::uint64_t driving = o.driving.value_or(o.bots / 4);
  for (std::uint64_t k = 1; k <= o.bots; ++k) {
    // Bots share starts when there are fewer starts than bots: with 3 starts, bot 4 gets the first
    // again. `k` counts from 1, hence the k - 1.
    const multisim::BotSpawn& spawn = spawns[(k - 1) % spawns.size()];
    auto client = new_bot_client(connect_bot(run.server), "Bot " + std::to_string(k));
    set_bot_client_mods(*client, run.server.config.world_mods);
    run.bots.push_back(make_bot(std::move(client), *roads, spawn.segment, spawn.distance, std::uint32_t(k), driving));
  }
  std::printf("%zu bots (%llu driving) from %zu lane starts\n", run.bots.size(),
              static_cast<unsigned long long>(driving), spawns.size());
  return run;
}

// Bytes in allocated blocks as glibc counts them. Memory that was freed but is still held by the
// allocator is left out, so this is not the process's resident size.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

const char* verdict(bool met) { return met ? "met" : "missed"; }

// The processors this process may run on (what taskset left it).
int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure the report shows 0 cores instead of stopping the run.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// Takes its own copy to sort, so the caller's values keep their tick order. Picks the nearest rank
// without interpolating: for 900 values and q 0.99, 0.99 * 899 + 0.5 = 890.51 gives index 890, and
// q 1 gives the last. No values give 0.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(q * double(values.size() - 1) + 0.5))];
}

// One whole tick; its time in milliseconds.
double tick(Run& run) {
  const Clock::time_point t0 = Clock::now();
  // Both sides advance by the fixed dt, whatever the tick really took, and nothing sleeps. A slow
  // machine therefore lengthens the measured time but not the simulated time.
  server_update(run.server, dt);
  for (Bot& bot : run.bots) bot_update(bot, dt);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sums of counters that run from each bot's start, so a figure for a period is the difference of
// two of these.
struct Totals {
  std::uint64_t snapshot_bytes = 0;
  std::uint64_t received_bytes = 0;  // what the server sent the bots
};

Totals totals(const Run& run) {
  Totals t;
  for (const Bot& bot : run.bots) {
    t.snapshot_bytes += bot.client->snapshot_bytes;
    t.received_bytes += bot.client->client.bytes_in;
  }
  return t;
}

std::size_t joined(const Run& run) {
  return std::size_t(std::count_if(run.bots.begin(), run.bots.end(), [](const Bot& bot) { return bot_joined(*bot.client); }));
}

// Takes every baseline (byte totals, phase sums, each bot's counter) after the warm-up, so joining
// does not weigh on the figures. A missed goal is only printed; the result is always 0.
int measure(Run& run, const Options& o) {
  for (int i = 0; i < warm_up_ticks; ++i) tick(run);
  const Totals before = totals(run);
  const net::server::UpdatePhases phases0 = run.server.phases;
  std::vector<double> times;
  std::vector<std::uint64_t> last_out(run.bots.size());
  for (std::size_t k = 0; k < run.bots.size(); ++k) last_out[k] = run.bots[k].client->client.bytes_in;
  std::uint64_t most_per_update = 0;
  const int ticks = o.seconds * 30;
  for (int i = 0; i < ticks; ++i) {
    times.push_back(tick(run));
    for (std::size_t k = 0; k < run.bots.size(); ++k) {
      const std::uint64_t now = run.bots[k].client->client.bytes_in;
      // The counter is cumulative, so the step since the last tick is this update's bytes: from
      // 120,000 to 125,400 is 5,400. The maximum runs over all bots and ticks.
      most_per_update = std::max(most_per_update, now - last_out[k]);
      last_out[k] = now;
    }
  }
  const Totals after = totals(run);
  // The divisor for the means: 64 bots over 30 s give 64 * 900 = 57,600.
  const double per_bot_tick = double(run.bots.size()) * ticks;
  const net::server::UpdatePhases phases = net::server::phases_since(phases0, run.server.phases);
  const std::uint32_t steps = phases.steps;
  std::printf("joined %zu of %zu; entities %zu; bubbles %zu\n", joined(run), run.bots.size(),
              run.server.table ? run.server.table->entities.size() : 0, run.server.world.bubble_map.size());
  std::printf("phases over %u updates and %u steps (ms a step):", phases.updates, steps);
  for (std::size_t i = 0; i < net::server::update_phase_count; ++i) {
    std::printf(" %s %.2f", std::string(net::server::update_phase_name(net::server::UpdatePhase(i))).c_str(),
                steps ? phases.seconds[i] * 1000 / steps : 0.0);
  }
  std::printf("\n");
  const double p50 = quantile(times, 0.5), p99 = quantile(times, 0.99);
  std::printf("tick (server and bots): p50 %.2f ms  p95 %.2f ms  p99 %.2f ms  max %.2f ms\n", p50,
              quantile(times, 0.95), p99, quantile(times, 1.0));
  // Only the tick-time goals depend on the city; the byte goal below is judged on either one.
  if (!o.generated) {
    // The goals are set for 64 bots on 2 cores; the verdict says which run it judged.
    const int cores = usable_processors();
    std::printf("  goals (set for 64 bots on 2 cores; this run %zu bots on %d cores): p50 %.2f ms <= 10: %s, "
                "p99 %.2f ms <= 33.3: %s\n",
                run.bots.size(), cores, p50, verdict(p50 <= 10.0), p99, verdict(p99 <= 33.3));
  }
  std::printf("snapshot bytes per bot and tick: %.1f\n", double(after.snapshot_bytes - before.snapshot_bytes) / per_bot_tick);
  const double mean_out = double(after.received_bytes - before.received_bytes) / per_bot_tick;
  // The verdict goes by the largest single update, not the mean: at most 60,000 / 10 = 6,000
  // bytes.
  std::printf("server sent per bot and update: mean %.1f B, max %llu B of the %.0f B budget (goal: max <= %.0f): %s\n",
              mean_out, static_cast<unsigned long long>(most_per_update), budget, budget / 10,
              verdict(double(most_per_update) <= budget / 10));
  return 0;
}

// Has no warm-up of its own: the bots join during the first minute, which is why the second is the
// yardstick.
int soak(Run& run, int minutes) {
  std::vector<std::size_t> peaks;
  for (int minute = 0; minute < minutes; ++minute) {
    std::size_t peak = 0;
    // Fresh each minute, so the benchmark's own samples do not pile up in the heap it measures.
    std::vector<double> times;
    for (int i = 0; i < 30 * 60; ++i) {
      times.push_back(tick(run));
      // Sampled once per simulated second, and once more after the minute's last tick. A spike
      // between samples goes unseen.
      if (i % 30 == 0) peak = std::max(peak, heap_in_use());
    }
    peak = std::max(peak, heap_in_use());
    peaks.push_back(peak);
    std::printf("minute %2d: peak heap %8.2f MB  tick p99 %6.2f ms  joined %zu  entities %zu\n", minute + 1,
                double(peak) / 1048576.0, quantile(times, 0.99), joined(run),
                run.server.table ? run.server.table->entities.size() : 0);
  }
  if (peaks.size() < 3) {
    std::printf("heap: fewer than three minutes, nothing to compare\n");
    return 0;
  }
  bool within = true;
  for (std::size_t m = 2; m < peaks.size(); ++m) {
    // Index 1 is the second minute. The factor is 1.0625, so a second minute of 160 MB allows up
    // to 170 MB. The loop carries on after a breach, to list each minute that exceeds it.
    if (double(peaks[m]) > double(peaks[1]) * (1.0 + 1.0 / 16)) {
      within = false;
      std::printf("heap: minute %zu's peak %.2f MB exceeds the second's %.2f MB by more than a sixteenth\n", m + 1,
                  double(peaks[m]) / 1048576.0, double(peaks[1]) / 1048576.0);
    }
  }
  std::printf("heap (goal: every minute's peak from the third on within a sixteenth of the second's): %s\n",
              verdict(within));
  return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  core::log::set_filter(core::log::parse_filter("", core::log::Level::warn));  // the figures, not the world's lines
  // Declared before `run`, so it is destroyed after the server and bots that were started from it.
  const assets::AssetFs fs = open_disc_image(o.generated);
  Run run = start(fs, o);
  // `parse` refuses --soak 0, so 0 here can only mean that the option was not given. A soak
  // ignores --seconds.
  return o.soak_minutes ? soak(run, o.soak_minutes) : measure(run, o);
}
