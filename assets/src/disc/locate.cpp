/*
 * Finds the configured disc image and, when there is none, words the reason. The BRENVIK_ISO
 * variable comes first, then iso_path from the nearest usable settings file, and a path is
 * returned only if something exists there. missing_disc_message repeats the lookup, so its order
 * must stay the same as in resolve_iso_path.
 */
#include "brenvik/assets/disc/locate.hpp"

#include <string>
#include <system_error>

#include "brenvik/core/files.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

std::optional<std::filesystem::path> existing(std::filesystem::path path) {
  if (core::metadata(path)) return path;
  return std::nullopt;
}

// The double-quoted value of the first line that begins (after white space) with iso_path.
std::optional<std::string> iso_path_value(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line commented out with // does not begin with iso_path and is passed over.
    if (!core::trim_start(line).starts_with("iso_path")) continue;
    const auto open = line.find('"');
    // The first matching line decides: without a quoted value the search ends, and later lines are
    // not tried.
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Everything around the quotes is ignored, so iso_path: Some("~/disc.iso"), gives ~/disc.iso.
    // Escapes are not decoded.
    return std::string(line.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

struct SettingsIsoPath {
  std::filesystem::path settings;  // the settings file that names it
  std::filesystem::path image;     // its iso_path, expanded
};

// The iso_path of the first readable config/settings.ron found from the working folder upwards;
// none when that file has no iso_path line (the files further up are not consulted).
std::optional<SettingsIsoPath> settings_iso_path() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  for (;;) {
    const std::filesystem::path settings = dir / "config" / "settings.ron";
    // Held to the limit of the mods' text files; a larger one counts as unreadable.
    auto bytes = core::read_file(settings, core::kMaxTextFileBytes);
    // A file that is missing, too large or not valid UTF-8 is passed over, and the search goes on
    // in the parent folder.
    if (bytes && core::is_valid_utf8(std::span<const std::uint8_t>(*bytes))) {
      const auto value = iso_path_value(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (!value) return std::nullopt;
      return SettingsIsoPath{settings, expand_home_dir(*value)};
    }
    // The parent of the root is the root itself, so without this test the loop would never end.
    if (!dir.has_relative_path()) return std::nullopt;  // the root: no parent left
    dir = dir.parent_path();
  }
}

}  // namespace

std::optional<std::filesystem::path> resolve_iso_path() {
  const core::EnvValue env = core::env_value("BRENVIK_ISO");
  // A variable that names a missing file gives none and does not fall back to the settings. Its
  // text is used as it stands, without the expansion of ~ that iso_path gets.
  if (env.kind == core::EnvValue::Kind::text) return existing(env.text);
  const auto configured = settings_iso_path();
  if (!configured) return std::nullopt;
  return existing(configured->image);
}

std::string missing_disc_message() {
  const core::EnvValue env = core::env_value("BRENVIK_ISO");
  if (env.kind == core::EnvValue::Kind::text) {
    if (!existing(env.text)) return fmt::format("the disc image named by BRENVIK_ISO is missing: {}", env.text);
  } else if (const auto configured = settings_iso_path(); configured && !existing(configured->image)) {
    return fmt::format("the disc image named by iso_path in {} is missing: {}", configured->settings.string(),
                       configured->image.string());
  }
  // Also the answer when the configured image does exist, so this is meant to be called after
  // resolve_iso_path has returned none.
  return "no disc configured (BRENVIK_ISO or iso_path)";
}

// Expands a leading ~ to the home folder and places other relative paths under the program's
// folder, not the working folder. With the program in /opt/app, "./disc/a.iso" becomes
// /opt/app/disc/a.iso. Absolute paths stay as they are, and so do relative ones when the program's
// folder is unknown.
std::filesystem::path expand_home_dir(std::string_view text) {
  auto home = core::env_text("HOME");
  if (!home) home = core::env_text("USERPROFILE");
  // Text with a scheme is not a file path, and joining it to a folder would spoil it.
  if (text.find("://") != std::string_view::npos) return std::filesystem::path(text);
  if (home) {
    if (text == "~") return *home;
    if (text.starts_with("~/") || text.starts_with("~\\")) return std::filesystem::path(*home) / text.substr(2);
  }
  const std::filesystem::path path(text);
  if (const auto base = program_dir(); base && !path.is_absolute()) {
    auto it = path.begin();
    // Skipping the leading dot keeps "/./" out of the joined path.
    if (it != path.end() && *it == ".") ++it;
    std::filesystem::path out = *base;
    for (; it != path.end(); ++it) out /= *it;
    return out;
  }
  return path;
}

std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  // This link exists on Linux; where it cannot be read, the folder is reported as unknown.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  auto dir = exe.parent_path();
  // A program in a folder named deps counts as living one level up: /x/build/deps/app gives
  // /x/build.
  if (dir.filename() == "deps") {
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
  return dir;
}

}  // namespace brenvik::assets
