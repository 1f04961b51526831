// The pedestrian tick of one bubble on the generated city with the sample disc's rigs: µs per
// sim_peds_tick for 1, 4 and 8 players at levels 2 and 4, split into the pedestrian step, posing
// and the rest of the simulation's own work, with the posed count; the allocations of steady
// ticks, the pedestrian step's apart from the simulation's own phases (the goal: none in the
// latter); and the set-up, cold and warm. Goals, from the tick budget (a bubble job of four players
// has 8 ms, 2.5 of them for its pedestrians): 4 players at level 2 within 1.0 ms mean with
// posing within 0.5 ms; 8 players at level 4 within 2.5 ms mean; set-up within 20 ms warm and
// 0.5 s cold.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/ped_actor.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/peds/simulation/peds_tick.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "brenvik/testkit/sim/fake_asset_host.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using game::Vec3;
using Clock = std::chrono::steady_clock;
constexpr float dt = 1.0f / 30;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-sim-peds-peds_tick: %s\n", what.c_str());
  std::exit(1);
}

assets::AssetFs open_fs(const std::string& iso) {
  auto disc = assets::open_disc(iso);
  auto fs = disc ? assets::build_asset_fs(std::move(*disc), {}) : std::unexpected(disc.error());
  if (!fs) fail(fs.error().full());
  return std::move(*fs);
}

// Players walking and driving around (450, 450), each on a circle of its own.
std::vector<sim::FocusItem> players_at(int count, float t) {
  std::vector<sim::FocusItem> out;
  for (int i = 0; i < count; ++i) {
    const float a = 0.05f * t + static_cast<float>(i);
    const float r = 20.0f + 15.0f * static_cast<float>(i);
    sim::FocusItem p;
    p.position = {450 + r * std::cos(a), 0, 450 + r * std::sin(a)};
    p.velocity = {-r * 0.05f * std::sin(a), 0, r * 0.05f * std::cos(a)};
    if (i % 2 == 1) {
      p.in_car = 1;
      p.car_position = p.position;
      p.car_motion = p.velocity;
      p.car_half_length = 2.2f;
      p.car_half_width = 0.9f;
    }
    p.viewer = static_cast<std::uint32_t>(i + 1);
    out.push_back(p);
  }
  return out;
}

// The allocations of the ticks counted apart: those of the pedestrian step, and the rest (the
// simulation's own phases), switched at the step's brackets.
struct PhaseAllocations {
  std::size_t step = 0, own = 0;
};
PhaseAllocations counted;

void step_bracket(bool entering) {
  if (entering) counted.own += testkit::stop_counting_allocations();
  else counted.step += testkit::stop_counting_allocations();
  testkit::start_counting_allocations();
}

void tick_figures(const assets::AssetFs& fs, const game::FrameCollision& world, int count, std::uint8_t level) {
  game::PedsConfig config;
  config.level = level;
  auto made = sim::ped_population_setup(fs, config, nullptr);
  if (!made) fail(made.error().full());
  sim::PedSim ped_sim = std::move(*made);
  testkit::sim::FakeAssetHost host({}, [&fs](std::string_view name) -> core::Result<sim::ActorLoad> {
    sim::ActorLoad load;
    load.model = BRENVIK_TRY(sim::load_actor_record(fs, name));
    load.body = sim::load_actor_body(fs, name);
    return load;
  });
  sim::CombatWorld combat = sim::new_combat_world({});
  int tick = 0;
  auto run = [&] {
    const auto players = players_at(count, static_cast<float>(tick++) * dt);
    sim::peds_tick_entry(ped_sim, host, world, dt, players, nullptr, combat);
  };
  for (int i = 0; i < 300; ++i) run();  // ten seconds: models loaded, pedestrians spawned

  constexpr int ticks = 300;
  const double step_before = ped_sim.peds.stats.seconds;
  double total = 0, posing = 0;
  std::uint64_t posed = 0;
  counted = {};
  ped_sim.step_bracket = step_bracket;
  std::size_t most_own = 0;
  for (int i = 0; i < ticks; ++i) {
    const auto players = players_at(count, static_cast<float>(tick++) * dt);
    const std::size_t own_before = counted.own;
    testkit::start_counting_allocations();
    const auto t0 = Clock::now();
    sim::peds_tick_entry(ped_sim, host, world, dt, players, nullptr, combat);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    counted.own += testkit::stop_counting_allocations();
    most_own = std::max(most_own, counted.own - own_before);
    posing += ped_sim.anim_seconds;
    posed += ped_sim.pose_cache.posed;
  }
  ped_sim.step_bracket = nullptr;
  const double step = ped_sim.peds.stats.seconds - step_before;
  std::printf(
      "%d players, level %u: %.1f us per tick (step %.1f, posing %.1f, the rest %.1f), %.1f posed, %zu records "
      "(%llu real); allocations per tick: %.1f in the pedestrian step, %.1f in the simulation's own phases "
      "(at most %zu in a tick), %s\n",
      count, level, total * 1e6 / ticks, step * 1e6 / ticks, posing * 1e6 / ticks, (total - step - posing) * 1e6 / ticks,
      static_cast<double>(posed) / ticks, ped_sim.peds.peds.size(),
      static_cast<unsigned long long>(ped_sim.peds.stats.real), static_cast<double>(counted.step) / ticks,
      static_cast<double>(counted.own) / ticks, most_own, counted.own == 0 ? "met" : "MISSED");
}

double setup_ms(const assets::AssetFs& fs) {
  const auto t0 = Clock::now();
  auto made = sim::ped_population_setup(fs, {}, nullptr);
  if (!made) fail(made.error().full());
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::printf("usage: bench-sim-peds-peds_tick\n"
                "Times the pedestrian tick on the generated city for 1, 4 and 8 players at levels 2 and 4,\n"
                "counts its allocations in steady ticks and times the set-up cold and warm.\n");
    return 0;
  }
  core::log::set_filter(core::log::parse_filter("error", core::log::Level::error));
  testkit::TempDir dir;
  const std::string iso = (dir / "city.iso").string();
  const int status =
      std::system((std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso + " --generated-city >/dev/null 2>&1").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("make-sample-disc failed");

  const assets::AssetFs cold_fs = open_fs(iso);
  const double cold = setup_ms(cold_fs);
  double warm = 1e30;
  for (int i = 0; i < 5; ++i) warm = std::min(warm, setup_ms(cold_fs));
  double world = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    const sim::PhysicsWorld fresh = sim::new_physics_world();
    world = std::min(world, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::printf("set-up: %.1f ms cold (goal 500), %.1f ms warm (goal 20), of which %.1f ms a fresh physics world\n", cold,
              warm, world);

  auto city = testkit::sim::SampleCity::open(iso, 700);
  if (!city) fail(city.error().full());
  for (const std::uint8_t level : {2, 4})
    for (const int count : {1, 4, 8}) tick_figures(cold_fs, (*city)->frame(), count, level);
  std::printf("goals: 4 players at level 2 within 1000 us with posing within 500 us; 8 players at level 4 within "
              "2500 us; no allocation in the simulation's own phases\n");
  return 0;
}
