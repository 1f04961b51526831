#pragma once
// Loading the server mods: each folder of the server-mods root that holds a `mod.wasm` is one
// mod, loaded into its own store under the fixed limits with its kept values from state.json. A
// mod that cannot be loaded is logged and set aside; the others go on.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/server-mods/host/mod_state.hpp"
#include "brenvik/server-mods/loader/state_writer.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/server-mods/wasm/engine.hpp"
#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/linker.hpp"

namespace brenvik::server_mods {

// One running mod. Its store belongs to the instance; the host functions bound in its linker
// reach its state and no other.
struct ServerMod {
  std::filesystem::path state_path;  // the mod folder's state.json
  std::unique_ptr<ModState> state;
  std::unique_ptr<wasm::Linker> linker;
  // Its eight exports are checked against their signatures before it is instantiated.
  std::unique_ptr<wasm::ComponentInstance> instance;
};

struct StoppedMod {
  std::string name;
  std::string reason;
};

struct ServerModHost {
  std::vector<ServerMod> mods;      // running, in load order
  std::vector<StoppedMod> stopped;  // failed to load or stopped later; only ever appended to
  std::chrono::steady_clock::time_point last_save;
  std::shared_ptr<const std::vector<std::string>> car_models;  // filled by the dispatcher
  // Seconds each mod's calls took (its view, the call and its commands), by name, summed until the
  // program's statistics take them each tick (and set them to 0, keeping the entries).
  std::map<std::string, double, std::less<>> call_seconds;
  // Where the periodic saves and the saves of stopping mods are written, off the main thread;
  // none (a host made by hand): they are written at once.
  std::shared_ptr<StateWriter> writer;
};

// The body of one host function for one mod, given that mod's state. The loader binds
// `storage-get` and `storage-set` itself and asks for the other 37.
using HostBodies = std::function<wasm::HostBody(ModState& state, std::string_view function)>;
using StoreFactory = std::function<std::unique_ptr<wasm::EngineStore>()>;

// The stores of the engine that the program selected once (wasm::Engine::select), before loading.
StoreFactory store_factory(wasm::Engine engine);

struct ModHostSetup {
  HostBodies bodies;
  StoreFactory make_store;  // store_factory(wasm::Engine::select(...)); none fails the set-up
};

// The default server-mods root: XDG_DATA_HOME, else HOME joined with .local/share, else the
// working folder, joined with brenvik-ostrave/server-mods.
std::filesystem::path mods_root_dir();

// A mod.wasm above this many bytes is refused before it is read: its compile could take the
// server's start-up for minutes.
inline constexpr std::uint64_t max_mod_wasm_bytes = 64ull << 20;

// Fails only when the host cannot be set up (a host function without a body); a missing root, a
// broken mod or a bad state.json leave the mod out and are logged.
core::Result<ServerModHost> load_server_mods(const std::filesystem::path& root, const ModHostSetup& setup);
// Loads one mod; the error's full text is the reason kept in `stopped`.
core::Result<ServerMod> load_server_mod(const ModHostSetup& setup, std::string name, const std::filesystem::path& folder);
// The entries of the root's listing whose `mod.wasm` is a regular file (links followed).
std::vector<std::filesystem::path> list_server_mod_dirs(const std::vector<core::DirEntry>& listing);

// Writes the mod's values to its state.json; a failure is logged and leaves the old file.
// Returns whether the values were written.
bool save_mod_state(const ServerMod& mod);
// Saves every mod whose values changed, at once, after the host's writer has ended what it was
// given (a mod whose write there failed is dirty again); a mod stays dirty when its save failed,
// so that the next save tries again.
void save_changed_mods(ServerModHost& host);
// Every mod whose write on the host's writer failed since the last call is dirty again.
void redirty_failed_writes(ServerModHost& host);
// Queues the mod's values on the host's writer (written at once without one).
void save_mod_state_later(ServerModHost& host, const ServerMod& mod);
// The periodic save: once at least 5 s have passed since `last_save`, queues the changed mods'
// values on the host's writer; a mod whose earlier write failed is dirty again first.
void save_mods_periodically(ServerModHost& host, std::chrono::steady_clock::time_point now);

}  // namespace brenvik::server_mods
