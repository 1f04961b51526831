#pragma once
// Where the game mods and the cache are and which game mods are active, decided at start-up from
// the command line, then the environment, then the settings file.

#include <filesystem>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::server {

struct ServerConfig;

struct GameModConfig {
  std::filesystem::path mods_dir;
  std::vector<std::string> active_mods;  // load order; may be empty
  std::filesystem::path cache_dir;
  bool operator==(const GameModConfig&) const = default;
};

// The settings are `--settings`, else `settings.ron` in BRENVIK_CONFIG_DIR (as set; empty is the
// working folder), else `config/settings.ron`, read always, with `settings.example.ron` beside it
// when the file is missing and empty settings when neither can be read.
//   mods folder: `--game-mods` as typed; else the settings' folder with the home folder and the
//     program's folder expanded; else the default mods folder.
//   active mods: `--with` or `--vanilla`; else BRENVIK_MODS when set, even empty; else the settings'.
//   cache folder: `--cache` as typed; else BRENVIK_CACHE as set; else the settings' folder,
//     expanded; else the local application folder.
// Fails with the settings' "reading {}" or "parsing {}" error.
core::Result<GameModConfig> load_game_mod_config(const ServerConfig& config);

}  // namespace brenvik::server
