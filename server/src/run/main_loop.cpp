/*
 * Runs the server tick by tick until a signal or a console command stops it. Each tick advances
 * the server, then the bots, looks for a stop, and hands the events gathered so far to the log and
 * the server mods. The time each part took is added to a window of figures that is logged and
 * emptied once per statistics period, and slow ticks are warned about separately. The loop then
 * sleeps until its next deadline. Stop requests from signals and from code share one atomic
 * counter, which the loop reads once a tick.
 */
#include "brenvik/server/run/main_loop.hpp"

#include <atomic>
#include <csignal>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "run_logger.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/server/bot.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/server-mods/dispatch/dispatch.hpp"
#include "brenvik/server-mods/host/log_text.hpp"
#include "brenvik/server/run/event_lines.hpp"
#include "brenvik/server/run/server_run.hpp"

namespace brenvik::server {

namespace {

// Signals raised so far; the handler only touches this.
std::atomic<int> stop_signals{0};

// The first signal only raises the counter, and the loop ends at its next check. The counter is
// shared with request_loop_stop, so a signal that comes after such a request already counts as the
// second.
extern "C" void on_stop_signal(int signal) {
  if (stop_signals.fetch_add(1) > 0) {
    // The second signal: the default action, so that an operator can always end the process.
    std::signal(signal, SIG_DFL);
    // This signal is blocked while its handler runs, so the raised one takes effect with the
    // default action as soon as the handler returns.
    std::raise(signal);
  }
}

double milliseconds(std::chrono::nanoseconds time) { return double(time.count()) / 1e6; }

// Clients that are connected but have no name yet are not counted.
std::uint64_t joined_players(const net::server::Server& server) {
  std::uint64_t count = 0;
  for (const auto& [id, client] : server.clients) count += client.name.has_value();
  return count;
}

}  // namespace

// All three instants are the same, so the first tick measures a step close to zero and the first
// deadline lies one period ahead.
LoopTiming start_loop_timing(LoopInstant now) {
  LoopTiming timing;
  timing.previous_start = now;
  timing.deadline = now;
  timing.window_start = now;
  return timing;
}

// Whole seconds and the rest are converted separately: 1,250,000,000 ns gives 1 + 0.25 = 1.25. A
// clock that went back gives 0, so the world never gets a negative step.
float tick_seconds_between(LoopInstant previous, LoopInstant now) {
  if (now < previous) return 0.0f;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous).count();
  const auto whole = elapsed / 1'000'000'000;
  const auto nanos = elapsed % 1'000'000'000;
  return float(whole) + float(nanos) / 1e9f;
}

// The deadline moves on from the last deadline, not from the time of waking, so a sleep that ends
// a little late does not push back the ticks after it.
void wait_for_next_tick(LoopTiming& timing, LoopClock& clock) {
  timing.deadline += tick_period;
  const LoopInstant now = clock.now();
  if (now < timing.deadline) {
    clock.sleep_until(timing.deadline);
  } else {
    // Keeping the old deadline would make the loop run a burst of ticks without sleep until it had
    // caught up. The lost time still reaches the world through the next tick's measured step.
    timing.deadline = now;  // late: go on at once and make nothing up
  }
}

// Zero divisors are replaced by 1, so an empty window prints zeros instead of dividing by zero.
// Busy is the work of server, bots and mods over the window's length: 2.5 s of work in a 10 s
// window is 25%.
std::string statistics_text(const TickStatistics& s) {
  using net::server::UpdatePhase;
  const double ticks = s.ticks == 0 ? 1.0 : double(s.ticks);
  const double steps = s.phases.steps == 0 ? 1.0 : double(s.phases.steps);
  const double window = s.window.count() <= 0 ? 1.0 : double(s.window.count());
  const auto work = s.update_time + s.bots_time + s.mods_time;
  std::string phases;
  for (std::size_t i = 0; i < net::server::update_phase_count; ++i) {
    // Phase sums are in seconds: 0.5 s over 100 ticks prints as 5.0 ms.
    phases += fmt::format("{}{} {:.1f}", i == 0 ? "" : ", ", net::server::update_phase_name(UpdatePhase(i)),
                          s.phases.seconds[i] * 1000.0 / ticks);
  }
  const std::string slowest_mod = s.slowest_mod.empty() ? "" : fmt::format(" ({})", server_mods::log_text(s.slowest_mod));
  return fmt::format(
      "{} players in {} bubbles, {} entities: {:.1f} ms per update ({:.0f}% busy), {:.2f} world steps per update "
      "({:.1f} ms of world a step); per update: {} ms; mods {:.1f} ms a tick, slowest {:.1f} ms{}; bots {:.1f} ms; "
      "{} late ticks",
      s.players, s.bubbles, s.entities, milliseconds(s.update_time) / ticks, double(work.count()) / window * 100.0,
      double(s.phases.steps) / ticks, s.phases[UpdatePhase::world] * 1000.0 / steps, phases,
      milliseconds(s.mods_time) / ticks, milliseconds(s.slowest_mods_time), slowest_mod,
      milliseconds(s.bots_time) / ticks, s.late_ticks);
}

// Starts with the update's slowest phase and lets the bots, then the mods, take over only when
// strictly slower, so a tie stays with the earlier one.
std::string late_tick_text(const TickWork& work, std::uint32_t unwarned) {
  // The slowest of the update's phases, the bots and the mods.
  const net::server::UpdatePhase update_slowest = net::server::slowest_phase(work.update);
  std::string phase(net::server::update_phase_name(update_slowest));
  double slowest = work.update[update_slowest] * 1000.0;
  // The comma joins both assignments under the one condition; name and time must change together.
  if (milliseconds(work.bots) > slowest) phase = "bots", slowest = milliseconds(work.bots);
  const bool mods = milliseconds(work.mods) > slowest;
  if (mods) phase = "mods", slowest = milliseconds(work.mods);
  std::string text = fmt::format("tick took {:.1f} ms (over {:.1f} ms): slowest phase {} {:.1f} ms",
                                 milliseconds(work.total), milliseconds(late_tick_time), phase, slowest);
  // A single mod is named only when the mods as a whole were the slowest part.
  if (mods && !work.slowest_mod.empty()) {
    text += fmt::format(" (mod {} {:.1f} ms)", server_mods::log_text(work.slowest_mod), work.slowest_mod_seconds * 1000.0);
  }
  if (unwarned > 0) text += fmt::format("; {} more late ticks since the last warning", unwarned);
  return text;
}

// Stops the loop in the same way as a first signal. The request stays in force until
// clear_loop_stop, so a loop started before that ends in its first tick.
void request_loop_stop() { stop_signals.fetch_add(1); }
bool loop_stop_requested() { return stop_signals.load() > 0; }
void clear_loop_stop() { stop_signals.store(0); }

// The actions are set without SA_RESTART, so a blocked read may return EINTR, which console_loop
// answers by reading again.
void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Writing to a pipe whose reader has gone then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// Closes the window: logs its figures when info is on, and in either case starts the next one from
// zero.
void write_statistics(ServerRun& run, LoopTiming& timing, LoopInstant now) {
  net::server::Server& server = *run.server;
  TickStatistics stats;
  // Taken out even when nothing is logged, since the server goes on adding to these sums and the
  // next window must start empty.
  stats.phases = std::exchange(server.phases, {});
  if (run_logger().enabled(core::log::Level::info)) {
    stats.players = joined_players(server);
    stats.bubbles = server.world.grouping.groups.size();
    stats.entities = server.table ? server.table->entities.size() : 0;
    stats.ticks = timing.ticks;
    stats.update_time = timing.update_time;
    stats.bots_time = timing.bots_time;
    stats.mods_time = timing.mods_time;
    stats.slowest_mods_time = timing.slowest_mods_time;
    stats.slowest_mod = timing.slowest_mod;
    stats.late_ticks = timing.late_ticks;
    stats.window = std::chrono::duration_cast<std::chrono::nanoseconds>(now - timing.window_start);
    run_logger().info("{}", statistics_text(stats));
  }
  // The warning state, late_warned_at and late_unwarned, is left alone, so the limit of one
  // warning a second holds across windows.
  timing.window_start = now;
  timing.ticks = 0;
  timing.update_time = {};
  timing.bots_time = {};
  timing.mods_time = {};
  timing.slowest_mods_time = {};
  timing.slowest_mod.clear();
  timing.late_ticks = 0;
}

// Never negative, so one odd reading cannot lower a sum.
std::chrono::nanoseconds between(LoopInstant from, LoopInstant to) {
  return to > from ? std::chrono::duration_cast<std::chrono::nanoseconds>(to - from) : std::chrono::nanoseconds{0};
}

// The mod whose calls of this tick took longest, taken with the host's sums.
void take_slowest_mod(server_mods::ServerModHost* host, TickWork& work) {
  if (!host) return;
  // The entries stay from tick to tick, so that the sums allocate nothing once every mod has one; a
  // mod not called this tick has 0.
  for (auto& [name, seconds] : host->call_seconds) {
    // Mods with 0 were not called and cannot be picked, so a tick in which no mod ran leaves the
    // name empty.
    if (seconds > 0 && (work.slowest_mod.empty() || seconds > work.slowest_mod_seconds)) {
      work.slowest_mod = name;
      work.slowest_mod_seconds = seconds;
    }
    // Cleared for the next tick, after the value has been compared.
    seconds = 0;
  }
}

// The tick's mods into the window's figures; a late tick is warned about at most once a second.
void account_tick(LoopTiming& timing, const TickWork& work, LoopInstant now) {
  timing.mods_time += work.mods;
  // The name is kept together with the slowest tick's time, so the two always belong to the same
  // tick.
  if (work.mods > timing.slowest_mods_time) {
    timing.slowest_mods_time = work.mods;
    timing.slowest_mod = work.slowest_mod;
  }
  // A tick of exactly late_tick_time is not late yet.
  if (work.total <= late_tick_time) return;
  ++timing.late_ticks;
  // Late ticks at 0, 0.3, 0.6 and 1.1 s give a warning for the first, count the next two, and give
  // a warning for the last that mentions 2 more.
  if (timing.late_warned_at && now - *timing.late_warned_at < std::chrono::seconds(1)) {
    ++timing.late_unwarned;
    return;
  }
  run_logger().warn("{}", late_tick_text(work, timing.late_unwarned));
  timing.late_warned_at = now;
  timing.late_unwarned = 0;
}

}  // namespace

// Needs a run that holds a server; bots, mods and console may be missing. It returns on a stop and
// releases nothing, which is left to the caller.
void run_main_loop(ServerRun& run, LoopClock& clock) {
  net::server::Server& server = *run.server;
  LoopTiming timing = start_loop_timing(clock.now());
  for (;;) {
    const LoopInstant now = clock.now();
    const float dt = tick_seconds_between(timing.previous_start, now);
    // A copy of the running sums. The difference after the tick is what this tick alone spent in
    // each phase.
    const net::server::UpdatePhases phases_before = server.phases;
    net::server::server_update(server, dt);
    const LoopInstant updated = clock.now();
    timing.update_time += between(now, updated);
    // Steps are measured from start to start, so the sleep between two ticks is part of the next
    // step.
    timing.previous_start = now;

    for (net::server::Bot& bot : run.bots) net::server::bot_update(bot, dt);
    const LoopInstant bots_done = clock.now();
    const auto bots_time = between(updated, bots_done);
    timing.bots_time += bots_time;
    ++timing.ticks;

    // Checked after the update and the bots, so even a loop that is asked to stop beforehand runs
    // one update.
    if (loop_stop_requested()) {
      run_logger().info("shutting down");
      return;
    }
    // A "quit" returns at once: events still waiting in the server are neither logged nor passed
    // to the mods.
    if (run.console && handle_console_lines(*run.console, server, run.mod_host.get()) == ConsoleVerdict::stop) return;

    // Moved out before the mods run, so an event added to the server during their tick waits for
    // the next one.
    std::vector<net::server::ServerEvent> events = std::exchange(server.events, {});
    log_server_events(events);
    if (run.mod_host) server_mods::tick_server_mods(*run.mod_host, server, events, dt);

    const LoopInstant checked = clock.now();
    TickWork work;
    work.total = between(now, checked);
    work.update = net::server::phases_since(phases_before, server.phases);
    work.bots = bots_time;
    // Counts from the end of the bots, so console commands and the logging of events are part of
    // the mods' time.
    work.mods = between(bots_done, checked);
    take_slowest_mod(run.mod_host.get(), work);
    account_tick(timing, work, checked);
    // Must come after phases_since above, because it empties the sums that the difference was
    // taken from.
    if (checked - timing.window_start >= statistics_period) write_statistics(run, timing, checked);
    wait_for_next_tick(timing, clock);
  }
}

}  // namespace brenvik::server
