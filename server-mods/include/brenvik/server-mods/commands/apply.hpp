#pragma once
// Carrying out one call's commands on the network server, in queue order. A refused command is
// logged under the mod's name (in the call's log budget) and dropped; the mod is not told and the
// commands after it still run.

#include <vector>

#include "brenvik/server-mods/host/mod_state.hpp"

namespace brenvik::net::server {
struct Server;
}

namespace brenvik::server_mods {

// Runs between begin_mod_call and end_mod_call of the call that queued the commands.
void apply_mod_commands(net::server::Server& server, ModState& mod, std::vector<ModCommand> commands);

}  // namespace brenvik::server_mods
