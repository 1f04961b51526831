// Figures of a bubble's traffic on the generated city (make-sample-disc --generated-city) with
// four players: per tick, microseconds of traffic_step and of the rest of sim_traffic_tick;
// per parked-car pass over 1,000 parked cars, none near and all near and placed; per gathering
// of 100 cars into each pose list; the allocations of steady ticks and gatherings; and set-up
// milliseconds, cold (network and graph built) and warm (shared from the asset cache).
//
// Goals, from the tick budget (a bubble job has 8 ms, 3 of them for its traffic): the tick's own
// work within 5 % of traffic_step and 150 us; a parked pass within 60 us none near and 1.5 ms
// all near and placed; a gathering within 20 us per 100 cars and list, allocating nothing once
// steady; set-up within 15 ms warm and 1 s cold.
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/game/traffic/spawn/traffic_step.hpp"
#include "brenvik/sim/traffic/traffic_tick.hpp"
#include "brenvik/sim/traffic/vehicle_poses.hpp"
#include "brenvik/sim/vehicle_setup/car_models.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "brenvik/testkit/sim/fake_asset_host.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "brenvik/testkit/sim/sample_city.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
namespace traffic = game::traffic;
using Clock = std::chrono::steady_clock;
constexpr float tick_dt = 1.0f / 30.0f;

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-sim-traffic-traffic_sim: %s\n", what.c_str());
  std::exit(1);
}

assets::AssetFs open_fs(const std::filesystem::path& iso) {
  auto disc = assets::open_disc(iso);
  if (!disc) fail(disc.error().full());
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) fail(fs.error().full());
  return std::move(*fs);
}

testkit::sim::FakeAssetHost::VehicleLoader disc_models(const assets::AssetFs& fs) {
  auto rows = std::make_shared<assets::CarTable>();
  if (auto bytes = assets::read_patched_file(fs, "cars/cars.csv"))
    if (auto table = assets::parse_cars_csv(*bytes)) *rows = std::move(*table);
  auto cache = std::make_shared<sim::CarModelCache>(fs, *rows, std::vector<std::string>{}, nullptr);
  return [cache](std::string_view name) -> core::Result<game::TrafficModel> {
    const sim::CarModelCache::Entry& entry = cache->model(name);
    if (const auto* error = std::get_if<std::string>(&entry)) return core::fail(*error);
    return std::get<game::TrafficModel>(entry);
  };
}

sim::TrafficSim set_up(const assets::AssetFs& fs) {
  auto sim = sim::sim_traffic_setup(fs, {}, 600, nullptr);
  if (!sim) fail(sim.error().full());
  return std::move(*sim);
}

sim::FocusItem walker(sim::Vec3 at, sim::Vec3 v) {
  sim::FocusItem item;
  item.position = at;
  item.velocity = v;
  return item;
}
sim::FocusItem driver(sim::Vec3 at, sim::Vec3 v) {
  sim::FocusItem item = walker(at, v);
  item.in_car = 1;
  item.car_position = at;
  item.car_motion = v;
  item.car_half_length = 2.2f;
  item.car_half_width = 0.9f;
  return item;
}

// Two drivers along streets and two walkers, t seconds in.
std::vector<sim::FocusItem> players_at(float t) {
  const float x = 100 + std::fmod(12 * t, 1200.0f), z = 100 + std::fmod(9 * t, 1200.0f);
  return {driver({x, 0, 298.5f}, {12, 0, 0}), driver({601.5f, 0, z}, {0, 0, 9}),
          walker({450 + 50 * std::cos(0.03f * t), 0, 450}, {0, 0, 1.4f}), walker({1200, 0, 900}, {})};
}

// Ticks of sim_traffic_tick as a bubble job runs them, its statistics line on (every 5 s): the
// traffic step's time inside each tick is the tick's own count, the rest of the tick is the
// difference, so that the goal judges the real tick with its event log and reports. The
// allocations of the step alone come from the same traffic stepped by the tick's parts.
void tick_figures(const assets::AssetFs& fs, const std::filesystem::path& iso) {
  auto city = testkit::sim::SampleCity::open(iso, 2000);
  if (!city) fail(city.error().full());
  const game::FrameCollision& world = (*city)->frame();
  sim::TrafficSim sim = set_up(fs);
  sim.profile = true;
  testkit::sim::FakeAssetHost host(disc_models(fs));
  int tick = 0;
  auto players = [&] { return players_at(static_cast<float>(tick) * tick_dt); };
  for (; tick < 30 * 60; ++tick) sim::sim_traffic_tick(sim, host, world, tick_dt, players(), {}, false);

  constexpr int measured = 900;
  double tick_us = 0;
  std::size_t tick_allocations = 0;
  const double step_before = sim.step_seconds;
  for (int i = 0; i < measured; ++i, ++tick) {
    const auto list = players();
    testkit::start_counting_allocations();
    const auto start = Clock::now();
    sim::sim_traffic_tick(sim, host, world, tick_dt, list, {}, false);
    tick_us += us_since(start);
    tick_allocations += testkit::stop_counting_allocations();
  }
  double step_us = (sim.step_seconds - step_before) * 1e6;
  // The allocations of the step alone, the same steady traffic stepped by the tick's parts.
  std::size_t step_allocations = 0;
  sim::StepInputLists lists;
  for (int i = 0; i < measured; ++i, ++tick) {
    const auto list = players();
    for (auto& loaded : host.take_vehicle_models())
      if (loaded.model) traffic::add_traffic_model(sim.traffic, std::move(*loaded.model));
    const auto input = sim::traffic_step_input(world, list, {}, false, lists);
    testkit::start_counting_allocations();
    traffic::traffic_step(sim.traffic, tick_dt, input);
    step_allocations += testkit::stop_counting_allocations();
    std::swap(sim.events, sim.traffic.events);
    sim.traffic.events.clear();
  }
  tick_us /= measured;
  step_us /= measured;
  const double rest_us = tick_us - step_us;
  const double share = 100 * rest_us / step_us;
  const bool met = rest_us <= 150 && share <= 5;
  std::printf("tick, 4 players, %zu cars, %zu parked placed: %.1f us per sim_traffic_tick (its statistics line on), "
              "of it traffic_step %.1f us, the rest %.1f us (%.1f %% of the step)\n",
              sim.traffic.cars.size(),
              static_cast<std::size_t>(std::ranges::count_if(
                  sim.parked_cars, [](const sim::ParkedCar& c) { return c.state == sim::parked_placed; })),
              tick_us, step_us, rest_us, share);
  std::printf("  goal: the rest of the tick within 5 %% of traffic_step and 150 us: %.1f us, %.1f %%, %s\n", rest_us,
              share, met ? "met" : "MISSED");
  std::printf("allocations per steady tick: %.1f, of them in traffic_step %.1f\n",
              static_cast<double>(tick_allocations) / measured, static_cast<double>(step_allocations) / measured);
}

// 1,000 parked cars on a flat floor: a pass with every player far, and with all placed near.
void parked_figures(const assets::AssetFs& fs) {
  std::vector<testkit::sim::FakeTriangle> floor = {{{-1e4f, 0, -1e4f}, {1e4f, 0, 1e4f}, {1e4f, 0, -1e4f}},
                                                   {{-1e4f, 0, -1e4f}, {-1e4f, 0, 1e4f}, {1e4f, 0, 1e4f}}};
  const testkit::sim::FakeFrameCollision world(floor);
  sim::TrafficSim sim = set_up(fs);
  sim.traffic.settings.on = 0;
  sim.parked_cars.clear();
  for (int i = 0; i < 1000; ++i)
    sim.parked_cars.push_back({.model = "hatch01",
                               .position = {static_cast<float>(i % 40) * 8 - 160, 0, static_cast<float>(i / 40) * 10 - 125},
                               .heading = 0,
                               .entity = static_cast<std::uint32_t>(i)});
  const std::vector<sim::FocusItem> far = {walker({5000, 0, 5000}, {})};
  constexpr int passes = 200;
  auto start = Clock::now();
  for (int i = 0; i < passes; ++i) sim::place_parked_cars(sim, world, far);
  const double none_near = us_since(start) / passes;

  auto model = disc_models(fs)("hatch01");
  if (!model) fail(model.error().full());
  traffic::add_traffic_model(sim.traffic, *model);
  const std::vector<sim::FocusItem> near = {walker({0, 0, 0}, {})};
  sim::place_parked_cars(sim, world, near);
  const auto placed = std::ranges::count_if(sim.parked_cars, [](const sim::ParkedCar& c) { return c.state == 1; });
  start = Clock::now();
  for (int i = 0; i < passes; ++i) sim::place_parked_cars(sim, world, near);
  const double all_near = us_since(start) / passes;
  std::printf("parked pass over 1000 cars: none near %.1f us (goal 60), all near and placed (%zu cars) %.1f us "
              "(goal 1500)\n",
              none_near, static_cast<std::size_t>(placed), all_near);
}

// 100 standing cars: each gathering, and its allocations once the lists hold their storage.
void gathering_figures(const assets::AssetFs& fs) {
  sim::TrafficSim sim = set_up(fs);
  sim.traffic.settings.on = 0;
  auto model = disc_models(fs)("saloon01");
  if (!model) fail(model.error().full());
  traffic::add_traffic_model(sim.traffic, *model);
  for (int i = 0; i < 100; ++i) {
    traffic::CarSpawnRequest request;
    request.model = "saloon01";
    request.order = traffic::halt_order;
    request.heading = 0.1f * static_cast<float>(i);
    request.position = {static_cast<float>(i % 10) * 12, 0, static_cast<float>(i / 10) * 15};
    request.kept = 1;
    traffic::queue_and_spawn(sim.traffic, request);
  }
  std::vector<sim::CarBox> boxes;
  std::vector<sim::VehiclePose> poses;
  sim::gather_traffic_car_poses(&sim, boxes);
  sim::gather_vehicle_poses(&sim, poses);
  constexpr int calls = 2000;
  testkit::start_counting_allocations();
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) sim::gather_traffic_car_poses(&sim, boxes);
  const double box_us = us_since(start) / calls;
  start = Clock::now();
  for (int i = 0; i < calls; ++i) sim::gather_vehicle_poses(&sim, poses);
  const double pose_us = us_since(start) / calls;
  const std::size_t allocations = testkit::stop_counting_allocations();
  std::printf("gathering %zu cars: car boxes %.2f us, vehicle poses %.2f us (goal 20 each), %zu allocations in %d "
              "steady gatherings\n",
              boxes.size(), box_us, pose_us, allocations, 2 * calls);
}

}  // namespace

int main() {
  testkit::TempDir dir;
  const auto iso = dir / "city.iso";
  const int status = std::system((std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso.string() +
                                  " --generated-city >/dev/null 2>&1").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("make-sample-disc --generated-city failed");
  const assets::AssetFs fs = open_fs(iso);
  auto start = Clock::now();
  set_up(fs);
  const double cold = us_since(start) / 1000;
  double warm = 1e30;
  for (int i = 0; i < 5; ++i) {
    start = Clock::now();
    set_up(fs);
    warm = std::min(warm, us_since(start) / 1000);
  }
  std::printf("set-up: cold %.1f ms (goal 1000), warm %.2f ms (goal 15)\n", cold, warm);
  tick_figures(fs, iso);
  parked_figures(fs);
  gathering_figures(fs);
  return 0;
}
