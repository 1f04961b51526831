// The main loop under load: 16 bots (8 driving) on the generated city for 60 s of real ticks.
// Prints every tick's lateness against its deadline (p50, p99, max): a wake after its sleep, or a
// tick whose work ran past its deadline so that the loop did not sleep; the mean period, the tick
// work (p50, p99) and how many bots drive. Goals on an idle machine, met or missed: p99 lateness
// at most 1 ms, the mean period within 0.1 % of 33,333,335 ns.
//
//   bench-server-run-loop [--seconds N] [--iso PATH]   (default: 60 s, the generated city written
//                                                       by make-sample-disc --generated-city)

#include <algorithm>
#include <cmath>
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

// The steady clock, recording every tick's start and lateness and the work before each deadline;
// asks the loop to stop once `length` has passed. The loop reads it once before the first tick
// and five times a tick, the fifth in its wait: there it moves its deadline one period on and,
// when that has passed already, starts the next tick at once. The clock follows that deadline, so
// that a late tick's lateness is its reading past the deadline.
class MeasuringClock final : public server::LoopClock {
 public:
  explicit MeasuringClock(Clock::duration length) : start_(Clock::now()), length_(length), last_wake_(start_) {}

  server::LoopInstant now() override {
    const auto t = Clock::now();
    if (reads_++ == 0) {
      deadline_ = t;
    } else if ((reads_ - 1) % 5 == 0) {
      deadline_ += server::tick_period;
      work.push_back(t - last_wake_);
      if (t >= deadline_) {
        // Late: no sleep follows; the next tick starts now.
        lateness.push_back(t - deadline_);
        deadline_ = t;
        tick_started(t);
      }
    }
    return t;
  }
  void sleep_until(server::LoopInstant deadline) override {
    std::this_thread::sleep_until(deadline);
    const auto woke = Clock::now();
    lateness.push_back(woke - deadline);
    deadline_ = deadline;
    tick_started(woke);
  }

  std::vector<Clock::duration> lateness, work;
  std::vector<Clock::time_point> wakes;

 private:
  void tick_started(Clock::time_point t) {
    last_wake_ = t;
    wakes.push_back(t);
    if (t - start_ >= length_) server::request_loop_stop();
  }

  Clock::time_point start_;
  Clock::duration length_;
  Clock::time_point last_wake_;
  Clock::time_point deadline_;
  int reads_ = 0;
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
  const auto driving = std::count_if((*run)->bots.begin(), (*run)->bots.end(),
                                     [](const net::server::Bot& bot) { return bot.driving; });
  server::run_main_loop(**run, clock);
  (*run)->release();

  const auto& wakes = clock.wakes;
  const double period =
      wakes.size() < 2 ? 0.0 : double((wakes.back() - wakes.front()).count()) / double(wakes.size() - 1);
  const std::size_t late = std::size_t(std::count_if(clock.lateness.begin(), clock.lateness.end(), [](auto d) {
    return d >= std::chrono::milliseconds(1);
  }));
  fmt::print("bench-server-run-loop: {} bots ({} driving), {} s, {} ticks ({} a millisecond or more late)\n", bots,
             driving, seconds, clock.lateness.size(), late);
  const double p99 = ms(percentile(clock.lateness, 0.99));
  fmt::print("  lateness of every tick: p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms (goal: p99 at most 1 ms): {}\n",
             ms(percentile(clock.lateness, 0.5)), p99, ms(percentile(clock.lateness, 1.0)),
             p99 <= 1.0 ? "met" : "missed");
  const double off = (period / 33'333'335.0 - 1.0) * 100.0;
  fmt::print("  mean period: {:.0f} ns ({:+.4f} % against 33333335 ns; goal within 0.1 %): {}\n", period, off,
             std::abs(off) <= 0.1 ? "met" : "missed");
  fmt::print("  tick work: p50 {:.3f} ms, p99 {:.3f} ms\n", ms(percentile(clock.work, 0.5)),
             ms(percentile(clock.work, 0.99)));
  return 0;
}
