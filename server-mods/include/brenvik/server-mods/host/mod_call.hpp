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
// The bytes of a mod's lines in one second of server time; past it lines are dropped until the
// second ends, then one warning says how many bytes were dropped.
inline constexpr std::uint64_t max_log_bytes_per_second = 65'536;

// The log target of the server mods and of every line they cause.
const core::log::Logger& server_mods_log();

// Starts a call: its log and command counts begin at zero; at the first call of a new second of
// the view's time, "[<mod>] <n> bytes of log lines dropped in one second" when lines were.
void begin_mod_call(ModState& state);
// Ends a call: writes "[<mod>] <n> log lines of one call dropped" when lines were dropped.
void end_mod_call(ModState& state);

// Whether the mod may write one more line of this level and about this many bytes now: a level
// that is off takes nothing from the budgets; a line past either is counted as dropped.
bool take_mod_line(ModState& state, core::log::Level level, std::size_t bytes = 0);

}  // namespace brenvik::server_mods
