#pragma once
// The bounds of one call into a mod. Every line a mod can make the host write (its `log` calls,
// its standard output and error, the warnings about what it stored) counts in the call's log
// budget; past it the lines are dropped and counted, and one warning at the end of the call says
// how many. Each export call runs between begin_mod_call and end_mod_call.

#include <cstdint>

#include "brenvik/core/log.hpp"
#include "brenvik/server-mods/host/mod_state.hpp"

namespace brenvik::server_mods {

inline constexpr std::uint32_t max_log_lines_per_call = 256;

// The log target of the server mods and of every line they cause.
const core::log::Logger& server_mods_log();

// Starts a call: its log and command counts begin at zero.
void begin_mod_call(ModState& state);
// Ends a call: writes "[<mod>] <n> log lines of one call dropped" when lines were dropped.
void end_mod_call(ModState& state);

// Whether the mod may write one more line of this level now: a level that is off takes nothing
// from the budget; a line past the budget is counted as dropped.
bool take_mod_line(ModState& state, core::log::Level level);

}  // namespace brenvik::server_mods
