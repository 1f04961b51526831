#pragma once
// A server mod's kept values: the storage imports and the file state.json in the mod's folder.
//
// state.json is one JSON object whose member values are all strings. The host writes it as "{}"
// when empty, else "{", a line feed, one member a line ("  ", key, ": ", value, both JSON strings)
// in key order, "," after all but the last, a line feed and "}"; strings escape only the quotation
// mark, the backslash, \b \f \n \r \t and the other characters below U+0020 (as \u00xx).
// Reading takes any JSON object of strings; a key given twice keeps its last value.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/host/mod_state.hpp"

namespace brenvik::server_mods {

inline constexpr std::size_t max_storage_key_bytes = 200;
inline constexpr std::size_t max_storage_value_bytes = 65'536;
// All keys and values of one mod together: every periodic save writes them whole.
inline constexpr std::size_t max_storage_bytes = 4'194'304;

using StorageMap = std::map<std::string, std::string>;

// `storage-get`: the value under the key, or none.
std::optional<std::string> storage_get(const ModState& state, std::string_view key);
// `storage-set`: stores the value under the key, or removes the key when the value is none, and
// marks the storage dirty. An empty key or one over 200 bytes changes nothing; a value over
// 65,536 bytes, or one that would take the storage over max_storage_bytes, is not kept and logged.
void storage_set(ModState& state, std::string_view key, std::optional<std::string_view> value);

// Sets the state's storage to values read from its file (taken as they are), clean.
void set_loaded_storage(ModState& state, StorageMap values);

std::string state_json_text(const StorageMap& storage);
core::Result<StorageMap> parse_state_json(std::string_view text);
// Reads a mod's state.json: a missing file gives no values; a link ("<path>: a link, not a file"),
// anything but a regular file, or an unreadable or broken file fails with the path as context.
core::Result<StorageMap> read_state_file(const std::filesystem::path& state_path);
// Replaces state.json through state.json.tmp beside it, which is made afresh (never written
// through a link).
core::Result<void> write_state_file(const std::filesystem::path& state_path, const StorageMap& storage);

}  // namespace brenvik::server_mods
