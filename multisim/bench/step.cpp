// The shared world's step on the generated city, paced at the server's 30 Hz (so that region
// workers deliver as they would in a server), per scenario after 10 seconds of warm-up: 64 bots
// in one bubble; 64 players in 16 steady bubbles; players drifting fast enough to shift their
// frames; pairs merging and splitting; 5.3 km teleports and back. Prints the step's p50, p95,
// p99 and largest time, the bubbles, cars and pedestrians, hand-overs, tile loads and stream
// moves, live region workers, the asset cache's lock, allocations and heap of each, so that a
// change made for speed can be seen to leave the world's work as it was.
//
// With --soak MINUTES: that many minutes of churn (players leaving and coming back), merges,
// splits and teleports, the script repeating each minute; prints each minute's peak heap and
// fails (exit status 1) when a minute's peak from the third on exceeds the second's by more than
// a sixteenth.
#include <malloc.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "brenvik/testkit/multisim/player_driver.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using namespace brenvik::multisim;
namespace drive = brenvik::testkit::multisim;
using drive::GroundPoint;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgram = "bench-multisim-step";
constexpr std::string_view kUsage =
    "usage: bench-multisim-step [--seconds N] [--soak MINUTES]\n"
    "\n"
    "Steps the shared world on the generated city at the server's 30 Hz and prints its figures per\n"
    "scenario (about 40 s each).\n"
    "  --seconds N      measured seconds of each scenario after its 10 s warm-up (default 30)\n"
    "  --soak MINUTES   instead, MINUTES minutes of churn and teleports, the script\n"
    "                   repeating each minute; exit status 1 when a minute's peak heap from the\n"
    "                   third on exceeds the second's by more than a sixteenth\n"
    "  --help           show this text\n";

constexpr float dt = 1.0f / 30;
constexpr auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30));
constexpr int steps_per_second = 30;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram.data(), message.c_str());
  std::exit(1);
}

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n\n%s", kProgram.data(), message.c_str(), kUsage.data());
  std::exit(1);
}

struct Options {
  int seconds = 30;
  std::optional<int> soak_minutes;
};

int positive_number(std::string_view text, std::string_view option) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > 100000) usage_error(std::string(option) + " needs a whole number");
    value = value * 10 + (c - '0');
  }
  if (text.empty() || value == 0) usage_error(std::string(option) + " needs a number above 0");
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      std::exit(0);
    } else if (arg == "--seconds" || arg == "--soak") {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a number");
      const int value = positive_number(argv[++i], arg);
      if (arg == "--seconds") o.seconds = value;
      else o.soak_minutes = value;
    } else {
      usage_error("unknown argument " + std::string(arg));
    }
  }
  return o;
}

const assets::AssetFs& generated_city() {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = [] {
    const auto iso = dir / "city.iso";
    const int status = std::system(
        (std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso.string() + " --generated-city >/dev/null 2>&1").c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("make-sample-disc failed");
    auto disc = assets::open_disc(iso);
    if (!disc) fail(disc.error().full());
    auto opened = assets::build_asset_fs(std::move(*disc), {});
    if (!opened) fail(opened.error().full());
    return std::move(*opened);
  }();
  return fs;
}

drive::DriverOptions script(GroundPoint start, std::vector<drive::ScriptLeg> legs) {
  drive::DriverOptions o;
  o.start = start;
  o.script = std::move(legs);
  return o;
}

// A scenario: its players, and which of them are connected at a second of its minute.
struct Scenario {
  const char* name;
  std::vector<drive::PlayerDriver> players;
  std::function<bool(std::size_t player, double second_of_minute)> connected = [](std::size_t, double) { return true; };
};

drive::leg::Walk walk() { return {1.4, 4}; }

Scenario one_bubble() {
  Scenario s{"64 bots in one bubble", {}};
  for (std::uint32_t i = 0; i < 64; ++i)
    s.players.emplace_back(i + 1, script({2900.0 + 20 * (i % 8), 2900.0 + 20 * (i / 8)}, {{walk(), 60}}), 7000 + i);
  return s;
}

Scenario steady_bubbles() {
  Scenario s{"64 players in 16 steady bubbles", {}};
  for (std::uint32_t i = 0; i < 64; ++i) {
    const std::uint32_t bubble = i / 4;
    const GroundPoint centre{500.0 + 1500 * (bubble % 4), 500.0 + 1500 * (bubble / 4)};
    s.players.emplace_back(i + 1, script({centre.x + 25 * (i % 4), centre.z}, {{walk(), 60}}), 7100 + i);
  }
  return s;
}

// Sixteen players in four groups crossing the city at up to 160 m/s, there and back each minute:
// every group's centre leaves its frame's 4096 m and the frames shift.
Scenario drift() {
  Scenario s{"drift forcing shifts", {}};
  for (std::uint32_t i = 0; i < 16; ++i) {
    const double lane = 300 + 1500 * (i / 4) + 20 * (i % 4);
    s.players.emplace_back(i + 1, script({300, lane}, {{drive::leg::Oscillate{{5700, lane}, 60}, 60}}), 7200 + i);
  }
  return s;
}

// Sixteen pairs: one stands, the other comes within 100 m and goes 800 m away, each pair at its
// own pace, so bubbles merge and split every few seconds.
Scenario pairs() {
  Scenario s{"pairs merging and splitting", {}};
  for (std::uint32_t p = 0; p < 16; ++p) {
    const GroundPoint at{400.0 + 1400 * (p % 4), 400.0 + 1400 * (p / 4)};
    const double period = 10 + 2.0 * (p % 5);
    s.players.emplace_back(2 * p + 1, script(at, {{drive::leg::Walk{0, 1}, 60}}), 7300 + p);
    s.players.emplace_back(2 * p + 2, script({at.x + 100, at.z}, {{drive::leg::Oscillate{{at.x + 800, at.z}, period}, 60}}),
                           7400 + p);
  }
  return s;
}

// Eight players that walk, jump 5.3 km across the city, walk there and jump back.
Scenario teleports() {
  Scenario s{"5.3 km teleports and back", {}};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const GroundPoint at{300.0 + 700 * (i % 4), 300.0 + 40 * (i / 4)};
    const GroundPoint far{at.x + 3750, at.z + 3750};
    const double wait = 5 + i;  // not all in one step
    s.players.emplace_back(i + 1, script(at, {{walk(), wait}, {drive::leg::Teleport{far}, 15}, {drive::leg::Teleport{at}, 15},
                                              {walk(), 25 - wait}}),
                           7500 + i);
  }
  return s;
}

// The soak's minute: pairs merging and splitting, teleports and back, and a quarter of the
// players leaving at 40 s and coming back at 50 s.
Scenario churn() {
  Scenario s = pairs();
  s.name = "churn and teleports";
  for (std::uint32_t i = 0; i < 8; ++i) {
    const GroundPoint at{700.0 + 600 * i, 5500};
    const GroundPoint far{at.x + 3750 > 6000 ? at.x - 3750 : at.x + 3750, at.z - 3750};
    s.players.emplace_back(33 + i, script(at, {{walk(), 10}, {drive::leg::Teleport{far}, 20}, {drive::leg::Teleport{at}, 30}}),
                           7600 + i);
  }
  s.connected = [](std::size_t player, double second) { return player % 4 != 3 || second < 40 || second >= 50; };
  return s;
}

struct World {
  MultisimWorld world;
  Scenario scenario;
  double clock = 0;  // simulated seconds
  Clock::time_point next_tick = Clock::now();
};

World start(Scenario scenario) {
  auto built = build_multisim_world(generated_city(), WorldOptions{});
  if (!built) fail(built.error().full());
  return {std::move(*built), std::move(scenario)};
}

// Sends every connected player's motion (in its bubble's frame) and drops the others.
void feed(World& w) {
  const double second = std::fmod(w.clock, 60.0);
  for (std::size_t i = 0; i < w.scenario.players.size(); ++i) {
    auto& player = w.scenario.players[i];
    player.advance(dt);
    if (!w.scenario.connected(i, second)) {
      remove_player(w.world, player.player_id());
      continue;
    }
    FrameOrigin origin{};
    if (const auto g = w.world.grouping.previous.find(player.player_id()); g != w.world.grouping.previous.end())
      if (const auto b = w.world.bubble_map.find(g->second); b != w.world.bubble_map.end()) origin = bubble_origin(b->second);
    set_player_state(w.world, player.player_id(), player.motion(origin), origin);
  }
  w.clock += dt;
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

struct Figures {
  std::vector<double> step_ms;
  std::vector<std::size_t> allocations;
  std::size_t bubbles = 0, most_bubbles = 0, cars = 0, most_cars = 0, peds = 0, most_peds = 0;
  std::size_t changes = 0, hand_overs = 0, cars_handed = 0, peds_handed = 0;
  std::uint64_t tile_loads = 0, most_loads_in_a_step = 0;
  std::uint64_t streams_moved = 0, streams_cloned = 0, streams_dropped = 0;
  std::uint32_t most_workers = 0;
  std::size_t peak_heap = 0;
  std::size_t steps = 0;
  std::vector<double> lock_wait_us, lock_held_us;  // the asset cache's lock, per step
  std::uint64_t lookups = 0;
};

AssetCacheCounts cache_counts(const MultisimWorld& world) {
  return world.asset_cache ? world.asset_cache->counts() : AssetCacheCounts{};
}

// One step at its tick (a late step starts at once), timed and counted.
void step(World& w, Figures* f) {
  feed(w);
  std::this_thread::sleep_until(w.next_tick);
  w.next_tick = std::max(w.next_tick + tick, Clock::now());
  const AssetCacheCounts cache_before = cache_counts(w.world);
  testkit::start_counting_allocations();
  const auto start = Clock::now();
  const WorldStepOutcome outcome = step_multisim_world(w.world, dt);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const std::size_t allocations = testkit::stop_counting_allocations();
  if (!f) return;
  f->step_ms.push_back(ms);
  f->allocations.push_back(allocations);
  ++f->steps;
  std::size_t cars = 0, peds = 0;
  for (const auto& [id, bubble] : w.world.bubble_map) {
    if (bubble.traffic) cars += bubble.traffic->traffic.cars.size();
    if (bubble.peds) peds += bubble.peds->peds.peds.size();
  }
  f->bubbles += w.world.bubble_map.size(), f->most_bubbles = std::max(f->most_bubbles, w.world.bubble_map.size());
  f->cars += cars, f->most_cars = std::max(f->most_cars, cars);
  f->peds += peds, f->most_peds = std::max(f->most_peds, peds);
  f->changes += outcome.changes.size();
  f->hand_overs += outcome.hand_overs.size();
  for (const BubbleHandOver& h : outcome.hand_overs) f->cars_handed += h.car_ids.size(), f->peds_handed += h.ped_ids.size();
  const std::uint64_t loads = outcome.streams.loads;
  f->tile_loads += loads, f->most_loads_in_a_step = std::max(f->most_loads_in_a_step, loads);
  f->streams_moved += outcome.streams.moved, f->streams_cloned += outcome.streams.cloned;
  f->streams_dropped += outcome.streams.dropped;
  if (w.world.floating) f->most_workers = std::max(f->most_workers, w.world.floating->workers.live->load());
  f->peak_heap = std::max(f->peak_heap, heap_in_use());
  const AssetCacheCounts cache = cache_counts(w.world);
  f->lock_wait_us.push_back(static_cast<double>(cache.lock_waits_ns - cache_before.lock_waits_ns) / 1000);
  f->lock_held_us.push_back(static_cast<double>(cache.lock_held_ns - cache_before.lock_held_ns) / 1000);
  f->lookups += cache.lookups - cache_before.lookups;
}

template <class T>
T quantile(std::vector<T> values, double q) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void print(const char* name, const Figures& f) {
  const double n = f.steps ? static_cast<double>(f.steps) : 1;
  std::printf("%s (%zu steps)\n", name, f.steps);
  std::printf("  step          p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", quantile(f.step_ms, 0.5),
              quantile(f.step_ms, 0.95), quantile(f.step_ms, 0.99), quantile(f.step_ms, 1.0));
  std::printf("  bubbles       mean %6.1f  max %zu;  cars mean %7.1f  max %zu;  pedestrians mean %7.1f  max %zu\n",
              f.bubbles / n, f.most_bubbles, f.cars / n, f.most_cars, f.peds / n, f.most_peds);
  std::printf("  changes %zu;  hand-overs %zu (cars %zu, pedestrians %zu)\n", f.changes, f.hand_overs, f.cars_handed,
              f.peds_handed);
  std::printf("  tile loads %llu (at most %llu in a step);  streams moved %llu, cloned %llu, dropped %llu;  live region "
              "workers at most %u\n",
              static_cast<unsigned long long>(f.tile_loads), static_cast<unsigned long long>(f.most_loads_in_a_step),
              static_cast<unsigned long long>(f.streams_moved), static_cast<unsigned long long>(f.streams_cloned),
              static_cast<unsigned long long>(f.streams_dropped), f.most_workers);
  std::printf("  asset lock a step: waited p99 %.1f us  max %.1f us;  held p99 %.1f us  max %.1f us;  %llu look-ups\n",
              quantile(f.lock_wait_us, 0.99), quantile(f.lock_wait_us, 1.0), quantile(f.lock_held_us, 0.99),
              quantile(f.lock_held_us, 1.0), static_cast<unsigned long long>(f.lookups));
  std::printf("  allocations a step p50 %zu  max %zu;  peak heap %.1f MB\n", quantile(f.allocations, 0.5),
              quantile(f.allocations, 1.0), static_cast<double>(f.peak_heap) / 1048576.0);
}

void run_scenarios(int seconds) {
  std::printf("goals on 8 cores (the frame pool's 4 threads): 16 bubbles, step p99 at most 20 ms; at most 2 region workers\n"
              "not reported by the step: per-phase times, sim_stream_update time, set-up and remap time, regions built on\n"
              "the step's thread, job imbalance\n\n");
  for (auto make : {one_bubble, steady_bubbles, drift, pairs, teleports}) {
    World w = start(make());
    for (int s = 0; s < 10 * steps_per_second; ++s) step(w, nullptr);
    Figures f;
    for (int s = 0; s < seconds * steps_per_second; ++s) step(w, &f);
    print(w.scenario.name, f);
  }
}

int run_soak(int minutes) {
  World w = start(churn());
  std::vector<std::size_t> peaks;
  for (int minute = 0; minute < minutes; ++minute) {
    Figures f;
    for (int s = 0; s < 60 * steps_per_second; ++s) step(w, &f);
    peaks.push_back(f.peak_heap);
    std::printf("minute %2d: peak heap %8.2f MB  step p99 %6.2f ms  bubbles max %zu  hand-overs %zu\n", minute + 1,
                static_cast<double>(f.peak_heap) / 1048576.0, quantile(f.step_ms, 0.99), f.most_bubbles, f.hand_overs);
    std::fflush(stdout);
  }
  if (peaks.size() < 3) {
    std::printf("heap: fewer than three minutes, nothing to compare\n");
    return 0;
  }
  const double limit = static_cast<double>(peaks[1]) * (1.0 + 1.0 / 16);
  bool within = true;
  for (std::size_t m = 2; m < peaks.size(); ++m)
    if (static_cast<double>(peaks[m]) > limit) {
      std::printf("heap: minute %zu's peak %.2f MB exceeds the second's %.2f MB by more than a sixteenth\n", m + 1,
                  static_cast<double>(peaks[m]) / 1048576.0, static_cast<double>(peaks[1]) / 1048576.0);
      within = false;
    }
  if (within) std::printf("heap: every minute's peak from the third on within a sixteenth of the second's\n");
  return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (options.soak_minutes) return run_soak(*options.soak_minutes);
  run_scenarios(options.seconds);
  return 0;
}
