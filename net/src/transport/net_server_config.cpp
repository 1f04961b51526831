/*
 * Supplies the default server settings and lays configured values over them.
 */
#include "brenvik/net/transport/net_server_config.hpp"

namespace brenvik::net::transport {

NetServerConfig net_server_config_default() {
  NetServerConfig config;
  config.name = "The Brenvik";
  config.default_cast = "cast/mark.bnt";
  config.max_players = 64;
  config.max_player_speed = 120.0f;
  config.client_entities = false;
  config.player_map = protocol::PlayerMapMode{0};
  return config;
}

NetServerConfig net_server_config(ConfiguredNetValues values) {
  // Fields that the configured values do not replace keep their defaults: default_cast stays
  // cast/mark.bnt and max_player_speed stays 120.
  NetServerConfig config = net_server_config_default();
  config.name = std::move(values.name);
  config.world_mods = std::move(values.world_mods);
  config.max_players = values.max_players;
  config.client_entities = values.client_entities;
  config.player_map = values.player_map;
  return config;
}

}  // namespace brenvik::net::transport
