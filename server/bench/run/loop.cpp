// The main loop under load: 16 bots (8 driving) on the generated city for 60 s of real ticks.
// Prints each wake's lateness against its deadline (p50, p99, max), the mean period and the tick
// work (p50, p99). Goals on an idle machine: p99 lateness at most 1 ms, the mean period within
// 0.1 % of 33,333,335 ns.
//
//   bench-server-run-loop [--seconds N] [--iso PATH]   (default: 60 s, the generated city written
//                                                       by make-sample-disc --generated-city)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/bot.hpp"
#include "brenvik/server/run/loop_clock.hpp"
#include "brenvik/server/run/main_loop.hpp"
#include "brenvik/server/run/server_run.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The steady clock, recording every wake and the work before each sleep; asks the loop to stop
// once `length` has passed.
class MeasuringClock final : public server::LoopClock {
 public:
  explicit MeasuringClock(Clock::duration length) : start_(Clock::now()), length_(length), last_wake_(start_) {}

  server::LoopInstant now() override { return Clock::now(); }
  void sleep_until(server::LoopInstant deadline) override {
    const auto before = Clock::now();
    work.push_back(before - last_wake_);
    std::this_thread::sleep_until(deadline);
    last_wake_ = Clock::now();
    lateness.push_back(last_wake_ - deadline);
    wakes.push_back(last_wake_);
    if (last_wake_ - start_ >= length_) server::request_loop_stop();
  }

  std::vector<Clock::duration> lateness, work;
  std::vector<Clock::time_point> wakes;

 private:
  Clock::time_point start_;
  Clock::duration length_;
  Clock::time_point last_wake_;
};

double ms(Clock::duration d) { return double(std::chrono::duration_cast<nanoseconds>(d).count()) / 1e6; }

Clock::duration percentile(std::vector<Clock::duration> values, double p) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  core::log::init(core::log::Level::warn);
  int seconds = 60;
  std::string iso;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--iso" && i + 1 < argc) {
      iso = argv[++i];
    } else {
      std::cerr << "bench-server-run-loop [--seconds N] [--iso PATH]\n";
      return arg == "--help" ? 0 : 1;
    }
  }
  testkit::TempDir dir;
  if (iso.empty()) {
    iso = (dir / "city.iso").string();
    if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso, {"--generated-city"}); !written) {
      core::report("bench-server-run-loop", written.error());
      return 1;
    }
  }
  const std::vector<std::string> args{"--iso", iso, "--bind", "127.0.0.1:0", "--bots", "16", "--driving-bots", "8",
                                      "--bots-at", "3000,3000", "--key", (dir / "server.key").string(), "--cache",
                                      (dir / "cache").string(), "--game-mods", (dir / "game-mods").string(),
                                      "--vanilla"};
  auto run = server::start_server(args, std::cout, server::StartOptions{.console = false});
  if (!run) {
    core::report("bench-server-run-loop", run.error());
    return 1;
  }
  MeasuringClock clock{std::chrono::seconds(seconds)};
  const std::size_t bots = (*run)->bots.size();
  server::run_main_loop(**run, clock);
  (*run)->release();

  const auto& wakes = clock.wakes;
  const double period =
      wakes.size() < 2 ? 0.0 : double((wakes.back() - wakes.front()).count()) / double(wakes.size() - 1);
  fmt::print("bench-server-run-loop: {} bots ({} driving), {} s, {} sleeps\n", bots, 8, seconds,
             wakes.size());
  fmt::print("  lateness: p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms (goal: p99 at most 1 ms)\n",
             ms(percentile(clock.lateness, 0.5)), ms(percentile(clock.lateness, 0.99)),
             ms(percentile(clock.lateness, 1.0)));
  fmt::print("  mean period: {:.0f} ns ({:+.4f} % against 33333335 ns; goal within 0.1 %)\n", period,
             (period / 33'333'335.0 - 1.0) * 100.0);
  fmt::print("  tick work: p50 {:.3f} ms, p99 {:.3f} ms\n", ms(percentile(clock.work, 0.5)),
             ms(percentile(clock.work, 0.99)));
  return 0;
}
