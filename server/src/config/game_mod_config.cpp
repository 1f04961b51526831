#include "brenvik/server/config/game_mod_config.hpp"

#include <cstdlib>

#include "brenvik/assets/disc/locate.hpp"
#include "brenvik/mods/lib/settings.hpp"
#include "brenvik/server/config/server_config.hpp"

namespace brenvik::server {
namespace {

core::Result<std::filesystem::path> mods_folder(const ServerConfig& config, const mods::ModSettings& settings) {
  if (config.game_mods) return *config.game_mods;
  if (settings.mods_dir) return assets::expand_home_dir(*settings.mods_dir);
  return mods::default_mods_dir();
}

core::Result<std::filesystem::path> cache_folder(const ServerConfig& config, const mods::ModSettings& settings) {
  if (config.cache) return *config.cache;
  // A path is bytes on this system: the value is taken as set, UTF-8 or not.
  if (const char* cache = std::getenv("BRENVIK_CACHE")) return std::filesystem::path(cache);
  if (settings.cache_dir) return assets::expand_home_dir(*settings.cache_dir);
  return mods::local_app_dir();
}

}  // namespace

core::Result<GameModConfig> load_game_mod_config(const ServerConfig& config) {
  // Read even when the command line answers everything, so that a broken file is never passed over.
  const mods::ModSettings settings = BRENVIK_TRY(mods::load_mod_settings(mods::settings_file_path(config.settings)));
  GameModConfig out;
  out.mods_dir = BRENVIK_TRY(mods_folder(config, settings));
  out.active_mods = mods::active_mod_ids(config.with_mods, settings);
  out.cache_dir = BRENVIK_TRY(cache_folder(config, settings));
  return out;
}

}  // namespace brenvik::server
