// Microseconds per pedestrian step on the generated 40 x 40 city with its footways and the fake
// frame collision, for 1, 4 and 8 focus points 500 m apart driving at 10 m/s, at levels 2 and 4,
// with the default walker and the alternate one: the mean over 300 ticks with the spawn passes
// included, the slowest tick, the split into spawning, despawning, realisation and the brain,
// the record and real counts, and in thread time the mean, the slowest tick and their ratio, with
// that tick's split by the state's clocks (wall time), and the digest of the final state.
// Then a crowd: 800 kept pedestrians set down in a 10 m square on the footways, with each
// walker, for 300 ticks (the mean, the slowest tick and their ratio).
// Between the two, the record list's growth to 4096 records, one push at a time, each push at its
// least over the runs.
// Every run is seeded, so a run repeated in the same process steps through the same ticks (the
// digests of the final states are held equal). Each run is made nine times and each tick's cost
// is its least over them: interrupts, other processes and the process's first pass through
// code not yet run only ever add time, while a tick that does more work is slow every time.
// Memory a run touches first may be freed and taken again by the next, so a pause paid only on
// first touch shows in the first run alone: its own figures are printed beside, and how many
// runs meet the goal by their own figures.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../../../traffic/bits_digest.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/footway/footway_queries.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/population/ped_models.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/world/footway_networks.hpp"
#include "brenvik/testkit/world/road_networks.hpp"

namespace {

using namespace brenvik;
using game::Vec3;

constexpr float tick = 1.0f / 30;
constexpr int warm_ticks = 90;
constexpr int measured_ticks = 300;

testkit::sim::FakeFrameCollision city_floor() {
  using testkit::sim::FakeKind;
  std::vector<testkit::sim::FakeTriangle> t;
  const float lo = -200, hi = 4200;
  t.push_back({{lo, 0, lo}, {lo, 0, hi}, {hi, 0, hi}, FakeKind::floor, 0});
  t.push_back({{lo, 0, lo}, {hi, 0, hi}, {hi, 0, lo}, FakeKind::floor, 0});
  return testkit::sim::FakeFrameCollision(std::move(t));
}

game::PedPopulation population() {
  game::PedPopulation p;
  for (const char* path : {"cast/ped_male_01.bnt", "cast/ped_male_02.bnt", "cast/ped_female_01.bnt",
                           "cast/ped_female_02.bnt", "cast/ped_male_03.bnt", "cast/cop3.bnt"})
    game::ped_model_add(p, game::ped_model_entry(path));
  return p;
}

// Microseconds of this thread's processor time: on a shared machine a tick's wall time also
// counts the time other processes held the core.
double thread_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The split of one tick by the state's own clocks: the population pass's spawning, despawning
// and realisation, the brain, and the rest of the step.
struct TickSplit {
  int tick = 0;
  double spawn_us = 0, despawn_us = 0, realise_us = 0, brain_us = 0, other_us = 0;
};

TickSplit split_between(const game::PedsStats& before, const game::PedsStats& after, int tick) {
  TickSplit s;
  s.tick = tick;
  s.spawn_us = (after.spawn_seconds - before.spawn_seconds) * 1e6;
  s.despawn_us = (after.despawn_seconds - before.despawn_seconds) * 1e6;
  s.realise_us = (after.realise_seconds - before.realise_seconds) * 1e6;
  s.brain_us = (after.brain_seconds - before.brain_seconds) * 1e6;
  s.other_us = (after.seconds - before.seconds) * 1e6 - s.spawn_us - s.despawn_us - s.realise_us - s.brain_us;
  return s;
}

// One tick's cost: wall and thread time, and its split by the state's clocks.
struct TickCost {
  double wall_us = 0, cpu_us = 0;
  TickSplit split;
};

// The ticks of one seeded run, what it ended with and the digest of its final state.
struct Run {
  std::vector<TickCost> ticks;
  std::size_t records = 0, real = 0;
  std::uint64_t digest = 0;
};

// The places, motions, activities and generator of the pedestrians, to see that a faster path
// leaves every result as it was, and that repeated runs stepped through the same ticks.
std::uint64_t peds_digest(const game::PedsState& state) {
  game::traffic::bench::BitsDigest d;
  for (const game::Ped& p : state.peds) {
    d.add(p.id.value);
    d.add(p.pos);
    d.add(p.vel);
    d.add(p.heading);
    d.add(p.s);
    d.add(p.lat);
    d.add(p.state.index());
  }
  d.add(state.rng.state);
  return d.value();
}

// Times one step: wall and thread time, and the split of the state's clocks.
template <class Step>
TickCost timed_tick(game::PedsState& state, int tick_number, Step&& step) {
  const game::PedsStats at_start = state.stats;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = thread_us();
  step();
  TickCost c;
  c.cpu_us = thread_us() - c0;
  c.wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  c.split = split_between(at_start, state.stats, tick_number);
  return c;
}

Run run(const std::shared_ptr<const game::FootwayGraph>& graph, const game::FrameCollision& floor, int focus,
        std::uint8_t level, std::uint8_t alt) {
  game::PedsConfig config;
  config.level = level;
  config.alt_walker = alt;
  game::PedsState state = game::new_peds_state(config, graph, population(), 48879);
  // Focus points 500 m apart on a ring of rows through the city, driving east.
  std::vector<Vec3> at;
  for (int i = 0; i < focus; ++i) at.push_back({250.0f + 500.0f * static_cast<float>(i % 4), 0, 1000.0f + 1000.0f * static_cast<float>(i / 4)});
  std::vector<game::FocusRecord> others(focus - 1);
  const auto input = [&] {
    game::PedStepInput in;
    in.collision = &floor;
    in.own.player.presence = 0xFFFFFFFFu;
    in.own.position = at[0];
    in.own.view = 1;
    in.own.eye = {at[0].x, 1.5f, at[0].z};
    in.own.look = {1, 0, 0};
    for (int i = 1; i < focus; ++i) others[i - 1].point.position = at[i];
    in.others = others;
    return in;
  };
  const auto step = [&] {
    for (Vec3& p : at) p.x += 10 * tick;
    game::peds_step(state, tick, input());
    state.events.clear();
  };
  for (int i = 0; i < warm_ticks; ++i) step();
  Run r;
  for (int i = 0; i < measured_ticks; ++i) r.ticks.push_back(timed_tick(state, i + 1, step));
  r.records = state.stats.records;
  r.real = state.stats.real;
  r.digest = peds_digest(state);
  return r;
}

// The runs, made `runs` times; false (with a message) if they did not step through the same ticks.
template <class MakeRun>
bool repeated(int runs, std::vector<Run>& out, MakeRun&& make) {
  out.clear();
  for (int k = 0; k < runs; ++k) {
    out.push_back(make());
    if (out.back().digest != out.front().digest) {
      std::fprintf(stderr, "bench-game-peds-brain-step-peds: run %d ended in another state (digest %016llx, the first "
                   "%016llx): the runs cannot be compared tick by tick\n",
                   k + 1, static_cast<unsigned long long>(out.back().digest),
                   static_cast<unsigned long long>(out.front().digest));
      return false;
    }
  }
  return true;
}

// Each tick's cost in the run whose thread time for it was least.
std::vector<TickCost> best_by_tick(const std::vector<Run>& runs) {
  std::vector<TickCost> best = runs.front().ticks;
  for (const Run& r : runs)
    for (std::size_t i = 0; i < best.size() && i < r.ticks.size(); ++i)
      if (r.ticks[i].cpu_us < best[i].cpu_us) best[i] = r.ticks[i];
  return best;
}

// The figures of a list of ticks: means, the slowest tick (and which, by thread time), and the
// same from the second tick on.
struct Figures {
  double mean_us = 0, slowest_us = 0, spawn_us = 0, despawn_us = 0, realise_us = 0, brain_us = 0;  // wall time
  double cpu_mean_us = 0, cpu_slowest_us = 0;  // thread time
  double cpu_mean_after_first_us = 0, cpu_slowest_after_first_us = 0;
  TickSplit slowest;  // of the tick slowest in thread time
  double ratio() const { return cpu_slowest_us / cpu_mean_us; }
  double ratio_after_first() const { return cpu_slowest_after_first_us / cpu_mean_after_first_us; }
};

Figures figures_of(const std::vector<TickCost>& ticks) {
  Figures f;
  const double n = static_cast<double>(ticks.size());
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const TickCost& t = ticks[i];
    f.slowest_us = std::max(f.slowest_us, t.wall_us);
    f.mean_us += t.wall_us / n;
    f.spawn_us += t.split.spawn_us / n;
    f.despawn_us += t.split.despawn_us / n;
    f.realise_us += t.split.realise_us / n;
    f.brain_us += t.split.brain_us / n;
    if (t.cpu_us > f.cpu_slowest_us) f.slowest = t.split;
    f.cpu_slowest_us = std::max(f.cpu_slowest_us, t.cpu_us);
    f.cpu_mean_us += t.cpu_us / n;
    if (i > 0) {
      f.cpu_slowest_after_first_us = std::max(f.cpu_slowest_after_first_us, t.cpu_us);
      f.cpu_mean_after_first_us += t.cpu_us / (n - 1);
    }
  }
  return f;
}

// How many of the runs meet `goal` by their own figures.
template <class Goal>
int runs_meeting(const std::vector<Run>& runs, Goal&& goal) {
  int n = 0;
  for (const Run& r : runs) n += goal(figures_of(r.ticks)) ? 1 : 0;
  return n;
}

Run run_crowd(const std::shared_ptr<const game::FootwayGraph>& graph, const game::FrameCollision& floor, std::uint8_t alt,
              bool places) {
  game::PedsConfig config;
  config.alt_walker = alt;
  config.enabled = 0;  // nobody spawns: the crowd alone
  game::PedsState state = game::new_peds_state(config, graph, population(), 48879);
  state.grid_places.on = places;
  const auto at = game::nearest_footway_lane(*graph, {2050, 0, 2050}, 60);
  const Vec3 centre = game::lane_point_at(game::lane_at(*graph, at->lane), at->s).point;
  std::mt19937 rng(800);
  std::uniform_real_distribution<float> offset(-5.0f, 5.0f), turn(-3.14159f, 3.14159f);
  for (int i = 0; i < 800; ++i) {
    const Vec3 p{centre.x + offset(rng), 0, centre.z + offset(rng)};
    game::Ped ped = game::new_ped(state, game::take_ped_id(state), static_cast<std::uint64_t>(i) % state.population.models.size(), p, turn(rng));
    ped.keep = 1;
    game::snap_to_footway(ped, *graph, 10.0f);
    state.peds.push_back(std::move(ped));
  }
  game::PedStepInput in;
  in.collision = &floor;
  in.own.position = centre;
  in.own.view = 1;
  in.own.eye = {centre.x, 1.5f, centre.z};
  in.own.look = {1, 0, 0};
  Run r;
  for (int i = 0; i < measured_ticks; ++i)
    r.ticks.push_back(timed_tick(state, i + 1, [&] {
      game::peds_step(state, tick, in);
      state.events.clear();
    }));
  r.records = state.stats.records;
  r.real = state.stats.real;
  r.digest = peds_digest(state);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bool crowd_only = false, city_only = false;
  const char* only = nullptr;  // one walker's crowd with grid places alone
  int runs = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::puts("usage: bench-game-peds-brain-step-peds [--crowd [default|alternate] | --city] [--runs N]\n"
                "Prints microseconds per pedestrian step on the generated 40 x 40 city for 1, 4 and 8 focus\n"
                "points at levels 2 and 4 (one thread, mean over 300 ticks after 90 warm-up ticks), then of a\n"
                "crowd of 800 kept pedestrians in a 10 m square. Each seeded run is made N times (9) and each\n"
                "tick counts its least time over them; the first run's figures are printed beside.\n"
                "--crowd: the crowd alone; --crowd default or --crowd alternate: that walker's crowd with grid\n"
                "places alone (for a profiler, with --runs 1); --city: the city alone.");
      return 0;
    }
    if (std::strcmp(argv[i], "--crowd") == 0) {
      crowd_only = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') only = argv[++i];
    } else if (std::strcmp(argv[i], "--city") == 0) {
      city_only = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "bench-game-peds-brain-step-peds: unknown argument %s (see --help)\n", argv[i]);
      return 1;
    }
  }
  if (only && std::strcmp(only, "default") != 0 && std::strcmp(only, "alternate") != 0) {
    std::fprintf(stderr, "bench-game-peds-brain-step-peds: no walker %s: default or alternate\n", only);
    return 1;
  }
  const auto graph = std::make_shared<const game::FootwayGraph>(
      game::build_footways(testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_with_footways()))));
  const auto floor = city_floor();
  std::vector<Run> made;
  if (!crowd_only) {
    std::printf("pedestrian step, generated 40 x 40 city (%zu lanes), focus points 500 m apart, %d ticks of 1/30 s, "
                "each tick the least of %d runs\n",
                graph->lanes.size(), measured_ticks, runs);
    std::printf("(thread time: the slowest tick against the mean, goal: within 2x; wall time beside it)\n");
    std::printf("%-10s %5s %5s %10s %10s %9s %9s %9s %9s %8s %6s %9s %9s %6s\n", "walker", "level", "focus", "mean us",
                "slowest us", "spawn us", "despawn", "realise", "brain us", "records", "real", "cpu mean", "slowest", "ratio");
    for (const std::uint8_t alt : {std::uint8_t{0}, std::uint8_t{1}})
      for (const std::uint8_t level : {std::uint8_t{2}, std::uint8_t{4}})
        for (const int focus : {1, 4, 8}) {
          if (!repeated(runs, made, [&] { return run(graph, floor, focus, level, alt); })) return 1;
          const Figures f = figures_of(best_by_tick(made)), first = figures_of(made.front().ticks);
          std::printf("%-10s %5d %5d %10.1f %10.1f %9.2f %9.2f %9.2f %9.1f %8zu %6zu %9.1f %9.1f %5.2fx %-7s"
                      "  (slowest: tick %d, spawn %.1f despawn %.1f realise %.1f brain %.1f other %.1f us;"
                      " first run: %.1f, %.1f us, %.2fx; runs within 2x by their own figures: %d of %d)  digest %016llx\n",
                      alt ? "alternate" : "default", level, focus, f.mean_us, f.slowest_us, f.spawn_us, f.despawn_us,
                      f.realise_us, f.brain_us, made.front().records, made.front().real, f.cpu_mean_us, f.cpu_slowest_us,
                      f.ratio(), f.ratio() <= 2 ? "met" : "not met", f.slowest.tick, f.slowest.spawn_us,
                      f.slowest.despawn_us, f.slowest.realise_us, f.slowest.brain_us, f.slowest.other_us, first.cpu_mean_us,
                      first.cpu_slowest_us, first.ratio(),
                      runs_meeting(made, [](const Figures& own) { return own.ratio() <= 2; }), runs,
                      static_cast<unsigned long long>(made.front().digest));
        }
  }
  if (city_only) return 0;
  if (!only) {
    // The record list's growth: every push from 0 to 4096 records timed by itself, each at its
    // least over the runs (a fresh list each run); the one that passes 2048 records and the
    // slowest, and the first run's slowest beside.
    std::vector<double> least(4096, 1e300);
    double first_slowest_us = 0;
    for (int k = 0; k < runs; ++k) {
      game::PedsState state = game::new_peds_state(game::PedsConfig{}, graph, population(), 48879);
      for (std::size_t i = 0; i < least.size(); ++i) {
        game::Ped ped = game::new_ped(state, game::take_ped_id(state), 0, {2050, 0, 2050}, 0);
        const auto t0 = std::chrono::steady_clock::now();
        state.peds.push_back(std::move(ped));
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        least[i] = std::min(least[i], us);
        if (k == 0) first_slowest_us = std::max(first_slowest_us, us);
      }
    }
    const auto slowest = std::max_element(least.begin(), least.end());
    double total_us = 0;
    for (const double us : least) total_us += us;
    std::printf("record list growth to 4096 records (%zu bytes a record), each push the least of %d runs: the push "
                "past 2048 %.2f us, the slowest push %.2f us (record %td), the mean push %.3f us; the first run's "
                "slowest push %.2f us (goal: no push that moves every record)\n",
                sizeof(game::Ped), runs, least[2048], *slowest, slowest - least.begin() + 1, total_us / 4096,
                first_slowest_us);
  }
  std::printf("crowd: 800 kept pedestrians set down in a 10 m square, %d ticks, each tick the least of %d runs (goals: "
              "at most 1000 us a tick on the mean; the slowest tick within 2x the mean)\n",
              measured_ticks, runs);
  for (const std::uint8_t alt : {std::uint8_t{0}, std::uint8_t{1}})
    for (const bool places : {true, false}) {
      if (only && (!places || std::strcmp(only, alt ? "alternate" : "default") != 0)) continue;
      if (!repeated(runs, made, [&] { return run_crowd(graph, floor, alt, places); })) return 1;
      const Figures f = figures_of(best_by_tick(made)), first = figures_of(made.front().ticks);
      std::printf("%-10s %-13s wall: mean %8.1f us  slowest %8.1f us (%5.2fx)   thread time: mean %8.1f us  slowest %8.1f us "
                  "(%5.2fx %-7s, tick %d; from tick 2 %5.2fx)   first run: mean %8.1f us  slowest %8.1f us (%5.2fx, "
                  "from tick 2 %5.2fx)   runs meeting both goals by their own figures: %d of %d   real %zu  digest "
                  "%016llx  (slowest: spawn %.1f despawn %.1f realise %.1f brain %.1f other %.1f us)\n",
                  alt ? "alternate" : "default", places ? "grid places" : "whole cells", f.mean_us, f.slowest_us,
                  f.slowest_us / f.mean_us, f.cpu_mean_us, f.cpu_slowest_us, f.ratio(),
                  !places ? "(plain)" : f.cpu_mean_us <= 1000 && f.ratio() <= 2 ? "met" : "not met", f.slowest.tick, f.ratio_after_first(),
                  first.cpu_mean_us, first.cpu_slowest_us, first.ratio(), first.ratio_after_first(),
                  runs_meeting(made, [](const Figures& own) { return own.cpu_mean_us <= 1000 && own.ratio() <= 2; }),
                  runs, made.front().real,
                  static_cast<unsigned long long>(made.front().digest), f.slowest.spawn_us, f.slowest.despawn_us,
                  f.slowest.realise_us, f.slowest.brain_us, f.slowest.other_us);
    }
  return 0;
}
