/*
 * Supplies the configuration values that the command line may leave open: the bind address, the
 * server mods folder and the path of the server key, the last two looked up in the environment.
 */
#include "brenvik/server/config/server_config.hpp"

#include "brenvik/core/platform.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::server {

// With neither variable set the base stays empty and the result is relative to the working
// directory.
std::filesystem::path server_mods_root_default() {
  std::filesystem::path base;
  if (const auto data = core::env_text("XDG_DATA_HOME"))
    base = *data;
  else if (const auto home = core::env_text("HOME"))
    base = std::filesystem::path(*home) / ".local/share";
  return base / "brenvik-ostrave/server-mods";
}

ServerConfig server_config_default() {
  ServerConfig config;
  // The text is a constant in valid form, so the result is used without a check.
  config.bind = *parse_socket_address("0.0.0.0:7777");
  config.server_mods_dir = server_mods_root_default();
  return config;
}

std::optional<PlayerMapMode> parse_player_map_mode(std::string_view text) {
  if (core::equals_ignoring_ascii_case(text, "off")) return PlayerMapMode::off;
  if (core::equals_ignoring_ascii_case(text, "near")) return PlayerMapMode::near;
  if (core::equals_ignoring_ascii_case(text, "all")) return PlayerMapMode::all;
  return std::nullopt;
}

// Takes --key first, then the user's data folder, then a temporary folder. Only a failure of that
// last step is an error; a missing data folder just moves on to the next choice. This only names
// the path and does not touch the file.
core::Result<std::filesystem::path> server_key_path(const ServerConfig& config) {
  if (config.key) return *config.key;
  if (auto data = core::data_home()) return *data / "brenvik-ostrave" / "server.key";
  const auto temp = BRENVIK_TRY_CTX(core::user_temp_dir(), "finding a folder for the server key");
  return temp / "brenvik-ostrave" / "server.key";
}

}  // namespace brenvik::server
