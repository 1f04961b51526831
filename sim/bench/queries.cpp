// Nanoseconds per 100 m world_raycast and per ground_height_at on the sample city, on one thread
// and on 8 threads sharing one world. Read-only queries should scale near linearly.
#include <sys/wait.h>

#include <atomic>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/sim/frame/point_queries.hpp"
#include "brenvik/sim/stream/stream_update.hpp"
#include "brenvik/testkit/temp_dir.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  int rounds = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: bench-sim-queries [ROUNDS]\n"
                  "Prints nanoseconds per 100 m world_raycast and per ground_height_at on the sample\n"
                  "city, on one thread and on 8 threads sharing one world.\n");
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
  const int status = std::system((std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso + " >/dev/null 2>&1").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench-sim-queries: error: make-sample-disc failed\n");
    return 1;
  }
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
  return 0;
}
