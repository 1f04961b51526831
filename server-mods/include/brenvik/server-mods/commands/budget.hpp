#pragma once
// The command budget of one call into a mod: at most 4,096 commands and 1 MiB of their strings and
// list elements, so that what a call leaves for the server to do is bounded like the call itself.
// The host function whose commands would pass the budget queues nothing and fails the call.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/host/mod_state.hpp"

namespace brenvik::server_mods {

inline constexpr std::uint64_t max_commands_per_call = 4096;
inline constexpr std::uint64_t max_command_bytes_per_call = 1'048'576;
inline constexpr std::uint64_t command_list_element_bytes = 16;

// The bytes of the command's strings, and 16 for each element of its lists.
std::uint64_t command_bytes(const ModCommand& command);

// Appends the commands to the state's queue when both counts stay within the budget; else queues
// none and fails with "more than 4096 commands in one call" or "more than 1048576 bytes of
// commands in one call".
core::Result<void> queue_commands(ModState& state, std::vector<ModCommand> commands);
// The same of one command, without a list around it.
core::Result<void> queue_command(ModState& state, ModCommand command);

}  // namespace brenvik::server_mods
