#pragma once
// The 30 Hz main loop: the network update, the bots, the console, the tick's events (logged, then
// handed to the server mods), the statistics every 10 s, and the sleep to the next deadline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "brenvik/net/server/server/update_phases.hpp"

#include "brenvik/server/run/loop_clock.hpp"

namespace brenvik::server {

struct ServerRun;

// 33,333,335 ns, not 33,333,333: the world step is 1/30 s in single precision.
inline constexpr std::chrono::nanoseconds tick_period{33'333'335};
inline constexpr std::chrono::seconds statistics_period{10};

struct LoopTiming {
  LoopInstant previous_start;
  LoopInstant deadline;
  LoopInstant window_start;
  std::uint32_t ticks = 0;  // since the window start
  std::chrono::nanoseconds update_time{0};
  std::chrono::nanoseconds bots_time{0};
  std::chrono::nanoseconds mods_time{0};
  std::chrono::nanoseconds slowest_mods_time{0};  // of one tick
  std::string slowest_mod;                        // the mod that took longest in that tick
  std::uint32_t late_ticks = 0;                   // since the window start
  std::optional<LoopInstant> late_warned_at;
  std::uint32_t late_unwarned = 0;  // late ticks since the last warning about them
};

// Every instant at `now`, the counts zero.
LoopTiming start_loop_timing(LoopInstant now);

// Seconds from `previous` to `now` as the world takes them; 0 when the clock reads earlier.
float tick_seconds_between(LoopInstant previous, LoopInstant now);

// The deadline moves one period on; the clock sleeps until it unless it has already passed, in
// which case the deadline becomes the present and the next tick starts at once (no tick is made
// up).
void wait_for_next_tick(LoopTiming& timing, LoopClock& clock);

// What one statistics line reports, read (and zeroed) from the server and the loop.
struct TickStatistics {
  std::uint64_t players = 0;
  std::uint64_t bubbles = 0;
  std::uint64_t entities = 0;
  std::uint32_t ticks = 0;
  std::chrono::nanoseconds update_time{0};
  std::chrono::nanoseconds bots_time{0};
  std::chrono::nanoseconds mods_time{0};  // the console, the tick's event lines and the server mods
  std::chrono::nanoseconds slowest_mods_time{0};
  std::string slowest_mod;
  std::uint32_t late_ticks = 0;
  std::chrono::nanoseconds window{0};
  net::server::UpdatePhases phases;  // of the window's updates
};
// "{} players in {} bubbles, {} entities: {} ms per update ({}% busy), {} world steps per update
// ({} ms of world a step); per update: reads {}, clients {}, ..., sends {} ms; mods {} ms a tick,
// slowest {} ms ({mod}); bots {} ms; {} late ticks". Figures per update and per tick are means
// over the window's ticks; a count of 0 counts as 1; "busy" is the update, the bots and the mods
// against the window.
std::string statistics_text(const TickStatistics& stats);

// One tick's work, phase by phase: the update's own phases, the bots, the mods (with the console
// and the event lines), and the mod whose calls took longest.
struct TickWork {
  std::chrono::nanoseconds total{0};
  net::server::UpdatePhases update;
  std::chrono::nanoseconds bots{0};
  std::chrono::nanoseconds mods{0};
  std::string slowest_mod;  // empty without a mod call
  double slowest_mod_seconds = 0;
};
// A tick that took longer than this is logged at warning, at most once a second.
inline constexpr std::chrono::nanoseconds late_tick_time = 2 * tick_period;
// "tick took {} ms (over {} ms): slowest phase {} {} ms", with " (mod {} {} ms)" when the slowest
// phase is the mods', and "; {} more late ticks since the last warning" when some went unwarned.
std::string late_tick_text(const TickWork& work, std::uint32_t unwarned);

// Asks the loop to stop at its next console step, as `quit` does (the signal handlers).
void request_loop_stop();
bool loop_stop_requested();
void clear_loop_stop();  // tests
// SIGINT and SIGTERM ask for the stop; a second one ends the process by the signal's default
// action. SIGPIPE is ignored.
void install_stop_signals();

// Ticks until the console or a signal asks to stop ("shutting down" is logged then).
void run_main_loop(ServerRun& run, LoopClock& clock);

}  // namespace brenvik::server
