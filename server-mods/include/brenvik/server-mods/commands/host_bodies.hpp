#pragma once
// The bodies of the host functions of one mod, each working on that mod's state alone: queries
// answer from the view the host filled before the call, checking functions refuse through their
// result, and every change to the world is queued as a ModCommand (budget.hpp) for after the call.

#include <string_view>

#include "brenvik/server-mods/host/mod_state.hpp"
#include "brenvik/server-mods/wasm/linker.hpp"

namespace brenvik::server_mods {

// The body of the named host function for the mod (all but `storage-get` and `storage-set`,
// which the loader binds itself); an empty body for any other name.
wasm::HostBody host_bodies(ModState& state, std::string_view function);

}  // namespace brenvik::server_mods
