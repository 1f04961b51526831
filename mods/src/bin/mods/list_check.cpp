// `list` and `check`: the mod configuration without the disc.
#include <algorithm>

#include <fmt/format.h>

#include "brenvik/mods/bin/mods/reports.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"
#include "brenvik/mods/lib/installed_mods.hpp"

namespace brenvik::mods::tool {
namespace {

void print_header(const StartUp& start, std::FILE* out) {
  fmt::print(out, "mods directory: {} (mod API {})\n", shown_path(start.mods_dir), mod_api_version);
}

// "active #n", "disabled: why" or "not enabled".
std::string state_text(const InstalledMod& mod, const ActiveMods& mods) {
  // An active mod is matched by folder and numbered from 1 in load order, so the entry at index 0
  // shows as "active #1".
  for (std::size_t i = 0; i < mods.active.size(); ++i)
    if (mods.active[i].folder == mod.path) return fmt::format("active #{}", i + 1);
  // A disabled mod is known by its id alone, which is compared with the installed folder's name.
  for (const DisabledMod& disabled : mods.disabled)
    if (disabled.id == mod.name) return "disabled: " + shown(mod_error_text(disabled.reason));
  return "not enabled";
}

}  // namespace

Result<int> list_command(const StartUp& start, std::FILE* out) {
  // Resolving comes before the first print, so if it fails the command ends with the error and no
  // header.
  const ActiveMods mods = BRENVIK_TRY(load_active_mods(start));
  print_header(start, out);
  const std::vector<InstalledMod> installed = BRENVIK_TRY(list_installed_mods(start.mods_dir));
  if (installed.empty()) fmt::print(out, "  no mods installed\n");
  for (const InstalledMod& mod : installed) {
    const std::string state = state_text(mod, mods);
    // The manifest holds either the text of its read error or the parsed record. A mod with a
    // broken mod.ron is still listed, with its state, so the user sees which folder is at fault.
    if (const auto* error = std::get_if<std::string>(&mod.manifest)) {
      fmt::print(out, "  {}  invalid mod.ron: {}  [{}]\n", shown(mod.name), shown(*error), state);
    } else {
      const Manifest& manifest = std::get<Manifest>(mod.manifest);
      fmt::print(out, "  {} {}  {}  [{}]\n", shown(mod.name), shown(manifest.version.to_string()),
                 shown(manifest.name), state);
    }
  }
  // The loop above walks installed mods, so an enabled id with no installed entry would go
  // unmentioned. Those are printed here with their reason; the rest have already shown theirs as
  // state.
  for (const DisabledMod& disabled : mods.disabled) {
    const bool is_installed =
        std::ranges::any_of(installed, [&](const InstalledMod& mod) { return mod.name == disabled.id; });
    if (!is_installed)
      fmt::print(out, "  {}  [disabled: {}]\n", shown(disabled.id), shown(mod_error_text(disabled.reason)));
  }
  return 0;
}

// Prints the active mods in order and then the disabled ones. Unlike `list`, which ends with 0
// even when mods are disabled, the result tells a script whether every enabled mod resolved.
Result<int> check_command(const StartUp& start, std::FILE* out) {
  const ActiveMods mods = BRENVIK_TRY(load_active_mods(start));
  print_header(start, out);
  for (std::size_t i = 0; i < mods.active.size(); ++i) {
    const Manifest& manifest = mods.active[i].manifest;
    fmt::print(out, "  {:>2}. {} {}  {}\n", i + 1, shown(manifest.id), shown(manifest.version.to_string()),
               shown(manifest.name));
  }
  for (const DisabledMod& disabled : mods.disabled)
    fmt::print(out, "  --  {}: {}\n", shown(disabled.id), shown(mod_error_text(disabled.reason)));
  if (mods.active.empty() && mods.disabled.empty()) fmt::print(out, "  no mods active (vanilla)\n");
  // One disabled mod is enough for status 1; a setup with no mods at all gives 0.
  return mods.disabled.empty() ? 0 : 1;
}

}  // namespace brenvik::mods::tool
