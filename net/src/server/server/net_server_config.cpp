/*
 * Builds the server's settings, either the plain defaults or the defaults overlaid with configured
 * values.
 */
#include "brenvik/net/server/server/net_server_config.hpp"

namespace brenvik::net::server {

NetServerConfig net_server_config_default() {
  NetServerConfig config;
  config.name = "The Brenvik";
  config.default_cast = "cast/mark.bnt";
  config.max_players = 64;
  config.world_options = multisim::WorldOptions{};
  config.max_player_speed = 120.0f;
  config.client_entities = false;
  config.player_map = protocol::PlayerMapMode::off;
  return config;
}

// Starts from the defaults, so what the configured values don't carry (the default cast, world
// options and top player speed) keeps its default.
NetServerConfig net_server_config(ConfiguredNetValues values) {
  NetServerConfig config = net_server_config_default();
  config.name = std::move(values.name);
  config.world_mods = std::move(values.world_mods);
  config.max_players = values.max_players;
  config.client_entities = values.client_entities;
  config.player_map = values.player_map;
  return config;
}

}  // namespace brenvik::net::server
