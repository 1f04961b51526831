// The main loop's timing, its statistics line, and how the console and the signals end it.

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/server/run/console.hpp"
#include "brenvik/server/run/main_loop.hpp"
#include "brenvik/server/run/server_run.hpp"
#include "run_fixtures.hpp"

namespace brenvik::server::test {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t start_ns = 1'000'000'000;

TEST(LoopTiming, ThreeTicksPutTheDeadlineOneHundredMillionAndFiveNanosecondsOn) {
  LoopTiming timing = start_loop_timing(at_ns(start_ns));
  FakeLoopClock clock({at_ns(start_ns + 1'000), at_ns(start_ns + 40'000'000), at_ns(start_ns + 70'000'000)});
  for (int tick = 0; tick < 3; ++tick) wait_for_next_tick(timing, clock);
  EXPECT_EQ(timing.deadline, at_ns(start_ns + 100'000'005));
  EXPECT_EQ(clock.sleeps, (std::vector<LoopInstant>{at_ns(start_ns + 33'333'335), at_ns(start_ns + 66'666'670),
                                                     at_ns(start_ns + 100'000'005)}));
}

TEST(LoopTiming, ALateTickResetsTheDeadlineAndMakesNothingUp) {
  LoopTiming timing = start_loop_timing(at_ns(start_ns));
  // The first tick took 50 ms: no sleep, the deadline is the present.
  FakeLoopClock clock({at_ns(start_ns + 50'000'000), at_ns(start_ns + 50'000'001)});
  wait_for_next_tick(timing, clock);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(timing.deadline, at_ns(start_ns + 50'000'000));
  // The next one sleeps a whole period from there: no burst of ticks to catch up.
  wait_for_next_tick(timing, clock);
  EXPECT_EQ(clock.sleeps, std::vector<LoopInstant>{at_ns(start_ns + 50'000'000 + 33'333'335)});
}

TEST(LoopTiming, TheTickSecondsAreZeroWhenTheClockReadsEarlier) {
  EXPECT_EQ(tick_seconds_between(at_ns(start_ns), at_ns(start_ns - 5)), 0.0f);
  EXPECT_EQ(tick_seconds_between(at_ns(start_ns), at_ns(start_ns)), 0.0f);
  EXPECT_FLOAT_EQ(tick_seconds_between(at_ns(start_ns), at_ns(start_ns + 1'500'000'000)), 1.5f);
  EXPECT_FLOAT_EQ(tick_seconds_between(at_ns(start_ns), at_ns(start_ns + 33'333'335)), 0.033333335f);
}

TEST(Statistics, TheLineFromScriptedTimes) {
  TickStatistics stats;
  stats.players = 5;
  stats.bubbles = 2;
  stats.entities = 41;
  stats.ticks = 300;
  stats.update_time = nanoseconds(1'500'000'000);  // 5 ms a tick, 15% of 10 s
  stats.bots_time = nanoseconds(30'000'000);
  stats.window = nanoseconds(10'000'000'000);
  stats.world_seconds = 0.9;
  stats.registry_seconds = 0.3;
  stats.snapshot_seconds = 0.15;
  stats.steps = 300;
  EXPECT_EQ(statistics_text(stats),
            "5 players in 2 bubbles, 41 entities: 5.0 ms per update (15% busy; per tick: world 3.0, registry 1.0, "
            "snapshots 0.5 ms); bots 0.1 ms");
}

TEST(Statistics, ZeroCountsCountAsOne) {
  TickStatistics stats;
  stats.update_time = nanoseconds(2'000'000);
  stats.window = nanoseconds(10'000'000'000);
  EXPECT_EQ(statistics_text(stats),
            "0 players in 0 bubbles, 0 entities: 2.0 ms per update (0% busy; per tick: world 0.0, registry 0.0, "
            "snapshots 0.0 ms); bots 0.0 ms");
}

// A started run on the sample disc whose console the test feeds.
struct LoopRun {
  RunEnv env;
  std::unique_ptr<ServerRun> run;
  std::optional<ConsoleSender> console;

  explicit LoopRun(std::vector<std::string> args = {}) {
    std::ostringstream out;
    auto started = start_server(env.disc_args(std::move(args)), out, StartOptions{.console = false});
    EXPECT_TRUE(started) << started.error().full();
    if (!started) return;
    run = std::move(*started);
    ConsoleChannel channel = make_console_channel();
    run->console = std::move(channel.receiver);
    console = std::move(channel.sender);
  }
};

// Readings 1 ms apart, enough for `ticks` ticks of the loop.
std::vector<LoopInstant> readings_every_ms(int count, std::int64_t from_ns = start_ns) {
  std::vector<LoopInstant> readings;
  for (int i = 0; i < count; ++i) readings.push_back(at_ns(from_ns + i * 1'000'000));
  return readings;
}

TEST(MainLoop, QuitEndsTheTickBeforeItsEventsAndLeavesLaterLinesUnrun) {
  LoopRun loop({"--bots", "2", "--bots-at", "0,0"});
  ASSERT_TRUE(loop.run);
  core::log::CaptureSink sink;
  loop.console->send("players");
  loop.console->send("quit");
  loop.console->send("Quit");
  FakeLoopClock clock(readings_every_ms(50));
  run_main_loop(*loop.run, clock);
  const auto lines = run_lines(sink.records());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "shutting down");
  EXPECT_FALSE(sink.contains("unknown command \"Quit\" (players, mods, say <text>, quit)"));
  // The bots joined in the first tick, but its events were never logged: the quit came first.
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("Joined {")) << line;
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(MainLoop, LogsEachTicksEventsAndStopsOnARaisedSigint) {
  LoopRun loop({"--bots", "2", "--bots-at", "0,0"});
  ASSERT_TRUE(loop.run);
  core::log::CaptureSink sink;
  clear_loop_stop();
  install_stop_signals();
  // Run a few ticks, then raise SIGINT from the console's side of the loop.
  struct RaisingClock final : LoopClock {
    FakeLoopClock inner{readings_every_ms(400)};
    int sleeps = 0;
    LoopInstant now() override { return inner.now(); }
    void sleep_until(LoopInstant deadline) override {
      inner.sleep_until(deadline);
      if (++sleeps == 20) std::raise(SIGINT);
    }
  } clock;
  run_main_loop(*loop.run, clock);
  clear_loop_stop();
  EXPECT_EQ(clock.sleeps, 20);
  EXPECT_TRUE(sink.contains("shutting down"));
  EXPECT_TRUE(sink.contains("Joined { player: PlayerNo(1), name: \"Bot 1\" }"));
  EXPECT_TRUE(sink.contains("Joined { player: PlayerNo(2), name: \"Bot 2\" }"));
}

TEST(MainLoop, WritesStatisticsAtTenSecondsAndNotBefore) {
  LoopRun loop;
  ASSERT_TRUE(loop.run);
  core::log::CaptureSink sink;
  // The loop reads the clock once before the first tick and five times a tick (its start, after
  // the update, after the bots, the statistics check, before the sleep). The first tick's check
  // falls at 9.99 s, the second's at 10 s; the third tick finds a quit.
  const std::int64_t s = 1'000'000'000, ms = 1'000'000;
  struct QuitOnThirdTick final : LoopClock {
    FakeLoopClock inner;
    ConsoleSender& console;
    int reads = 0;
    QuitOnThirdTick(std::vector<LoopInstant> readings, ConsoleSender& sender)
        : inner(std::move(readings)), console(sender) {}
    LoopInstant now() override {
      if (++reads == 12) console.send("quit");
      return inner.now();
    }
    void sleep_until(LoopInstant deadline) override { inner.sleep_until(deadline); }
  } quitting({at_ns(0), at_ns(0), at_ns(ms), at_ns(ms), at_ns(10 * s - 10 * ms), at_ns(10 * s - 10 * ms),
              at_ns(10 * s - 10 * ms), at_ns(10 * s - 9 * ms), at_ns(10 * s - 9 * ms), at_ns(10 * s), at_ns(10 * s)},
             *loop.console);
  const auto statistics = [&] {
    int count = 0;
    for (const auto& line : run_lines(sink.records())) count += line.find(" ms per update (") != std::string::npos;
    return count;
  };
  run_main_loop(*loop.run, quitting);
  EXPECT_EQ(statistics(), 1);
  EXPECT_TRUE(sink.contains("shutting down"));
}

TEST(MainLoopDeathTest, ASecondSignalEndsTheProcessByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_stop_signals();
        std::raise(SIGTERM);
        if (!loop_stop_requested()) std::_Exit(3);
        std::raise(SIGTERM);
        std::_Exit(4);
      },
      testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace brenvik::server::test
