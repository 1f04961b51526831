#pragma once
// One call pass: one export called on every running mod (or only on the owner of an entity), in
// load order, each call between begin_mod_call and end_mod_call with fresh fuel, its commands
// carried out after it, and the mods whose call failed stopped after the last one.

#include <optional>
#include <span>
#include <string_view>

#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/wasm/value.hpp"

namespace brenvik::net::server {
struct Server;
}

namespace brenvik::server_mods {

// The world as every mod of one pass sees it; the shared car models are filled at the first pass
// that finds the world's car table.
ModView pass_view(ServerModHost& host, const net::server::Server& server);

// `owner`: only the mods of that name are called (the others get neither view nor call).
void run_call_pass(ServerModHost& host, net::server::Server& server, std::string_view export_name,
                   std::span<const wasm::ComponentValue> args, std::optional<std::string_view> owner = std::nullopt);

}  // namespace brenvik::server_mods
