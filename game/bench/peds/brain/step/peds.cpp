// Microseconds per pedestrian step on the generated 40 x 40 city with its footways and the fake
// frame collision, for 1, 4 and 8 focus points 500 m apart driving at 10 m/s, at levels 2 and 4,
// with the default walker and the alternate one: the mean over 300 ticks with the spawn passes
// included, the slowest tick, the split into spawning, despawning, realisation and the brain,
// the record and real counts, and in thread time the mean, the slowest tick and their ratio, with
// that tick's split by the state's clocks (wall time).
// Then a crowd: 800 kept pedestrians set down in a 10 m square on the footways, with each
// walker, for 300 ticks (the mean, the slowest tick and their ratio).
// Between the two, the record list's growth to 4096 records, one push at a time.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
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

struct Figures {
  double mean_us = 0, slowest_us = 0, spawn_us = 0, despawn_us = 0, realise_us = 0, brain_us = 0;
  double cpu_mean_us = 0, cpu_slowest_us = 0;  // thread time
  TickSplit slowest;  // of the tick slowest in thread time
  std::size_t records = 0, real = 0;
};

Figures run(const std::shared_ptr<const game::FootwayGraph>& graph, const game::FrameCollision& floor, int focus,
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
  const game::PedsStats before = state.stats;
  Figures f;
  for (int i = 0; i < measured_ticks; ++i) {
    const game::PedsStats at_start = state.stats;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_us();
    step();
    const double cpu = thread_us() - c0;
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    f.slowest_us = std::max(f.slowest_us, us);
    f.mean_us += us / measured_ticks;
    if (cpu > f.cpu_slowest_us) f.slowest = split_between(at_start, state.stats, i + 1);
    f.cpu_slowest_us = std::max(f.cpu_slowest_us, cpu);
    f.cpu_mean_us += cpu / measured_ticks;
  }
  const game::PedsStats& after = state.stats;
  f.spawn_us = (after.spawn_seconds - before.spawn_seconds) * 1e6 / measured_ticks;
  f.despawn_us = (after.despawn_seconds - before.despawn_seconds) * 1e6 / measured_ticks;
  f.realise_us = (after.realise_seconds - before.realise_seconds) * 1e6 / measured_ticks;
  f.brain_us = (after.brain_seconds - before.brain_seconds) * 1e6 / measured_ticks;
  f.records = after.records;
  f.real = after.real;
  return f;
}

struct CrowdFigures {
  double mean_us = 0, slowest_us = 0;  // wall time
  double cpu_mean_us = 0, cpu_slowest_us = 0;
  int cpu_slowest_tick = 0;
  double cpu_mean_after_first_us = 0, cpu_slowest_after_first_us = 0;  // ticks 2 to 300
  std::size_t real = 0;
  std::uint64_t digest = 0;
};

// The places, motions, activities and generator of the pedestrians, to see that the grid's
// places leave every result as reading whole cells gives it.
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

CrowdFigures run_crowd(const std::shared_ptr<const game::FootwayGraph>& graph, const game::FrameCollision& floor,
                       std::uint8_t alt, bool places) {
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
  CrowdFigures f;
  for (int i = 0; i < measured_ticks; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_us();
    game::peds_step(state, tick, in);
    const double cpu = thread_us() - c0;
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    state.events.clear();
    f.slowest_us = std::max(f.slowest_us, us);
    f.mean_us += us / measured_ticks;
    if (cpu > f.cpu_slowest_us) f.cpu_slowest_tick = i + 1;
    f.cpu_slowest_us = std::max(f.cpu_slowest_us, cpu);
    f.cpu_mean_us += cpu / measured_ticks;
    if (i > 0) {
      f.cpu_slowest_after_first_us = std::max(f.cpu_slowest_after_first_us, cpu);
      f.cpu_mean_after_first_us += cpu / (measured_ticks - 1);
    }
  }
  f.real = state.stats.real;
  f.digest = peds_digest(state);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: bench-game-peds-brain-step-peds\n"
              "Prints microseconds per pedestrian step on the generated 40 x 40 city for 1, 4 and 8 focus\n"
              "points at levels 2 and 4 (one thread, mean over 300 ticks after 90 warm-up ticks), then of a\n"
              "crowd of 800 kept pedestrians in a 10 m square. --crowd: the crowd alone; --crowd default or\n"
              "--crowd alternate: that walker's crowd with grid places alone (for a profiler); --city: the\n"
              "city alone.");
    return 0;
  }
  const auto graph = std::make_shared<const game::FootwayGraph>(
      game::build_footways(testkit::world::read_network(testkit::world::street_grid(testkit::world::generated_city_with_footways()))));
  const auto floor = city_floor();
  std::printf("pedestrian step, generated 40 x 40 city (%zu lanes), focus points 500 m apart, %d ticks of 1/30 s\n",
              graph->lanes.size(), measured_ticks);
  std::printf("(thread time: the slowest tick against the mean, goal: within 2x; wall time beside it)\n");
  std::printf("%-10s %5s %5s %10s %10s %9s %9s %9s %9s %8s %6s %9s %9s %6s\n", "walker", "level", "focus", "mean us",
              "slowest us", "spawn us", "despawn", "realise", "brain us", "records", "real", "cpu mean", "slowest", "ratio");
  const bool crowd_only = argc > 1 && std::strcmp(argv[1], "--crowd") == 0;
  for (const std::uint8_t alt : {std::uint8_t{0}, std::uint8_t{1}})
    for (const std::uint8_t level : {std::uint8_t{2}, std::uint8_t{4}})
      if (!crowd_only)
      for (const int focus : {1, 4, 8}) {
        const Figures f = run(graph, floor, focus, level, alt);
        const double ratio = f.cpu_slowest_us / f.cpu_mean_us;
        std::printf("%-10s %5d %5d %10.1f %10.1f %9.2f %9.2f %9.2f %9.1f %8zu %6zu %9.1f %9.1f %5.2fx %-7s"
                    "  (slowest: tick %d, spawn %.1f despawn %.1f realise %.1f brain %.1f other %.1f us)\n",
                    alt ? "alternate" : "default", level, focus, f.mean_us, f.slowest_us, f.spawn_us, f.despawn_us,
                    f.realise_us, f.brain_us, f.records, f.real, f.cpu_mean_us, f.cpu_slowest_us, ratio,
                    ratio <= 2 ? "met" : "not met", f.slowest.tick, f.slowest.spawn_us, f.slowest.despawn_us,
                    f.slowest.realise_us, f.slowest.brain_us, f.slowest.other_us);
      }
  if (argc > 1 && std::strcmp(argv[1], "--city") == 0) return 0;
  const char* only = crowd_only && argc > 2 ? argv[2] : nullptr;
  if (!only) {
    // The record list's growth: every push from 0 to 4096 records timed by itself, the one that
    // passes 2048 records and the slowest.
    game::PedsState state = game::new_peds_state(game::PedsConfig{}, graph, population(), 48879);
    double past_2048_us = 0, slowest_us = 0, total_us = 0;
    std::size_t slowest_at = 0;
    for (std::size_t i = 0; i < 4096; ++i) {
      game::Ped ped = game::new_ped(state, game::take_ped_id(state), 0, {2050, 0, 2050}, 0);
      const auto t0 = std::chrono::steady_clock::now();
      state.peds.push_back(std::move(ped));
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      total_us += us;
      if (i == 2048) past_2048_us = us;
      if (us > slowest_us) slowest_us = us, slowest_at = i;
    }
    std::printf("record list growth to 4096 records (%zu bytes a record): the push past 2048 %.2f us, the slowest push "
                "%.2f us (record %zu), the mean push %.3f us (goal: no push that moves every record)\n",
                sizeof(game::Ped), past_2048_us, slowest_us, slowest_at + 1, total_us / 4096);
  }
  std::printf("crowd: 800 kept pedestrians set down in a 10 m square, %d ticks (goals: at most 1000 us a tick on the "
              "mean; the slowest tick within 2x the mean)\n",
              measured_ticks);
  for (const std::uint8_t alt : {std::uint8_t{0}, std::uint8_t{1}})
    for (const bool places : {true, false}) {
      if (only && (!places || std::strcmp(only, alt ? "alternate" : "default") != 0)) continue;
      const CrowdFigures f = run_crowd(graph, floor, alt, places);
      std::printf("%-10s %-13s wall: mean %8.1f us  slowest %8.1f us (%5.2fx)   thread time: mean %8.1f us  slowest %8.1f us "
                  "(%5.2fx, tick %d; from tick 2 %5.2fx)   real %zu  digest %016llx\n",
                  alt ? "alternate" : "default", places ? "grid places" : "whole cells", f.mean_us, f.slowest_us,
                  f.slowest_us / f.mean_us, f.cpu_mean_us, f.cpu_slowest_us, f.cpu_slowest_us / f.cpu_mean_us, f.cpu_slowest_tick,
                  f.cpu_slowest_after_first_us / f.cpu_mean_after_first_us, f.real,
                  static_cast<unsigned long long>(f.digest));
    }
  return 0;
}
