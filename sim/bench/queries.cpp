// Nanoseconds per 100 m world_raycast and per ground_height_at on the sample city, on one thread
// and on 8 threads sharing one world. Read-only queries should scale near linearly. Then the
// cost of 10 m and 100 m rays, of a car's vehicle_step and of a tile index rebuild on the city
// alone and beside a crafted outlier tile (a floor and a wall 20,000 km across, 2,000 barriers
// of 4,000 km along x, then the same barriers turned 45 degrees), and of rays and radius queries
// of enormous length.

#include <atomic>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/world/tile.hpp"
#include "brenvik/game/vehicle/sim/vehicle_step.hpp"
#include "brenvik/sim/frame/point_queries.hpp"
#include "brenvik/sim/frame/stream_frame_collision.hpp"
#include "brenvik/sim/stream/stream_update.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/models/car_model.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/tile.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;

struct Probe {
  sim::Vec3 origin, direction;
};

std::vector<Probe> probes() {
  std::vector<Probe> out;
  for (int i = 0; i < 1024; ++i) {
    const float x = static_cast<float>((i * 37) % 190) - 95, z = static_cast<float>((i * 53) % 190) - 95;
    const float a = static_cast<float>(i) * 0.37f;
    out.push_back({{x, 1.5f, z}, {std::sin(a), -0.02f, std::cos(a)}});
  }
  return out;
}

double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct Timing {
  double wall_ns;  // wall time per query of one thread's stream
  double cpu_ns;   // processor time per query, averaged over the threads
};

// `threads` threads each run `rounds` passes over the probes on the one shared world.
template <class Query>
Timing time_queries(int threads, int rounds, const std::vector<Probe>& ps, Query&& query) {
  std::atomic<std::size_t> sink{0};
  std::atomic<double> cpu{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      const double cpu_start = thread_cpu_ns();
      std::size_t local = 0;
      for (int r = 0; r < rounds; ++r)
        for (const Probe& p : ps) local += query(p);
      sink += local;
      cpu += thread_cpu_ns() - cpu_start;
    });
  for (auto& w : workers) w.join();
  const double wall = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (sink.load() == std::size_t(-1)) std::printf("unreachable\n");
  const double queries = static_cast<double>(rounds) * static_cast<double>(ps.size());
  return {wall / queries, cpu.load() / threads / queries};
}

void report(const char* name, const Timing& one, const Timing& eight) {
  std::printf("%s: 1 thread %.0f ns per query; 8 threads %.0f ns of processor time per query (x%.2f of one "
              "thread's), throughput x%.2f of one thread\n",
              name, one.wall_ns, eight.cpu_ns, eight.cpu_ns / one.cpu_ns, 8 * one.wall_ns / eight.wall_ns);
}

game::VehicleParams saloon() {
  assets::CarRow row;
  row.file = "saloon01";
  row.hp = 120;
  row.max_rev = 6000;
  row.speed = 180;
  row.traction = 'R';
  row.weight = 1300;
  row.cog = 1;
  row.brake = 1.6f;
  row.suspension = 40;
  row.damper = 6;
  row.w_width = 280;
  row.turning = 1;
  const auto shape = game::vehicle_from_model(testkit::make_test_car().model);
  return game::vehicle_drivetrain(row, shape.value());
}

// Microseconds per vehicle_step of 64 cars spread over the city centre, each driving its own way,
// over `steps` steps (best of nine runs).
double vehicle_step_us(const sim::StreamedWorld& world, int steps) {
  const sim::StreamFrameCollision frame(world);
  const game::VehicleParams p = saloon();
  std::vector<std::pair<game::VehicleState, game::DriveInput>> base;
  for (int i = 0; i < 64; ++i) {
    const float x = -80 + 20.0f * static_cast<float>(i % 8), z = -80 + 20.0f * static_cast<float>(i / 8);
    const float ground = frame.frame_ground_height({x, 60, z}, 0).value_or(0);
    const float yaw = 0.7f * static_cast<float>(i);
    const game::Quat q{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
    const game::Vec3 com = game::Vec3{x, ground + 0.05f, z} + game::rotate(q, {p.centre_x, p.cog_height, p.cog_z});
    game::DriveInput input;
    input.throttle = 0.3f + 0.1f * static_cast<float>(i % 5);
    input.steer = -0.5f + 0.25f * static_cast<float>(i % 5);
    input.smooth_steering = 1;
    base.emplace_back(game::new_vehicle_state(p, com, q, game::rotate(q, {0, 0, 5})), input);
  }
  const double seconds = testkit::best_seconds(9, [&] {
    auto cars = base;
    for (int s = 0; s < steps; ++s)
      for (auto& [state, input] : cars) game::vehicle_step(state, frame, input, 1.0f / 120);
  });
  return seconds * 1e6 / (static_cast<double>(steps) * static_cast<double>(base.size()));
}

// Nanoseconds per query over the probes, one thread, best of nine runs (the machine is shared:
// the best run is the least disturbed).
template <class Query>
double query_ns(const std::vector<Probe>& ps, int rounds, Query&& query) {
  std::size_t sink = 0;
  const double seconds = testkit::best_seconds(9, [&] {
    for (int r = 0; r < rounds; ++r)
      for (const Probe& p : ps) sink += query(p);
  });
  if (sink == std::size_t(-1)) std::printf("unreachable\n");
  return seconds * 1e9 / (static_cast<double>(rounds) * static_cast<double>(ps.size()));
}

struct Costs {
  double ray10_ns, ray100_ns, step_us, rebuild_us;
};

Costs costs(sim::StreamedWorld& world, const std::vector<Probe>& ps, int rounds) {
  Costs c{};
  c.ray10_ns = query_ns(ps, rounds, [&](const Probe& p) { return sim::world_raycast(world, p.origin, p.direction, 10).hit() ? 1u : 0u; });
  c.ray100_ns = query_ns(ps, rounds, [&](const Probe& p) { return sim::world_raycast(world, p.origin, p.direction, 100).hit() ? 1u : 0u; });
  c.step_us = vehicle_step_us(world, 60);
  c.rebuild_us = testkit::best_seconds(20, [&] { sim::rebuild_tile_index(world); }) * 1e6;
  return c;
}

// Marks the moment the outlier tile is in: `valgrind --tool=callgrind --dump-before='*outlier_inserted*'`
// then splits the instruction counts of the two halves, which a shared machine cannot disturb.
[[gnu::noinline]] void outlier_inserted() { asm volatile(""); }
// And the moment the diagonal outlier tile replaces it (`--dump-before='*diagonal_inserted*'`).
[[gnu::noinline]] void diagonal_inserted() { asm volatile(""); }

void compare(const char* what, double city, double beside, const char* unit) {
  std::printf("%-26s %10.2f %s on the city, %10.2f %s beside the outlier tile: x%.2f (goal: within x2)\n", what, city,
              unit, beside, unit, beside / city);
}

// Inserts the outlier tile as group 99999 (replacing one there), its content centred on the city.
std::size_t insert_outlier(sim::StreamedWorld& world, const testkit::world::OutlierBarriers& barriers) {
  const auto bytes = testkit::world::outlier_tile(0, 0, 9999, barriers);
  auto outlier = assets::parse_world_tile(bytes);
  if (!outlier) core::exit_with("bench-sim-queries", outlier.error());
  auto section = sim::load_section(*outlier, outlier->parts.at(0));
  if (!section) core::exit_with("bench-sim-queries", section.error());
  std::vector<sim::LoadedTile> sections;
  sections.push_back(std::move(*section));
  sim::insert_loaded_tile(world, 99999, std::move(sections));
  return bytes.size();
}

void compare_all(const Costs& city, const Costs& beside) {
  compare("world_raycast 10 m", city.ray10_ns, beside.ray10_ns, "ns");
  compare("world_raycast 100 m", city.ray100_ns, beside.ray100_ns, "ns");
  compare("vehicle_step", city.step_us, beside.step_us, "us");
  compare("tile index rebuild", city.rebuild_us, beside.rebuild_us, "us");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-sim-queries [ROUNDS]\n"
                  "Prints nanoseconds per 100 m world_raycast and per ground_height_at on the sample\n"
                  "city, on one thread and on 8 threads sharing one world; then rays, vehicle_step and\n"
                  "the tile index rebuild on the city alone and beside a crafted outlier tile.\n");
      return 0;
    }
    rounds = std::atoi(argv[i]);
    if (rounds <= 0) {
      std::fprintf(stderr, "bench-sim-queries: error: rounds must be a positive number\n");
      return 1;
    }
  }
  testkit::TempDir dir;
  const std::string iso = (dir / "sample.iso").string();
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso); !written)
    core::exit_with("bench-sim-queries", written.error());
  auto disc = assets::open_disc(iso);
  if (!disc) core::exit_with("bench-sim-queries", disc.error());
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  if (!fs) core::exit_with("bench-sim-queries", fs.error());
  auto world = sim::new_streamed_world(*fs, 600);
  if (!world) core::exit_with("bench-sim-queries", world.error());
  const sim::FocusPoint centre{0, 0, 0};
  sim::sim_stream_update(*world, std::span(&centre, 1));
  const sim::StreamedWorld& shared = *world;
  const auto ps = probes();

  auto ray = [&](const Probe& p) { return sim::world_raycast(shared, p.origin, p.direction, 100).hit() ? 1u : 0u; };
  auto ground = [&](const Probe& p) { return sim::ground_height_at(shared, p.origin, 0).has_value() ? 1u : 0u; };
  const Timing ray1 = time_queries(1, rounds, ps, ray), ray8 = time_queries(8, rounds, ps, ray);
  const Timing ground1 = time_queries(1, rounds * 20, ps, ground), ground8 = time_queries(8, rounds * 20, ps, ground);
  std::printf("sample city: %zu loaded groups, %zu probes, %u processors\n", shared.loaded.size(), ps.size(),
              std::thread::hardware_concurrency());
  report("world_raycast 100 m", ray1, ray8);
  report("ground_height_at", ground1, ground8);
  std::printf("(throughput needs 8 idle processors; the processor time per query shows whether threads slow "
              "one another)\n");

  // The same city with the outlier tile inserted as one more group, its content centred on the
  // city: its floor 30 m below the streets, its wall 3 km north, its barriers 2 to 4 km south.
  const Costs city = costs(*world, ps, rounds / 10 + 1);
  const std::size_t outlier_bytes = insert_outlier(*world, {});
  outlier_inserted();
  const Costs beside = costs(*world, ps, rounds / 10 + 1);
  std::printf("outlier tile: %zu bytes, %zu triangles, %zu coarse items; tile index %d x %d cells of %.0f m\n",
              outlier_bytes, world->loaded.at(99999)[0].collision.triangles.size(),
              world->loaded.at(99999)[0].collision.coarse_items.size(), world->tile_index.columns,
              world->tile_index.rows, static_cast<double>(world->tile_index.cell_size));
  compare_all(city, beside);
  // Enormous lengths and radii beside the outlier tile.
  const double ray_huge = query_ns(ps, 2, [&](const Probe& p) {
    return sim::world_raycast(shared, p.origin, p.direction, 1e30f).hit() ? 1u : 0u;
  });
  std::vector<sim::CollisionTriangle> floors;
  std::size_t found = 0;
  const double cached_huge = query_ns(ps, 1, [&](const Probe& p) {
    floors.clear();
    sim::floor_triangles_near(shared, p.origin, 1e30f, floors);
    found += floors.size();
    return floors.size();
  });
  std::printf("world_raycast 1e30 m: %.0f ns (the 100 m ray: %.0f ns); floor triangles within radius 1e30: %.0f ns, "
              "%.0f triangles each (the radius is taken as %.0f m)\n",
              ray_huge, beside.ray100_ns, cached_huge, static_cast<double>(found) / (9.0 * static_cast<double>(ps.size())),
              static_cast<double>(sim::max_query_radius));
  // The barriers turned 45 degrees: their boxes cover every coarse cell near the city.
  const std::size_t diagonal_bytes = insert_outlier(*world, {.turn = 45});
  diagonal_inserted();
  const Costs diagonal = costs(*world, ps, rounds / 10 + 1);
  std::printf("diagonal outlier tile: %zu bytes, %zu coarse items\n", diagonal_bytes,
              world->loaded.at(99999)[0].collision.coarse_items.size());
  compare_all(city, diagonal);

  return 0;
}
