#pragma once
// The mod settings: the user's `settings.ron` (with `settings.example.ron` beside it as the
// fallback), the active mod ids of `BRENVIK_MODS`, and the per-user default folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/ron/parser.hpp"

namespace brenvik::mods {

namespace ron = core::ron;
using core::Result;

// The record of `settings.ron`. Other keys (such as `iso_path`) are skipped.
struct ModSettings {
  std::optional<std::string> mods_dir;
  std::vector<std::string> mods;  // mod ids in load order, exactly as written
  std::optional<std::string> cache_dir;
  bool operator==(const ModSettings&) const = default;
};

Result<void> read(ron::Parser& p, ModSettings& out);
// A settings text, read with the notation's default options; the error is the reader's.
Result<ModSettings> parse_mod_settings(std::string_view text);

// Splits a list of mod ids at commas, trims each piece of Unicode white space and drops the
// pieces left empty; order and duplicates are kept.
std::vector<std::string> split_mod_ids(std::string_view list);
// The ids of `BRENVIK_MODS`; none when it is not set or not valid UTF-8. A set value gives a
// list even when no id is left in it.
std::optional<std::vector<std::string>> read_mods_env();

// The roaming data folder's `brenvik-ostrave/mods` and the local cache folder's
// `brenvik-ostrave`. When the user's folder cannot be named, this user's private temporary
// folder takes its place; an error only when that cannot be had either. Nothing is created
// below it.
Result<std::filesystem::path> default_mods_dir();
Result<std::filesystem::path> local_app_dir();

// A settings text and the file it came from: the requested file, or `settings.example.ron` in
// its folder when the requested file does not exist.
struct SettingsText {
  std::string text;
  std::filesystem::path source;
};
Result<std::optional<SettingsText>> read_settings_source(const std::filesystem::path& path);
// The settings text; none when the file does not exist and its example cannot be read. A file
// that exists but cannot be read, or is not UTF-8, is an error "reading {path}".
Result<std::optional<std::string>> read_settings_file(const std::filesystem::path& path);
// The settings of the file (the default record when there is no text); a text that does not
// read is an error "parsing {file}", naming the file the text came from.
Result<ModSettings> load_mod_settings(const std::filesystem::path& path);

// Where the settings are read from: the given file; else `settings.ron` in `BRENVIK_CONFIG_DIR`
// (its value as set, even when empty); else `config/settings.ron` below the working folder.
std::filesystem::path settings_file_path(const std::optional<std::filesystem::path>& given);
// The active mod ids: the given list (the command line's, empty for a vanilla run); else those of
// `BRENVIK_MODS` when it is set, even when it holds none; else the settings' list.
std::vector<std::string> active_mod_ids(const std::optional<std::vector<std::string>>& given,
                                        const ModSettings& settings);

}  // namespace brenvik::mods
