/*
 * Finds and reads the mod settings, and settles which mods are active and which folders the
 * program uses. settings_file_path picks the path, read_settings_source reads that file or the
 * example beside it, and load_mod_settings parses what was found. The text travels with the path
 * it came from, so that a parse error names the right file. A missing file is a normal case, but
 * one that exists and cannot be read is an error.
 */
#include "brenvik/mods/lib/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/file_limits.hpp"

namespace brenvik::mods {
namespace {

constexpr std::string_view app_folder = "brenvik-ostrave";

// A user folder, or the private temporary folder when the user's folder cannot be named.
Result<std::filesystem::path> user_folder_or_temp(Result<std::filesystem::path> folder) {
  if (folder) return folder;
  return core::user_temp_dir();
}

// Called after a failed read to learn whether the path exists at all. stat follows links, so a
// link to nothing counts as missing, while a denied folder on the way does not.
bool is_missing(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

enum class ReadOutcome { text, missing, failed };

// The text counts only when the outcome is `text`; otherwise the error tells why there is none.
struct ReadResult {
  ReadOutcome outcome;
  std::string text;
  core::Error error{""};
};

// The whole file as UTF-8 text; a file that does not exist is told apart from other failures,
// and bytes that are not UTF-8 count as a failure, never as a missing file.
ReadResult read_utf8_file(const std::filesystem::path& path) {
  auto bytes = core::read_file(path, kMaxModTextBytes);
  if (!bytes) {
    if (is_missing(path)) return {ReadOutcome::missing, {}, std::move(bytes).error()};
    return {ReadOutcome::failed, {}, std::move(bytes).error()};
  }
  std::string text(bytes->begin(), bytes->end());
  if (!core::is_valid_utf8(text))
    return {ReadOutcome::failed, {}, core::Error("stream did not contain valid UTF-8")};
  return {ReadOutcome::text, std::move(text), core::Error("")};
}

}  // namespace

// Unlike the Manifest read, this one skips keys it does not know, and none of its keys is
// required.
Result<void> read(ron::Parser& p, ModSettings& out) {
  return ron::read_record(p, "ModSettings",
                          {ron::field("mods_dir", out.mods_dir), ron::field("mods", out.mods),
                           ron::field("cache_dir", out.cache_dir)},
                          ron::UnknownFields::skip);
}

Result<ModSettings> parse_mod_settings(std::string_view text) { return ron::parse<ModSettings>(text); }

// Blank pieces are dropped, while order and duplicates are kept: "a, ,b," is cut into "a", "", "b"
// and "", and gives a and b.
std::vector<std::string> split_mod_ids(std::string_view list) {
  std::vector<std::string> ids;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view piece = core::trim(list.substr(0, comma));
    if (!piece.empty()) ids.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

// A value with only commas and blanks gives an empty list, not nullopt, so active_mod_ids then
// turns to no mods instead of the settings' list.
std::optional<std::vector<std::string>> read_mods_env() {
  auto value = core::env_text("BRENVIK_MODS");
  if (!value) return std::nullopt;
  return split_mod_ids(*value);
}

Result<std::filesystem::path> default_mods_dir() {
  return BRENVIK_TRY(user_folder_or_temp(core::data_home())) / app_folder / "mods";
}

Result<std::filesystem::path> local_app_dir() {
  return BRENVIK_TRY(user_folder_or_temp(core::cache_home())) / app_folder;
}

Result<std::optional<SettingsText>> read_settings_source(const std::filesystem::path& path) {
  ReadResult first = read_utf8_file(path);
  if (first.outcome == ReadOutcome::text) return SettingsText{std::move(first.text), path};
  // A settings file that is there but unreadable stops here: falling back to the example would
  // hide the user's broken file.
  if (first.outcome == ReadOutcome::failed)
    return std::unexpected(std::move(first.error).context(fmt::format("reading {}", path.string())));
  // Any failure of the example is dropped: no settings at all.
  std::filesystem::path example = path;
  // Only the last component changes: config/settings.ron becomes config/settings.example.ron.
  example.replace_filename("settings.example.ron");
  ReadResult fallback = read_utf8_file(example);
  if (fallback.outcome != ReadOutcome::text) return std::nullopt;
  return SettingsText{std::move(fallback.text), std::move(example)};
}

Result<std::optional<std::string>> read_settings_file(const std::filesystem::path& path) {
  auto source = BRENVIK_TRY(read_settings_source(path));
  if (!source) return std::nullopt;
  return std::move(source->text);
}

// With neither file readable as described above, the defaults of ModSettings are a success, not an
// error.
Result<ModSettings> load_mod_settings(const std::filesystem::path& path) {
  auto source = BRENVIK_TRY(read_settings_source(path));
  if (!source) return ModSettings{};
  return core::context(parse_mod_settings(source->text), fmt::format("parsing {}", source->source.string()));
}

// The caller's path wins over BRENVIK_CONFIG_DIR; the last resort is relative, so it depends on
// the working directory.
std::filesystem::path settings_file_path(const std::optional<std::filesystem::path>& given) {
  if (given) return *given;
  // A path is bytes on this system: the value is taken as set, UTF-8 or not.
  if (const char* dir = std::getenv("BRENVIK_CONFIG_DIR")) return std::filesystem::path(dir) / "settings.ron";
  return std::filesystem::path("config") / "settings.ron";
}

// The first source present wins whole and lists are not merged: a given empty list means no mods,
// whatever the environment or settings say.
std::vector<std::string> active_mod_ids(const std::optional<std::vector<std::string>>& given,
                                        const ModSettings& settings) {
  if (given) return *given;
  if (auto env = read_mods_env()) return std::move(*env);
  return settings.mods;
}

}  // namespace brenvik::mods
