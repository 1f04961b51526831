#pragma once
// The network server's settings for its lifetime, with their defaults, and the values of the
// server's configuration that replace some of them at start-up.

#include <cstdint>
#include <string>
#include <vector>

#include "brenvik/multisim/world.hpp"
#include "brenvik/net/protocol/server_message.hpp"

namespace brenvik::net::server {

struct NetServerConfig {
  std::string name;                      // sent to joining players, signed into the mod offer
  std::string default_cast;              // the cast file of a player without a skin of his own
  std::vector<std::string> world_mods;   // "id@version", in load order
  std::uint64_t max_players = 0;         // also the UDP transport's client limit
  multisim::WorldOptions world_options;  // the shared world is built with them
  float max_player_speed = 0;            // metres per second, for the move check
  bool client_entities = false;          // players may place entities
  protocol::PlayerMapMode player_map{};
};

// "The Brenvik", "cast/mark.bnt", no world mods, 64 players, the world's default options,
// 120 m/s, no client entities, player map off.
NetServerConfig net_server_config_default();

// What the server's configuration decides of the network server.
struct ConfiguredNetValues {
  std::string name;
  std::vector<std::string> world_mods;
  std::uint64_t max_players = 0;
  bool client_entities = false;
  protocol::PlayerMapMode player_map{};
};
// The defaults with the configured values in place; the cast file, the world options and the
// speed limit keep their defaults.
NetServerConfig net_server_config(ConfiguredNetValues values);

}  // namespace brenvik::net::server
