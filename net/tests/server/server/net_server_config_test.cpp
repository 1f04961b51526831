// The network server's settings: their defaults and the values the configuration replaces.
#include <gtest/gtest.h>

#include "brenvik/net/server/server/net_server_config.hpp"

namespace brenvik::net::server {
namespace {

// Builds one configuration from nothing and one from five settings, and checks that the settings
// replace their own fields while the fields they do not cover come out the same in both.
TEST(NetworkDefaults, ServerConfigDefaultsAndConfiguredValues) {
  const NetServerConfig defaults = net_server_config_default();
  EXPECT_EQ(defaults.name, "The Brenvik");
  EXPECT_EQ(defaults.max_players, 64u);
  EXPECT_EQ(defaults.default_cast, "cast/mark.bnt");
  EXPECT_TRUE(defaults.world_mods.empty());
  EXPECT_EQ(defaults.max_player_speed, 120.0f);
  EXPECT_FALSE(defaults.client_entities);
  EXPECT_EQ(defaults.player_map, protocol::PlayerMapMode::off);

  // Each of the five values differs from its default above (64 players become 5, off becomes all),
  // so a setting that was not carried over would fail its check.
  const NetServerConfig configured =
      net_server_config({"Night shift", {"streets@1.2.0"}, 5, true, protocol::PlayerMapMode::all});
  EXPECT_EQ(configured.name, "Night shift");
  EXPECT_EQ(configured.world_mods, std::vector<std::string>{"streets@1.2.0"});
  EXPECT_EQ(configured.max_players, 5u);
  EXPECT_TRUE(configured.client_entities);
  EXPECT_EQ(configured.player_map, protocol::PlayerMapMode::all);
  EXPECT_EQ(configured.default_cast, "cast/mark.bnt");
  EXPECT_EQ(configured.max_player_speed, 120.0f);
  // The shared world's own defaults, unless the program sets them.
  EXPECT_EQ(defaults.world_options.bubble_radius, multisim::WorldOptions{}.bubble_radius);
  // Compared with a fresh WorldOptions and not with a number, so this holds when that default
  // changes.
  EXPECT_EQ(configured.world_options.traffic_count, multisim::WorldOptions{}.traffic_count);
}

}  // namespace
}  // namespace brenvik::net::server
