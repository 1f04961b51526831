// The main loop's timing, its statistics line, and how the console and the signals end it.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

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
  using net::server::UpdatePhase;
  TickStatistics stats;
  stats.players = 5;
  stats.bubbles = 2;
  stats.entities = 41;
  stats.ticks = 300;
  stats.update_time = nanoseconds(1'500'000'000);  // 5 ms a tick
  stats.bots_time = nanoseconds(30'000'000);
  stats.mods_time = nanoseconds(150'000'000);  // 0.5 ms a tick; 16.8% busy with the update and bots
  stats.slowest_mods_time = nanoseconds(12'500'000);
  stats.slowest_mod = "greeter";
  stats.late_ticks = 2;
  stats.window = nanoseconds(10'000'000'000);
  // 600 steps in the 300 updates: the world's 0.9 s is 1.5 ms a step but 3.0 ms an update.
  stats.phases.updates = 300;
  stats.phases.steps = 600;
  stats.phases[UpdatePhase::reads] = 0.03;
  stats.phases[UpdatePhase::clients] = 0.06;
  stats.phases[UpdatePhase::players] = 0.0;
  stats.phases[UpdatePhase::registry] = 0.15;
  stats.phases[UpdatePhase::world] = 0.9;
  stats.phases[UpdatePhase::table] = 0.15;
  stats.phases[UpdatePhase::snapshots] = 0.15;
  stats.phases[UpdatePhase::blobs] = 0.0;
  stats.phases[UpdatePhase::sends] = 0.06;
  EXPECT_EQ(statistics_text(stats),
            "5 players in 2 bubbles, 41 entities: 5.0 ms per update (17% busy), 2.00 world steps per update (1.5 ms of "
            "world a step); per update: reads 0.1, clients 0.2, players 0.0, registry 0.5, world 3.0, table 0.5, "
            "snapshots 0.5, blobs 0.0, sends 0.2 ms; mods 0.5 ms a tick, slowest 12.5 ms (greeter); bots 0.1 ms; "
            "2 late ticks");
}

TEST(Statistics, TheSlowestModsNameCannotBreakTheLineUp) {
  TickStatistics stats;
  stats.slowest_mod = "slow\n[warn] forged";
  const std::string text = statistics_text(stats);
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_NE(text.find("(slow\\n[warn] forged)"), std::string::npos) << text;
}

TEST(Statistics, ZeroCountsCountAsOne) {
  TickStatistics stats;
  stats.update_time = nanoseconds(2'000'000);
  stats.window = nanoseconds(10'000'000'000);
  EXPECT_EQ(statistics_text(stats),
            "0 players in 0 bubbles, 0 entities: 2.0 ms per update (0% busy), 0.00 world steps per update (0.0 ms of "
            "world a step); per update: reads 0.0, clients 0.0, players 0.0, registry 0.0, world 0.0, table 0.0, "
            "snapshots 0.0, blobs 0.0, sends 0.0 ms; mods 0.0 ms a tick, slowest 0.0 ms; bots 0.0 ms; 0 late ticks");
}

struct LateTickCase {
  const char* name;
  double world_ms, snapshots_ms, bots_ms, mods_ms;
  const char* slowest_mod;
  std::uint32_t unwarned;
  const char* text;
  friend void PrintTo(const LateTickCase& c, std::ostream* os) { *os << c.name; }
};

class LateTick : public testing::TestWithParam<LateTickCase> {};

TEST_P(LateTick, NamesTheSlowestPhaseAndForTheModsTheMod) {
  const LateTickCase& c = GetParam();
  TickWork work;
  work.update[net::server::UpdatePhase::world] = c.world_ms / 1000.0;
  work.update[net::server::UpdatePhase::snapshots] = c.snapshots_ms / 1000.0;
  work.bots = nanoseconds(std::int64_t(c.bots_ms * 1e6));
  work.mods = nanoseconds(std::int64_t(c.mods_ms * 1e6));
  work.total = nanoseconds(std::int64_t((c.world_ms + c.snapshots_ms + c.bots_ms + c.mods_ms) * 1e6));
  work.slowest_mod = c.slowest_mod;
  work.slowest_mod_seconds = c.mods_ms / 2000.0;
  EXPECT_EQ(late_tick_text(work, c.unwarned), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Loop, LateTick,
    testing::Values(
        LateTickCase{"world", 60.0, 10.0, 1.0, 2.0, "quick", 0,
                     "tick took 73.0 ms (over 66.7 ms): slowest phase world 60.0 ms"},
        LateTickCase{"snapshots", 10.0, 70.0, 0.0, 0.0, "", 3,
                     "tick took 80.0 ms (over 66.7 ms): slowest phase snapshots 70.0 ms; 3 more late ticks since the "
                     "last warning"},
        LateTickCase{"bots", 1.0, 1.0, 90.0, 5.0, "slow", 0,
                     "tick took 97.0 ms (over 66.7 ms): slowest phase bots 90.0 ms"},
        LateTickCase{"mods", 20.0, 1.0, 0.0, 80.0, "slow", 1,
                     "tick took 101.0 ms (over 66.7 ms): slowest phase mods 80.0 ms (mod slow 40.0 ms); 1 more late "
                     "ticks since the last warning"},
        // A mod's name is the mod's own text: it cannot break the line up.
        LateTickCase{"forged_mod_name", 1.0, 1.0, 0.0, 80.0, "slow\n[warn] forged", 0,
                     "tick took 82.0 ms (over 66.7 ms): slowest phase mods 80.0 ms (mod slow\\n[warn] forged 40.0 "
                     "ms)"}),
    [](const auto& info) { return std::string(info.param.name); });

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

// Two copies of the scripted server mod: "quick" does nothing in its tick, "slow" fills 1 MiB 64
// times, some tens of milliseconds, so that it stays the slower however the machine's other work
// delays either call.
struct TwoMods {
  std::filesystem::path root;
  explicit TwoMods(const RunEnv& env) : root(env.root / "server-mods") {
    for (const auto& [name, state] : {std::pair{"quick", R"({"tick": "none"})"},
                                      std::pair{"slow", R"({"tick": "fill 1048576 32"})"}}) {
      std::filesystem::create_directories(root / name);
      std::filesystem::copy_file(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / "scripted.wasm",
                                 root / name / "mod.wasm");
      std::ofstream(root / name / "state.json") << state;
    }
  }
};

std::vector<std::string> lines_containing(const std::vector<core::log::Record>& records, std::string_view part,
                                          core::log::Level level) {
  std::vector<std::string> found;
  for (const auto& record : records) {
    if (record.target == "brenvik_server" && record.level == level && record.text.find(part) != std::string::npos) {
      found.push_back(record.text);
    }
  }
  return found;
}

// The warnings and statistics lines of a run of five ticks on a scripted clock (see below).
void run_late_ticks(std::vector<std::string>& warnings, std::vector<std::string>& statistics) {
  RunEnv env;
  const TwoMods mods(env);
  std::ostringstream out;
  auto started = start_server(env.disc_args({"--mods", mods.root.string()}), out, StartOptions{.console = false});
  ASSERT_TRUE(started) << started.error().full();
  std::unique_ptr<ServerRun> run = std::move(*started);
  ConsoleChannel channel = make_console_channel();
  run->console = std::move(channel.receiver);
  core::log::CaptureSink sink;
  // One reading before the first tick, then five a tick: its start, after the update, after the
  // bots, after the mods, before the sleep. The mods of ticks 1 and 2 take 100 ms each on the
  // loop's clock (two late ticks 0.2 s apart: one warning); tick 3 is on time, tick 4 late again
  // 1.5 s after the first warning, and its check at 10 s writes the statistics; tick 5 quits.
  const std::int64_t s = 1'000'000'000, ms = 1'000'000;
  std::vector<LoopInstant> readings{at_ns(0)};
  const auto tick = [&](std::int64_t start, std::int64_t mods) {
    for (const std::int64_t t : {start, start + ms, start + ms, start + ms + mods, start + ms + mods}) {
      readings.push_back(at_ns(t));
    }
  };
  tick(0, 100 * ms);
  tick(200 * ms, 100 * ms);
  tick(400 * ms, 0);
  tick(10 * s - ms - 100 * ms, 100 * ms);
  struct QuitOnFifthTick final : LoopClock {
    FakeLoopClock inner;
    ConsoleSender& console;
    int reads = 0;
    QuitOnFifthTick(std::vector<LoopInstant> readings, ConsoleSender& sender)
        : inner(std::move(readings)), console(sender) {}
    LoopInstant now() override {
      if (++reads == 22) console.send("quit");
      return inner.now();
    }
    void sleep_until(LoopInstant deadline) override { inner.sleep_until(deadline); }
  } clock(readings, channel.sender);
  run_main_loop(*run, clock);
  warnings = lines_containing(sink.records(), "tick took ", core::log::Level::warn);
  statistics = lines_containing(sink.records(), " ms per update (", core::log::Level::info);
  ASSERT_EQ(warnings.size(), 2u) << fmt::format("{}", fmt::join(run_lines(sink.records()), "\n"));
}

TEST(MainLoop, ALateTickIsWarnedOnceASecondWithItsSlowModAndTheLineNamesIt) {
  // The mods' own times are real: "slow" takes about a millisecond, and the machine's other work
  // can delay a call of "quick" as long, so the run is made again (at most three times) until
  // "slow" was the slower in the late ticks and the statistics.
  std::vector<std::string> warnings, statistics;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(run_late_ticks(warnings, statistics));
    const auto names_slow = [](const std::string& line, std::string_view mark) {
      return line.find(mark) != std::string::npos;
    };
    if (names_slow(warnings[0], "(mod slow ") && names_slow(warnings[1], "(mod slow ") && statistics.size() == 1 &&
        names_slow(statistics[0], " (slow); "))
      break;
  }
  EXPECT_TRUE(warnings[0].starts_with("tick took 101.0 ms (over 66.7 ms): slowest phase mods 100.0 ms (mod slow "))
      << warnings[0];
  EXPECT_NE(warnings[1].find("(mod slow "), std::string::npos) << warnings[1];
  EXPECT_TRUE(warnings[1].ends_with("; 1 more late ticks since the last warning")) << warnings[1];
  ASSERT_EQ(statistics.size(), 1u);
  // Four ticks, three of them with 100 ms of mods: 75 ms a tick; the slowest tick's slowest mod.
  EXPECT_NE(statistics[0].find("; mods 75.0 ms a tick, slowest 100.0 ms (slow); "), std::string::npos)
      << statistics[0];
  EXPECT_TRUE(statistics[0].ends_with("; 3 late ticks")) << statistics[0];
  for (const char* phase : {"reads ", "clients ", "players ", "registry ", "world ", "table ", "snapshots ", "blobs ",
                            "sends "}) {
    EXPECT_NE(statistics[0].find(phase), std::string::npos) << phase << statistics[0];
  }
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
