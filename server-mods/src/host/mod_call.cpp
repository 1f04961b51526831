#include "brenvik/server-mods/host/mod_call.hpp"

#include "brenvik/server-mods/host/log_text.hpp"

namespace brenvik::server_mods {

const core::log::Logger& server_mods_log() {
  static const core::log::Logger logger("brenvik_server_mods");
  return logger;
}

void begin_mod_call(ModState& state) {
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

bool take_mod_line(ModState& state, core::log::Level level) {
  if (!server_mods_log().enabled(level)) return false;
  if (state.call_log_lines >= max_log_lines_per_call) {
    ++state.call_log_dropped;
    return false;
  }
  ++state.call_log_lines;
  return true;
}

}  // namespace brenvik::server_mods
