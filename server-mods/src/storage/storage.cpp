/*
 * Keeps a mod's key-value storage inside its ModState, next to a running total of key and value
 * bytes, so that the bound on the whole store is checked without walking the map. Loading replaces
 * the map and recounts the total; each later write moves the total by the difference between the
 * old and the new entry and marks the state dirty. A write that is too large leaves map, total and
 * dirty flag as they were and may log a warning.
 */
#include "brenvik/server-mods/storage/storage.hpp"

#include "brenvik/server-mods/host/log_text.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"

namespace brenvik::server_mods {
namespace {

// The first refusal since the mod's values were last saved is warned; the save clears the mark.
bool take_storage_warning(ModState& state) {
  if (state.storage_refusal_warned) return false;
  // When no line is granted the mark stays unset, so a later refusal can still be the one that
  // warns.
  if (!take_mod_line(state, core::log::Level::warn)) return false;
  state.storage_refusal_warned = true;
  return true;
}

}  // namespace

std::optional<std::string> storage_get(const ModState& state, std::string_view key) {
  const auto it = state.storage.find(std::string(key));
  if (it == state.storage.end()) return std::nullopt;
  return it->second;
}

void storage_set(ModState& state, std::string_view key, std::optional<std::string_view> value) {
  if (key.empty() || key.size() > max_storage_key_bytes) return;
  const auto it = state.storage.find(std::string(key));
  const std::size_t old_bytes = it == state.storage.end() ? 0 : it->first.size() + it->second.size();
  if (!value) {
    if (it != state.storage.end()) state.storage.erase(it);
    state.storage_bytes -= old_bytes;
    state.dirty = true;
    return;
  }
  // One warning a save: a mod at its bound that stores in a loop gets one line, not one per try.
  if (value->size() > max_storage_value_bytes) {
    if (take_storage_warning(state))
      server_mods_log().warn("[{}] storage: a value over {} bytes was not kept", log_text(state.name),
                             max_storage_value_bytes);
    return;
  }
  const std::size_t new_bytes = key.size() + value->size();
  // Only growth can be refused: an overwrite of equal or smaller size passes even if loaded values
  // already exceed the bound.
  if (new_bytes > old_bytes && state.storage_bytes - old_bytes + new_bytes > max_storage_bytes) {
    if (take_storage_warning(state))
      server_mods_log().warn("[{}] storage: a value that takes the storage over {} bytes in all was not kept",
                             log_text(state.name), max_storage_bytes);
    return;
  }
  state.storage.insert_or_assign(std::string(key), std::string(*value));
  state.storage_bytes = state.storage_bytes - old_bytes + new_bytes;
  state.dirty = true;
}

void set_loaded_storage(ModState& state, StorageMap values) {
  state.storage = std::move(values);
  state.storage_bytes = 0;
  for (const auto& [key, value] : state.storage) state.storage_bytes += key.size() + value.size();
  state.dirty = false;
}

}  // namespace brenvik::server_mods
