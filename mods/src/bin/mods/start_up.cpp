/*
 * Finds the settings, folders and active mods that the commands work from. read_start_up must run
 * first: the mods folder depends on the settings, and the other functions take what it loaded.
 */
#include "brenvik/mods/bin/mods/start_up.hpp"

#include <cstdlib>

#include "brenvik/assets/disc/locate.hpp"

namespace brenvik::mods::tool {

Result<StartUp> read_start_up(std::vector<std::string> args) {
  StartUp start{std::move(args), {}, {}};
  start.settings = BRENVIK_TRY(load_mod_settings(settings_file_path(std::nullopt)));
  start.mods_dir = BRENVIK_TRY(mods_folder(start.settings));
  return start;
}

// A folder set in the settings wins, with its home prefix expanded; otherwise the default is used.
Result<std::filesystem::path> mods_folder(const ModSettings& settings) {
  if (settings.mods_dir) return assets::expand_home_dir(*settings.mods_dir);
  return default_mods_dir();
}

Result<ActiveMods> load_active_mods(const StartUp& start) {
  const std::vector<std::string> ids = active_mod_ids(std::nullopt, start.settings);
  return resolve_active_mods(start.mods_dir, ids);
}

// The environment variable wins over the settings, and the local app folder is the last choice.
Result<std::filesystem::path> mods_cache_dir(const ModSettings& settings) {
  // Taken as a path, bytes and all.
  if (const char* cache = std::getenv("BRENVIK_CACHE")) return std::filesystem::path(cache);
  if (settings.cache_dir) return assets::expand_home_dir(*settings.cache_dir);
  return local_app_dir();
}

}  // namespace brenvik::mods::tool
