/*
 * Loads the mods from their folders and keeps their stored values on disk. The folders are loaded
 * in parallel, and the results are then split into running mods and stopped ones with a reason.
 * Afterwards the periodic save hands changed values to the host's writer thread, while
 * save_changed_mods writes on the calling thread once that writer is idle. Both go by the dirty
 * flag in each mod's state, which a failed background write sets again.
 */
#include "brenvik/server-mods/loader/loader.hpp"

#include <algorithm>

#include "brenvik/core/log.hpp"
#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/server-mods/host/interface.hpp"
#include "brenvik/server-mods/host/log_text.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"
#include "brenvik/server-mods/storage/storage.hpp"
#include "brenvik/server-mods/wasm/component.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/wasi.hpp"

namespace brenvik::server_mods {

namespace {

using wasm::ComponentValue;

// These two work on the mod's own state and get their bodies from storage_body; the others come
// from the setup.
bool is_storage_function(std::string_view name) { return name == "storage-get" || name == "storage-set"; }

// The bodies hold the state by reference, so it must outlive them and keep its address. Every name
// other than `storage-get` yields the `storage-set` body, so callers test is_storage_function
// first. Arguments come in the order of host_signatures: the key, then the optional value.
wasm::HostBody storage_body(ModState& state, std::string_view name) {
  if (name == "storage-get")
    return [&state](std::span<const ComponentValue> args) -> core::Result<std::optional<ComponentValue>> {
      const auto value = storage_get(state, args[0].text);
      return value ? ComponentValue::some(ComponentValue::string(*value)) : ComponentValue::none();
    };
  return [&state](std::span<const ComponentValue> args) -> core::Result<std::optional<ComponentValue>> {
    // An absent value is passed on as nullopt, which stays distinct from an empty string.
    const ComponentValue& value = args[1];
    storage_set(state, args[0].text,
                value.has_payload() ? std::optional<std::string_view>(value.payload().text) : std::nullopt);
    return std::nullopt;
  };
}

// The eight exports, looked up in order on the decoded component, so that a mod that does not
// fit is refused before any of its code runs.
core::Result<void> check_exports(const wasm::Component& component, const wasm::Types& host,
                                 const std::vector<Signature>& signatures) {
  for (const Signature& s : signatures) {
    const auto it = std::find_if(component.exports.begin(), component.exports.end(),
                                 [&](const wasm::Export& e) { return e.name == s.name; });
    if (it == component.exports.end()) return core::fail("no export `{}` found", s.name);
    // The export types run parallel to the exports, so the position found in one list selects the
    // type in the other.
    const wasm::ExternDesc& desc = component.export_types[static_cast<std::size_t>(it - component.exports.begin())];
    if (desc.sort != wasm::ExternSort::func) return core::fail("export `{}` is not a function", s.name);
    const auto& found = std::get<wasm::ComponentFuncType>(component.types.at(desc.type.id));
    // The mod's type and the host's live in different arenas, so each is passed with its own and
    // the two are matched by structure.
    if (auto r = wasm::match_func(component.types, found, host, s.type); !r)
      return std::unexpected(std::move(r).error().context(fmt::format("type-checking export func `{}`", s.name)));
  }
  return {};
}

}  // namespace

StoreFactory store_factory(wasm::Engine engine) {
  return [engine = std::move(engine)] { return engine.make_store(); };
}

// XDG_DATA_HOME=/data gives /data/brenvik-ostrave/server-mods. With neither variable set, the path
// is relative to the working directory.
std::filesystem::path mods_root_dir() {
  std::filesystem::path base;
  if (const auto data = core::env_text("XDG_DATA_HOME"))
    base = *data;
  else if (const auto home = core::env_text("HOME"))
    base = std::filesystem::path(*home) / ".local/share";
  return base / "brenvik-ostrave/server-mods";
}

// A folder counts as a mod when its mod.wasm is a file; other entries are skipped without a
// message.
std::vector<std::filesystem::path> list_server_mod_dirs(const std::vector<core::DirEntry>& listing) {
  std::vector<std::filesystem::path> dirs;
  for (const core::DirEntry& entry : listing) {
    const auto wasm = core::metadata(entry.path / "mod.wasm");
    if (wasm && wasm->kind == core::FileKind::file) dirs.push_back(entry.path);
  }
  return dirs;
}

// Goes from cheap checks to costly ones, and runs no code of the mod until its imports and exports
// have been checked. On an error everything built so far is released with the local mod.
core::Result<ServerMod> load_server_mod(const ModHostSetup& setup, std::string name,
                                        const std::filesystem::path& folder) {
  // Its size judged on the open file, before anything is read or compiled.
  const core::File file = BRENVIK_TRY_CTX(core::File::open(folder / "mod.wasm"), "mod.wasm");
  if (file.size() > max_mod_wasm_bytes)
    return core::fail("mod.wasm: {} bytes, more than the {} a mod may have", file.size(), max_mod_wasm_bytes);
  const auto bytes = BRENVIK_TRY_CTX(file.read_at(0, std::size_t(file.size())), "mod.wasm");
  auto component = wasm::read_component(bytes);
  if (!component) return std::unexpected(std::move(component).error().context("mod.wasm"));

  ServerMod mod;
  mod.state_path = folder / "state.json";
  // Read before the mod starts, because its start functions may already ask for stored values. A
  // missing file gives an empty map, but an unreadable one fails the load: starting empty would
  // let a later save overwrite it.
  auto values = BRENVIK_TRY(read_state_file(mod.state_path));
  // Kept on the heap so that its address, which the host bodies hold, survives moving the mod into
  // the host's list.
  mod.state = std::make_unique<ModState>();
  ModState& state = *mod.state;
  state.name = std::move(name);
  set_loaded_storage(state, std::move(values));

  mod.linker = std::make_unique<wasm::Linker>();
  wasm::add_wasi(*mod.linker, [&state](std::string_view stream, std::string_view line) {
    // Output through WASI draws on the mod's log budget, counted in raw bytes before escaping
    // makes the line longer.
    if (take_mod_line(state, core::log::Level::info, line.size()))
      server_mods_log().info("[{}] {}: {}", log_text(state.name), stream, log_text(line));
  });
  const HostTypes types = bind_host_interface(*mod.linker, [&](std::string_view function) {
    return is_storage_function(function) ? storage_body(state, function) : setup.bodies(state, function);
  });

  auto store = setup.make_store();
  // Set before instantiation, since the start functions already burn this fuel.
  store->set_fuel(wasm::fuel_per_call);
  BRENVIK_CHECK(mod.linker->check_imports(*component));
  BRENVIK_CHECK(check_exports(*component, mod.linker->types(), export_signatures(types)));
  auto shared = std::make_shared<const wasm::Component>(std::move(*component));
  // The core modules' start functions are the mod's first call.
  begin_mod_call(state);
  // The result is opened only after end_mod_call, so that dropped log lines are reported even when
  // the start fails.
  auto instance = wasm::ComponentInstance::instantiate(std::move(shared), *mod.linker, std::move(store));
  end_mod_call(state);
  mod.instance = BRENVIK_TRY(std::move(instance));
  return mod;
}

// Fails as a whole only when the setup lacks a body or an engine. A root that cannot be listed
// gives a host without mods, and a mod that does not load is put among the stopped ones while the
// rest go on.
core::Result<ServerModHost> load_server_mods(const std::filesystem::path& root, const ModHostSetup& setup) {
  // Every host function needs a body before any mod can be bound.
  if (!setup.bodies) return core::fail("server mods: the host functions have no bodies");
  {
    // A throwaway arena and state: each body is made only to see that it is not empty, and is
    // never called.
    wasm::Types scratch_types;
    ModState scratch;
    for (const Signature& s : host_signatures(define_host_types(scratch_types)))
      if (!is_storage_function(s.name) && !setup.bodies(scratch, s.name))
        return core::fail("server mods: host function `{}` has no body", s.name);
  }
  if (!setup.make_store) return core::fail("server mods: no engine to run them on");

  ServerModHost host;
  host.writer = std::make_shared<StateWriter>();
  // pass_view replaces this empty list once there is a car table.
  host.car_models = std::make_shared<const std::vector<std::string>>();
  const auto listing = core::list_dir(root);
  if (!listing) {
    server_mods_log().info("server mods: no folder {}", root.string());
    host.last_save = std::chrono::steady_clock::now();
    return host;
  }
  std::vector<std::filesystem::path> dirs = list_server_mod_dirs(*listing);
  // Makes the order of the running mods independent of the directory listing; deliver_pickup, for
  // one, picks the first match.
  std::stable_sort(dirs.begin(), dirs.end());
  // The mods compile side by side on the worker pool, each within its own time limit, so that
  // start-up waits for the slowest rather than for the sum; they are taken in name order after.
  std::vector<std::optional<core::Result<ServerMod>>> loaded(dirs.size());
  // Each task fills only its own slot of a vector that no longer grows, so no lock is needed. The
  // loop below opens every slot and relies on all tasks being done by then.
  core::streaming_thread_pool().for_each(dirs.size(), [&](std::size_t i) {
    loaded[i].emplace(load_server_mod(setup, core::decode_utf8_lossy(dirs[i].filename().string()), dirs[i]));
  });
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    std::string name = core::decode_utf8_lossy(dirs[i].filename().string());
    core::Result<ServerMod>& mod = *loaded[i];
    if (mod) {
      server_mods_log().info("server mod {} loaded", log_text(name));
      mod->state->view.car_models = host.car_models;
      host.mods.push_back(std::move(*mod));
    } else {
      std::string reason = mod.error().full();
      server_mods_log().warn("server mod {}: {}", log_text(name), log_text(reason));
      host.stopped.push_back({std::move(name), std::move(reason)});
    }
  }
  // The first save period starts when the mods can run, not before their compile: a compile
  // longer than the period would otherwise make the first tick's changes be written at once.
  host.last_save = std::chrono::steady_clock::now();
  return host;
}

// Writes on the calling thread and leaves the dirty flag to the caller, which clears it only on
// success.
bool save_mod_state(const ServerMod& mod) {
  mod.state->storage_refusal_warned = false;
  auto written = write_state_file(mod.state_path, mod.state->storage);
  if (written) return true;
  server_mods_log().warn("server mod {}: keeping its values failed: {}", log_text(mod.state->name),
                  log_text(written.error().full()));
  return false;
}

void save_changed_mods(ServerModHost& host) {
  // What the writer was given ends first; a failed write leaves its mod dirty for this save.
  if (host.writer) host.writer->wait();
  // Has to follow the wait: the last write's failure is recorded before the wait ends, so it is
  // seen here.
  redirty_failed_writes(host);
  for (ServerMod& mod : host.mods)
    if (mod.state->dirty && save_mod_state(mod)) mod.state->dirty = false;
}

// Failures are taken from the writer, so each is handled once; a name that no running mod has is
// ignored.
void redirty_failed_writes(ServerModHost& host) {
  if (!host.writer) return;
  for (const std::string& failed : host.writer->take_failures())
    for (ServerMod& mod : host.mods)
      if (mod.state->name == failed) mod.state->dirty = true;
}

void save_mod_state_later(ServerModHost& host, const ServerMod& mod) {
  if (!host.writer) {
    save_mod_state(mod);
    return;
  }
  mod.state->storage_refusal_warned = false;
  // The writer gets its own copy of the values, so the mod can go on changing them during the
  // write.
  host.writer->write(mod.state_path, mod.state->name, mod.state->storage);
}

void save_mods_periodically(ServerModHost& host, std::chrono::steady_clock::time_point now) {
  // Seconds as one float; a clock that went back counts as none.
  const auto elapsed = now - host.last_save;
  const float seconds = elapsed.count() < 0 ? 0.0F : std::chrono::duration<float>(elapsed).count();
  // At 4.9 seconds nothing happens and last_save stays, so the time keeps adding up; from 5.0 on a
  // save is due.
  if (seconds < 5.0F) return;
  // Moved on before the outcome is known, so a failed write is tried again a period later and not
  // at every tick.
  host.last_save = now;
  if (!host.writer) {
    save_changed_mods(host);
    return;
  }
  redirty_failed_writes(host);
  for (ServerMod& mod : host.mods) {
    if (!mod.state->dirty) continue;
    save_mod_state_later(host, mod);
    // Cleared at the hand-over, not after the write, so that a change made in the meantime can set
    // it again without being lost.
    mod.state->dirty = false;
  }
}

}  // namespace brenvik::server_mods
