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
#include "brenvik/server/run/event_lines.hpp"
#include "brenvik/server/run/server_run.hpp"

namespace brenvik::server {

namespace {

// Signals raised so far; the handler only touches this.
std::atomic<int> stop_signals{0};

extern "C" void on_stop_signal(int signal) {
  if (stop_signals.fetch_add(1) > 0) {
    // The second signal: the default action, so that an operator can always end the process.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

double milliseconds(std::chrono::nanoseconds time) { return double(time.count()) / 1e6; }

std::uint64_t joined_players(const net::server::Server& server) {
  std::uint64_t count = 0;
  for (const auto& [id, client] : server.clients) count += client.name.has_value();
  return count;
}

}  // namespace

LoopTiming start_loop_timing(LoopInstant now) { return LoopTiming{now, now, now}; }

float tick_seconds_between(LoopInstant previous, LoopInstant now) {
  if (now < previous) return 0.0f;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous).count();
  const auto whole = elapsed / 1'000'000'000;
  const auto nanos = elapsed % 1'000'000'000;
  return float(whole) + float(nanos) / 1e9f;
}

void wait_for_next_tick(LoopTiming& timing, LoopClock& clock) {
  timing.deadline += tick_period;
  const LoopInstant now = clock.now();
  if (now < timing.deadline) {
    clock.sleep_until(timing.deadline);
  } else {
    timing.deadline = now;  // late: go on at once and make nothing up
  }
}

std::string statistics_text(const TickStatistics& s) {
  const double ticks = s.ticks == 0 ? 1.0 : double(s.ticks);
  const double steps = s.steps == 0 ? 1.0 : double(s.steps);
  const double window = s.window.count() <= 0 ? 1.0 : double(s.window.count());
  return fmt::format(
      "{} players in {} bubbles, {} entities: {:.1f} ms per update ({:.0f}% busy; per tick: world {:.1f}, "
      "registry {:.1f}, snapshots {:.1f} ms); bots {:.1f} ms",
      s.players, s.bubbles, s.entities, milliseconds(s.update_time) / ticks,
      double(s.update_time.count()) / window * 100.0, s.world_seconds * 1000.0 / steps,
      s.registry_seconds * 1000.0 / steps, s.snapshot_seconds * 1000.0 / steps, milliseconds(s.bots_time) / ticks);
}

void request_loop_stop() { stop_signals.fetch_add(1); }
bool loop_stop_requested() { return stop_signals.load() > 0; }
void clear_loop_stop() { stop_signals.store(0); }

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

void write_statistics(ServerRun& run, LoopTiming& timing, LoopInstant now) {
  net::server::Server& server = *run.server;
  TickStatistics stats;
  stats.world_seconds = std::exchange(server.world_seconds, 0.0);
  stats.registry_seconds = std::exchange(server.registry_seconds, 0.0);
  stats.snapshot_seconds = std::exchange(server.snapshot_seconds, 0.0);
  stats.steps = std::exchange(server.timed_steps, 0u);
  if (run_logger().enabled(core::log::Level::info)) {
    stats.players = joined_players(server);
    stats.bubbles = server.world.grouping.groups.size();
    stats.entities = server.table ? server.table->entities.size() : 0;
    stats.ticks = timing.ticks;
    stats.update_time = timing.update_time;
    stats.bots_time = timing.bots_time;
    stats.window = std::chrono::duration_cast<std::chrono::nanoseconds>(now - timing.window_start);
    run_logger().info("{}", statistics_text(stats));
  }
  timing.window_start = now;
  timing.ticks = 0;
  timing.update_time = {};
  timing.bots_time = {};
}

}  // namespace

void run_main_loop(ServerRun& run, LoopClock& clock) {
  net::server::Server& server = *run.server;
  LoopTiming timing = start_loop_timing(clock.now());
  for (;;) {
    const LoopInstant now = clock.now();
    const float dt = tick_seconds_between(timing.previous_start, now);
    net::server::server_update(server, dt);
    const LoopInstant updated = clock.now();
    if (updated > now) timing.update_time += updated - now;
    timing.previous_start = now;

    for (net::server::Bot& bot : run.bots) net::server::bot_update(bot, dt);
    const LoopInstant bots_done = clock.now();
    if (bots_done > updated) timing.bots_time += bots_done - updated;
    ++timing.ticks;

    if (loop_stop_requested()) {
      run_logger().info("shutting down");
      return;
    }
    if (run.console && handle_console_lines(*run.console, server, run.mod_host.get()) == ConsoleVerdict::stop) return;

    std::vector<net::server::ServerEvent> events = std::exchange(server.events, {});
    log_server_events(events);
    if (run.mod_host) server_mods::tick_server_mods(*run.mod_host, server, events, dt);

    const LoopInstant checked = clock.now();
    if (checked - timing.window_start >= statistics_period) write_statistics(run, timing, checked);
    wait_for_next_tick(timing, clock);
  }
}

}  // namespace brenvik::server
