#pragma once
// What every command of the mods tool starts from: its arguments, the settings and the mods
// folder; and the two start-up services the commands share, the active mod set and the cache
// folder.

#include <filesystem>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/lib/settings.hpp"

namespace brenvik::mods::tool {

struct StartUp {
  std::vector<std::string> args;  // without the program's name; the first names the command
  ModSettings settings;
  std::filesystem::path mods_dir;
};

// The settings of `settings.ron` in BRENVIK_CONFIG_DIR (else `config`), with its example file as
// the fallback, and the mods folder they name.
Result<StartUp> read_start_up(std::vector<std::string> args);

// `mods_dir` of the settings with a leading "~" expanded, else the default mods folder.
Result<std::filesystem::path> mods_folder(const ModSettings& settings);
// The mods of BRENVIK_MODS (when set), else of the settings, resolved in the start-up's mods folder.
Result<ActiveMods> load_active_mods(const StartUp& start);
// BRENVIK_CACHE, else `cache_dir` of the settings with a leading "~" expanded, else the local
// application folder.
Result<std::filesystem::path> mods_cache_dir(const ModSettings& settings);

}  // namespace brenvik::mods::tool
