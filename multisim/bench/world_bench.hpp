#pragma once
// What the shared world's benchmarks share: the generated-city disc, the scripted scenarios, the
// 30 Hz pacing of the steps, the figures gathered from each step's outcome and timings, and the
// soak's heap check.
#include <malloc.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "brenvik/testkit/multisim/player_driver.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::multisim::bench {

namespace drive = brenvik::testkit::multisim;
using drive::GroundPoint;
using Clock = std::chrono::steady_clock;

inline constexpr float dt = 1.0f / 30;
inline constexpr auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30));
inline constexpr int steps_per_second = 30;

// The program's name and usage text, for its messages.
struct Program {
  std::string_view name;
  std::string_view usage;
};

[[noreturn]] inline void fail(const Program& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program.name.data(), message.c_str());
  std::exit(1);
}

[[noreturn]] inline void usage_error(const Program& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n\n%s", program.name.data(), message.c_str(), program.usage.data());
  std::exit(1);
}

struct Options {
  int seconds = 30;
  std::optional<int> soak_minutes;
};

inline int positive_number(const Program& program, std::string_view text, std::string_view option) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > 100000) usage_error(program, std::string(option) + " needs a whole number");
    value = value * 10 + (c - '0');
  }
  if (text.empty() || value == 0) usage_error(program, std::string(option) + " needs a number above 0");
  return value;
}

inline Options parse(const Program& program, int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(program.usage.data(), stdout);
      std::exit(0);
    } else if (arg == "--seconds" || arg == "--soak") {
      if (i + 1 >= argc) usage_error(program, std::string(arg) + " needs a number");
      const int value = positive_number(program, argv[++i], arg);
      if (arg == "--seconds") o.seconds = value;
      else o.soak_minutes = value;
    } else {
      usage_error(program, "unknown argument " + std::string(arg));
    }
  }
  return o;
}

// The generated city written by make-sample-disc with `flags` into a folder of its own, opened.
inline assets::AssetFs open_generated_city(const Program& program, const testkit::TempDir& dir, const char* name,
                                           const std::string& flags) {
  const auto iso = dir / name;
  const int status = std::system(
      (std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso.string() + " " + flags + " >/dev/null 2>&1").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(program, "make-sample-disc " + flags + " failed");
  auto disc = assets::open_disc(iso);
  if (!disc) fail(program, disc.error().full());
  auto opened = assets::build_asset_fs(std::move(*disc), {});
  if (!opened) fail(program, opened.error().full());
  return std::move(*opened);
}

inline const assets::AssetFs& generated_city(const Program& program) {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = open_generated_city(program, dir, "city.iso", "--generated-city");
  return fs;
}

// The generated city with its groups and road network in their plain forms: one frame, no regions.
inline const assets::AssetFs& plain_generated_city(const Program& program) {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = open_generated_city(program, dir, "plain-city.iso", "--generated-city --plain");
  return fs;
}

inline drive::DriverOptions script(GroundPoint start, std::vector<drive::ScriptLeg> legs) {
  drive::DriverOptions o;
  o.start = start;
  o.script = std::move(legs);
  return o;
}

// A scenario: its players, which of them are connected at a second of its minute, and which are
// wanted (offences queued for each of them every second).
struct Scenario {
  const char* name = "";
  std::vector<drive::PlayerDriver> players;
  std::function<bool(std::size_t player, double second_of_minute)> connected = [](std::size_t, double) { return true; };
  std::vector<std::uint32_t> wanted;
};

inline drive::leg::Walk walk() { return {1.4, 4}; }

inline Scenario one_bubble() {
  Scenario s;
  s.name = "64 bots in one bubble";
  for (std::uint32_t i = 0; i < 64; ++i)
    s.players.emplace_back(i + 1, script({2900.0 + 20 * (i % 8), 2900.0 + 20 * (i / 8)}, {{walk(), 60}}), 7000 + i);
  return s;
}

inline Scenario steady_bubbles() {
  Scenario s;
  s.name = "64 players in 16 steady bubbles";
  for (std::uint32_t i = 0; i < 64; ++i) {
    const std::uint32_t bubble = i / 4;
    const GroundPoint centre{500.0 + 1500 * (bubble % 4), 500.0 + 1500 * (bubble / 4)};
    s.players.emplace_back(i + 1, script({centre.x + 25 * (i % 4), centre.z}, {{walk(), 60}}), 7100 + i);
  }
  return s;
}

// Sixteen players in four groups crossing the city at up to 160 m/s, there and back each minute:
// every group's centre leaves its frame's 4096 m and the frames shift.
inline Scenario drift() {
  Scenario s;
  s.name = "drift forcing shifts";
  for (std::uint32_t i = 0; i < 16; ++i) {
    const double lane = 300 + 1500 * (i / 4) + 20 * (i % 4);
    s.players.emplace_back(i + 1, script({300, lane}, {{drive::leg::Oscillate{{5700, lane}, 60}, 60}}), 7200 + i);
  }
  return s;
}

// Sixteen pairs: one stands, the other comes within 100 m and goes 800 m away, each pair at its
// own pace, so bubbles merge and split every few seconds.
inline Scenario pairs() {
  Scenario s;
  s.name = "pairs merging and splitting";
  for (std::uint32_t p = 0; p < 16; ++p) {
    const GroundPoint at{400.0 + 1400 * (p % 4), 400.0 + 1400 * (p / 4)};
    const double period = 10 + 2.0 * (p % 5);
    s.players.emplace_back(2 * p + 1, script(at, {{drive::leg::Walk{0, 1}, 60}}), 7300 + p);
    s.players.emplace_back(2 * p + 2,
                           script({at.x + 100, at.z}, {{drive::leg::Oscillate{{at.x + 800, at.z}, period}, 60}}),
                           7400 + p);
  }
  return s;
}

// Eight players that walk, jump 5.3 km across the city, walk there and jump back.
inline Scenario teleports() {
  Scenario s;
  s.name = "5.3 km teleports and back";
  for (std::uint32_t i = 0; i < 8; ++i) {
    const GroundPoint at{300.0 + 700 * (i % 4), 300.0 + 40 * (i / 4)};
    const GroundPoint far{at.x + 3750, at.z + 3750};
    const double wait = 5 + i;  // not all in one step
    s.players.emplace_back(i + 1,
                           script(at, {{walk(), wait},
                                       {drive::leg::Teleport{far}, 15},
                                       {drive::leg::Teleport{at}, 15},
                                       {walk(), 25 - wait}}),
                           7500 + i);
  }
  return s;
}

// Sixteen players 1.5 km apart on a grid who drive to the city's centre and back each 40 s: the
// fifteen other bubbles merge into one as they arrive, and split off again as they leave.
inline Scenario gather() {
  Scenario s;
  s.name = "gather of 16 bubbles";
  for (std::uint32_t i = 0; i < 16; ++i) {
    const GroundPoint at{750.0 + 1500 * (i % 4), 750.0 + 1500 * (i / 4)};
    const GroundPoint centre{3000.0 + 10 * (i % 4), 3000.0 + 10 * (i / 4)};
    s.players.emplace_back(i + 1, script(at, {{drive::leg::Oscillate{centre, 40}, 40}}), 7700 + i);
  }
  return s;
}

// The plain (one-frame) city: eight players far apart join one after another during the measured
// seconds, each making a new bubble whose traffic and pedestrians are set up on the whole city,
// and all leave at 50 s.
inline Scenario plain_city() {
  Scenario s;
  s.name = "new bubbles on the plain city";
  for (std::uint32_t i = 0; i < 8; ++i)
    s.players.emplace_back(i + 1, script({500.0 + 700 * i, 500.0 + 650 * (i % 3)}, {{walk(), 60}}), 7800 + i);
  s.connected = [](std::size_t player, double second) {
    return second >= 12 + 3 * static_cast<double>(player) && second < 50;
  };
  return s;
}

// The scenarios of the step's goals, in the order they run.
inline std::vector<Scenario (*)()> step_scenarios() { return {one_bubble, steady_bubbles, drift, pairs, teleports}; }

// The soak's minute: pairs merging and splitting, teleports and back, and a quarter of the
// players leaving at 40 s and coming back at 50 s.
inline Scenario churn() {
  Scenario s = pairs();
  s.name = "churn and teleports";
  for (std::uint32_t i = 0; i < 8; ++i) {
    const GroundPoint at{700.0 + 600 * i, 5500};
    const GroundPoint far{at.x + 3750 > 6000 ? at.x - 3750 : at.x + 3750, at.z - 3750};
    s.players.emplace_back(
        33 + i, script(at, {{walk(), 10}, {drive::leg::Teleport{far}, 20}, {drive::leg::Teleport{at}, 30}}), 7600 + i);
  }
  s.connected = [](std::size_t player, double second) { return player % 4 != 3 || second < 40 || second >= 50; };
  return s;
}

struct World {
  MultisimWorld world;
  Scenario scenario;
  double clock = 0;  // simulated seconds
  Clock::time_point next_tick = Clock::now();
  bool teleported = false;  // a player jumped in the last feed
};

inline World start(const Program& program, Scenario scenario, const WorldOptions& options) {
  auto built = build_multisim_world(generated_city(program), options);
  if (!built) fail(program, built.error().full());
  return {std::move(*built), std::move(scenario)};
}

// Sends every connected player's motion (in its bubble's frame) and drops the others; once a
// second each wanted player commits offences where he stands.
inline void feed(World& w) {
  const double second = std::fmod(w.clock, 60.0);
  const bool offences = std::floor(w.clock + dt) != std::floor(w.clock);
  w.teleported = false;
  for (std::size_t i = 0; i < w.scenario.players.size(); ++i) {
    auto& player = w.scenario.players[i];
    player.advance(dt);
    w.teleported = w.teleported || player.teleported();
    if (!w.scenario.connected(i, second)) {
      remove_player(w.world, player.player_id());
      continue;
    }
    const FrameOrigin origin = player_frame_origin(w.world, player.player_id());
    set_player_state(w.world, player.player_id(), player.motion(origin), origin);
    if (offences && std::find(w.scenario.wanted.begin(), w.scenario.wanted.end(), player.player_id()) !=
                        w.scenario.wanted.end()) {
      const GroundPoint at = player.position();
      for (std::uint8_t kind = 12; kind <= 15; ++kind)  // four kinds, so that no cooldown holds them back
        player_queue_event(w.world, player.player_id(),
                           player_report::Offence{kind, {static_cast<float>(at.x), 1, static_cast<float>(at.z)}});
    }
  }
  w.clock += dt;
}

// The heap in use: the allocator's arena blocks in use and the large blocks it maps on their own
// (a road graph's segment table or packed polylines are such blocks).
inline std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

template <class T>
T quantile(std::vector<T> values, double q) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

inline constexpr std::array<const char*, step_phase_count> phase_names = {
    "clock",      "player list",       "grouping",   "new bubbles", "hand-overs", "removal",
    "regions",    "views and streams", "job inputs", "bubble jobs", "job outputs"};

// The police records' bubbles by player, to tell the records a step handed over.
inline std::map<std::uint32_t, std::uint32_t> record_bubbles(const MultisimWorld& world) {
  std::map<std::uint32_t, std::uint32_t> at;
  for (const auto& [id, bubble] : world.bubble_map)
    for (const auto& [player, record] : bubble.police) at[player] = id;
  return at;
}

// The sightings the seen-by-other-police test may try for every player: each other record's
// units and officers on foot in the same bubble (the test stops at the first that sees him).
inline std::size_t sightings_to_test(const MultisimWorld& world) {
  std::size_t tests = 0;
  for (const auto& [id, bubble] : world.bubble_map) {
    std::size_t all = 0;
    for (const auto& [player, record] : bubble.police) all += record.state.units.size() + record.state.officers.size();
    for (const auto& [player, record] : bubble.police)
      tests += all - record.state.units.size() - record.state.officers.size();
  }
  return tests;
}

struct Figures {
  std::vector<StepTimings> timings;
  std::vector<double> step_ms, outside_jobs_ms, streams_ms, teleport_streams_ms, imbalance;
  std::vector<double> hand_over_ms;  // the hand-over phase of the steps that handed over
  std::vector<std::size_t> allocations;
  std::size_t bubbles = 0, most_bubbles = 0, cars = 0, most_cars = 0, peds = 0, most_peds = 0;
  std::size_t changes = 0, hand_overs = 0, cars_handed = 0, peds_handed = 0, records_handed = 0;
  std::uint64_t tile_loads = 0, most_loads_in_a_step = 0;
  std::uint64_t streams_moved = 0, streams_cloned = 0, streams_dropped = 0;
  std::uint32_t most_workers = 0, regions_built_here = 0, region_moves = 0;
  double setup_ms = 0, most_setup_ms = 0, remap_ms = 0, most_remap_ms = 0, move_ms = 0, most_move_ms = 0;
  std::size_t peak_heap = 0;
  std::size_t steps = 0;
  std::vector<double> lock_wait_us, lock_held_us;  // the asset cache's lock, per step
  // The police: sightings the seen-by-other-police test may try a step, and the wanted players'
  // heat and units after each step.
  std::vector<double> sightings;
  double wanted_heat = 0;
  std::size_t most_units = 0;
};

inline double ms(double seconds) { return seconds * 1000; }

// One step at its tick (a late step starts at once), timed and counted.
inline void step(World& w, Figures* f) {
  feed(w);
  std::this_thread::sleep_until(w.next_tick);
  w.next_tick = std::max(w.next_tick + tick, Clock::now());
  const bool police = w.world.options.police_on && f;
  std::map<std::uint32_t, std::uint32_t> records_before;
  if (police) records_before = record_bubbles(w.world);
  testkit::start_counting_allocations();
  const WorldStepOutcome outcome = step_multisim_world(w.world, dt);
  const std::size_t allocations = testkit::stop_counting_allocations();
  if (!f) return;
  const StepTimings& t = outcome.timings;
  f->timings.push_back(t);
  f->step_ms.push_back(ms(t.step_seconds));
  f->outside_jobs_ms.push_back(ms(t.step_seconds - t.phase(StepPhase::bubble_jobs)));
  (w.teleported ? f->teleport_streams_ms : f->streams_ms).push_back(ms(t.stream_seconds));
  if (t.job_threads > 0) f->imbalance.push_back(t.job_imbalance());
  if (t.hand_overs > 0) f->hand_over_ms.push_back(ms(t.phase(StepPhase::hand_overs)));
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
  f->hand_overs += t.hand_overs, f->cars_handed += t.cars_handed, f->peds_handed += t.peds_handed;
  const std::uint64_t loads = outcome.streams.loads;
  f->tile_loads += loads, f->most_loads_in_a_step = std::max(f->most_loads_in_a_step, loads);
  f->streams_moved += outcome.streams.moved, f->streams_cloned += outcome.streams.cloned;
  f->streams_dropped += outcome.streams.dropped;
  f->most_workers = std::max(f->most_workers, t.live_workers);
  f->regions_built_here += t.regions_built_here, f->region_moves += t.region_moves;
  f->setup_ms += ms(t.setup_seconds), f->most_setup_ms = std::max(f->most_setup_ms, ms(t.setup_seconds));
  f->remap_ms += ms(t.remap_seconds), f->most_remap_ms = std::max(f->most_remap_ms, ms(t.remap_seconds));
  f->move_ms += ms(t.region_move_seconds), f->most_move_ms = std::max(f->most_move_ms, ms(t.region_move_seconds));
  f->peak_heap = std::max(f->peak_heap, heap_in_use());
  f->lock_wait_us.push_back(static_cast<double>(t.asset_lock_wait_ns) / 1000);
  f->lock_held_us.push_back(static_cast<double>(t.asset_lock_held_ns) / 1000);
  if (police) {
    const auto records_after = record_bubbles(w.world);
    for (const auto& [player, bubble] : records_after)
      if (const auto was = records_before.find(player); was != records_before.end() && was->second != bubble)
        ++f->records_handed;
    f->sightings.push_back(static_cast<double>(sightings_to_test(w.world)));
    double heat = 0;
    std::size_t units = 0;
    for (const std::uint32_t player : w.scenario.wanted)
      if (const auto at = records_after.find(player); at != records_after.end()) {
        const PlayerPolice& record = w.world.bubble_map.at(at->second).police.at(player);
        heat += record.state.heat, units += record.state.units.size();
      }
    if (!w.scenario.wanted.empty()) f->wanted_heat += heat / static_cast<double>(w.scenario.wanted.size());
    f->most_units = std::max(f->most_units, units);
  }
}

inline void print_quantiles(const char* label, const std::vector<double>& values, const char* unit = "ms") {
  std::printf("  %-20s p50 %7.2f  p95 %7.2f  p99 %7.2f  max %7.2f %s\n", label, quantile(values, 0.5),
              quantile(values, 0.95), quantile(values, 0.99), quantile(values, 1.0), unit);
}

inline std::vector<double> phase_ms(const Figures& f, std::size_t phase) {
  std::vector<double> values;
  values.reserve(f.timings.size());
  for (const StepTimings& t : f.timings) values.push_back(ms(t.phase_seconds[phase]));
  return values;
}

inline void print(const char* name, const Figures& f) {
  const double n = f.steps ? static_cast<double>(f.steps) : 1;
  std::printf("%s (%zu steps)\n", name, f.steps);
  print_quantiles("step", f.step_ms);
  print_quantiles("outside the jobs", f.outside_jobs_ms);
  for (std::size_t p = 0; p < step_phase_count; ++p) print_quantiles(phase_names[p], phase_ms(f, p));
  print_quantiles("stream update", f.streams_ms);
  if (!f.teleport_streams_ms.empty()) {
    std::printf("  %-20s (%zu steps with a teleport)\n", "", f.teleport_streams_ms.size());
    print_quantiles("  in teleport steps", f.teleport_streams_ms);
  }
  print_quantiles("job imbalance", f.imbalance, "(slowest job thread / mean)");
  std::printf("  set-up %.2f ms in all (at most %.2f a step);  hand-over remaps %.2f ms (at most %.2f);  region moves %u,"
              " %.2f ms (at most %.2f)\n",
              f.setup_ms, f.most_setup_ms, f.remap_ms, f.most_remap_ms, f.region_moves, f.move_ms, f.most_move_ms);
  std::printf("  regions built on the step's thread %u;  live region workers at most %u\n", f.regions_built_here,
              f.most_workers);
  std::printf("  bubbles       mean %6.1f  max %zu;  cars mean %7.1f  max %zu;  pedestrians mean %7.1f  max %zu\n",
              f.bubbles / n, f.most_bubbles, f.cars / n, f.most_cars, f.peds / n, f.most_peds);
  std::printf("  changes %zu;  hand-overs %zu (cars %zu, pedestrians %zu)", f.changes, f.hand_overs, f.cars_handed,
              f.peds_handed);
  if (!f.hand_over_ms.empty())
    std::printf(";  hand-over phase when handing over p50 %.2f  p99 %.2f  max %.2f ms", quantile(f.hand_over_ms, 0.5),
                quantile(f.hand_over_ms, 0.99), quantile(f.hand_over_ms, 1.0));
  std::printf("\n");
  std::printf("  tile loads %llu (at most %llu in a step);  streams moved %llu, cloned %llu, dropped %llu\n",
              static_cast<unsigned long long>(f.tile_loads), static_cast<unsigned long long>(f.most_loads_in_a_step),
              static_cast<unsigned long long>(f.streams_moved), static_cast<unsigned long long>(f.streams_cloned),
              static_cast<unsigned long long>(f.streams_dropped));
  std::printf("  asset lock a step: waited p99 %.1f us  max %.1f us;  held p99 %.1f us  max %.1f us\n",
              quantile(f.lock_wait_us, 0.99), quantile(f.lock_wait_us, 1.0), quantile(f.lock_held_us, 0.99),
              quantile(f.lock_held_us, 1.0));
  std::printf("  allocations a step p50 %zu  max %zu;  peak heap %.1f MB\n", quantile(f.allocations, 0.5),
              quantile(f.allocations, 1.0), static_cast<double>(f.peak_heap) / 1048576.0);
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The step's goals that this scenario measures; every scenario answers the streams', regions'
// and workers' goals.
inline void print_goals(const char* name, const Figures& f) {
  const std::string_view scenario = name;
  if (scenario == one_bubble().name) {
    const double p99 = quantile(f.outside_jobs_ms, 0.99);
    std::printf("  goal: one bubble, the step outside its job p99 <= 4 ms: %.2f ms, %s\n", p99, verdict(p99 <= 4));
  }
  const double streams = quantile(f.streams_ms, 0.99);
  std::printf("  goal: streams p99 <= 3 ms: %.2f ms, %s", streams, verdict(streams <= 3));
  if (!f.teleport_streams_ms.empty()) {
    const double jumps = quantile(f.teleport_streams_ms, 0.99);
    std::printf(";  in a teleport's step <= 10 ms: %.2f ms, %s", jumps, verdict(jumps <= 10));
  }
  std::printf("\n  goal: no region built on the step's thread: %u, %s;  at most 2 workers: %u, %s\n",
              f.regions_built_here, verdict(f.regions_built_here == 0), f.most_workers,
              verdict(f.most_workers <= region_worker_limit));
}

// The stall goals of the scenarios that make and move regions and bubbles (a merge of many bubbles,
// frame shifts, teleports, set-ups on the plain city), from the same run's steps: no step above
// two tick periods (66 ms) and the step's p99 within one (33 ms), judged on 4 cores.
inline void print_stall_goals(const char* name, const Figures& f) {
  const std::string_view scenario = name;
  if (scenario != gather().name && scenario != drift().name && scenario != teleports().name &&
      scenario != plain_city().name)
    return;
  const double slowest = quantile(f.step_ms, 1.0), p99 = quantile(f.step_ms, 0.99);
  const auto over = static_cast<std::size_t>(
      std::count_if(f.step_ms.begin(), f.step_ms.end(), [](double step) { return step > 66.0; }));
  std::printf("  goal (on 4 cores): no step above 66 ms: slowest %.2f ms, %zu of %zu steps above 66 ms, %s;"
              "  step p99 <= 33 ms: %.2f ms, %s\n",
              slowest, over, f.step_ms.size(), verdict(over == 0), p99, verdict(p99 <= 33));
}

inline void print_machine(const char* extra_goals) {
  std::printf("goals on 4 cores; this process may run on %u of the machine's %u hardware threads (the frame pool\n"
              "  has a thread for each)\n"
              "  one bubble of 64: the whole step p99 <= 10 ms, outside its job p99 <= 4 ms;  16 bubbles of 4: the whole\n"
              "  step p99 <= 20 ms;  streams p99 <= 3 ms (10 ms in a teleport's step);  no region built on the step's\n"
              "  thread;  at most 2 region workers%s\n\n",
              core::processor_count(), std::thread::hardware_concurrency(), extra_goals);
}

// Runs the scenario through its 10 s warm-up and then `seconds` measured seconds.
inline Figures measure(World& w, int seconds) {
  for (int s = 0; s < 10 * steps_per_second; ++s) step(w, nullptr);
  Figures f;
  for (int s = 0; s < seconds * steps_per_second; ++s) step(w, &f);
  return f;
}

// `minutes` minutes of the soak's world, its script repeating each minute: each minute's peak heap,
// and exit status 1 when a minute's from the third on exceeds the second's by more than a sixteenth.
inline int run_soak(World& w, int minutes) {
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

}  // namespace brenvik::multisim::bench
