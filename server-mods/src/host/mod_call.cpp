/*
 * Limits how much a mod may log, per call and per second. A call into a mod runs between
 * begin_mod_call, which resets the counters, and end_mod_call, which reports the lines that were
 * dropped; take_mod_line decides on each line in between. The seconds are those of the mod's view,
 * so its time has to be set before the call begins.
 */
#include "brenvik/server-mods/host/mod_call.hpp"

#include "brenvik/server-mods/host/log_text.hpp"

namespace brenvik::server_mods {

const core::log::Logger& server_mods_log() {
  static const core::log::Logger logger("brenvik_server_mods");
  return logger;
}

void begin_mod_call(ModState& state) {
  const double now = state.view.time;
  // A time before the window's start also opens a new window; otherwise a used-up budget would
  // last until the clock had caught up.
  if (now < state.log_second || now - state.log_second >= 1.0) {
    if (state.log_second_dropped > 0)
      server_mods_log().warn("[{}] {} bytes of log lines dropped in one second", log_text(state.name),
                             state.log_second_dropped);
    state.log_second = now;
    state.log_second_bytes = 0;
    state.log_second_dropped = 0;
  }
  state.call_log_lines = 0;
  state.call_log_dropped = 0;
  state.call_commands = 0;
  state.call_command_bytes = 0;
}

void end_mod_call(ModState& state) {
  if (state.call_log_dropped > 0)
    server_mods_log().warn("[{}] {} log lines of one call dropped", log_text(state.name), state.call_log_dropped);
  state.call_log_dropped = 0;
}

bool take_mod_line(ModState& state, core::log::Level level, std::size_t bytes) {
  // A line below the log's level uses up no budget and does not count as dropped.
  if (!server_mods_log().enabled(level)) return false;
  // A refused line is not charged, so a shorter one may still fit in the same second.
  if (state.log_second_bytes + bytes > max_log_bytes_per_second) {
    state.log_second_dropped += bytes;
    return false;
  }
  if (state.call_log_lines >= max_log_lines_per_call) {
    ++state.call_log_dropped;
    return false;
  }
  ++state.call_log_lines;
  state.log_second_bytes += bytes;
  return true;
}

}  // namespace brenvik::server_mods
