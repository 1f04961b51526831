// A call pass and the stopping of the mods whose call failed in it.
#include "call_pass.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/vehicles/mod_objects.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/server-mods/commands/apply.hpp"
#include "brenvik/server-mods/host/log_text.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"

namespace brenvik::server_mods {
namespace {

struct Failure {
  std::size_t position = 0;
  std::string reason;
};

std::vector<VehicleInfo> host_records(const std::vector<net::server::VehicleInfo>& infos) {
  std::vector<VehicleInfo> out;
  out.reserve(infos.size());
  for (const auto& i : infos) out.push_back({i.handle, {i.position.x, i.position.y, i.position.z}, i.yaw, i.speed});
  return out;
}

// The order of decision: begin the call's budgets, set the fuel, call, carry out what the call
// queued (also after a trap), end the call. The error's full text when the call failed.
std::optional<std::string> call_mod(ServerMod& mod, net::server::Server& server, std::string_view export_name,
                                    std::span<const wasm::ComponentValue> args) {
  ModState& state = *mod.state;
  begin_mod_call(state);
  mod.instance->store().set_fuel(wasm::fuel_per_call);
  auto called = mod.instance->call(export_name, args);
  apply_mod_commands(server, state, std::exchange(state.commands, {}));
  end_mod_call(state);
  if (called) return std::nullopt;
  return called.error().full();
}

// Highest position first, so that the positions of the others stay valid.
void stop_failed_mods(ServerModHost& host, net::server::Server& server, std::vector<Failure>& failures) {
  for (auto f = failures.rbegin(); f != failures.rend(); ++f) {
    ServerMod mod = std::move(host.mods[f->position]);
    host.mods.erase(host.mods.begin() + static_cast<std::ptrdiff_t>(f->position));
    const std::string& name = mod.state->name;
    server_mods_log().warn("server mod {} stopped: {}", log_text(name), log_text(f->reason));
    if (server.registry && server.mod_vehicles)
      net::server::forget_mod_objects(*server.registry, *server.mod_vehicles, server.world, name);
    save_mod_state_later(host, mod);
    host.stopped.push_back({name, std::move(f->reason)});
  }  // each mod's store, instance and queues go as it leaves this scope
}

}  // namespace

void run_call_pass(ServerModHost& host, net::server::Server& server, std::string_view export_name,
                   std::span<const wasm::ComponentValue> args, std::optional<std::string_view> owner) {
  const ModView view = pass_view(host, server);
  std::vector<Failure> failures;
  for (std::size_t p = 0; p < host.mods.size(); ++p) {
    ServerMod& mod = host.mods[p];
    ModState& state = *mod.state;
    if (owner && state.name != *owner) continue;
    const auto started = std::chrono::steady_clock::now();
    state.view = view;
    // Per mod, so that they show what earlier mods of this pass did.
    state.vehicles = server.mod_vehicles ? host_records(net::server::mod_vehicles_info(server.world, *server.mod_vehicles, state.name))
                                         : std::vector<VehicleInfo>{};
    state.entities = server.registry ? host_records(net::server::mod_entities_info(*server.registry, state.name))
                                     : std::vector<VehicleInfo>{};
    if (auto failed = call_mod(mod, server, export_name, args)) failures.push_back({p, std::move(*failed)});
    host.call_seconds[state.name] += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  stop_failed_mods(host, server, failures);
}

}  // namespace brenvik::server_mods
