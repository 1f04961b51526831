#pragma once
// The operations on players that the server mods call through their host: kick, health, weapons
// and the players and weapon queries. Players are named by their player id; an unknown one changes
// nothing (or gives the error text the operation names).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// One player of the players query: `vehicle` is the lowered model of the car he drives, or of the
// car of the player he rides along with.
struct PlayerInfo {
  std::string name;
  std::optional<std::string> vehicle;
  std::uint32_t player_id = 0;
  float x = 0, y = 0, z = 0;  // world metres
  float health = 0;
  bool driving = false;
  bool operator==(const PlayerInfo&) const = default;
};

// A weapon for give_weapon: its name (or alias) and rounds, at most 9999 sent.
struct WeaponGiven {
  std::string name;
  std::uint32_t ammo = 0;
};
inline constexpr std::uint32_t ammo_limit = 9999;

// Sends "Kicked: {reason}" to the player and drops him 30 ticks later, so that the line arrives
// first; logged "net: player {} kicked: {}" with the reason quoted.
void kick_player(Server& server, std::uint32_t player_id, std::string_view reason);

// Health clamped to 0 to 100; less than now is damage (and may kill), more or equal is set and
// sent. Nothing for a health that is not finite or a dead player.
void set_player_health(Server& server, std::uint32_t player_id, float health);

// GiveWeapon with the weapon's registered name and the rounds (none: his weapons are taken);
// "no weapon {}" (checked first), "no player {}".
ActionError give_weapon(Server& server, std::uint32_t player_id, std::optional<WeaponGiven> weapon);

// The registered name of the weapon that the player's last state reported; none for none.
std::optional<std::string> player_weapon(const Server& server, std::uint32_t player_id);
// player_weapon of every player that has one, by player id, from one walk of the clients.
std::map<std::uint32_t, std::string> player_weapons(const Server& server);

// The next joined client from `at` that has a world record, as a PlayerInfo; `at` is left past it.
std::optional<PlayerInfo> next_player_info(const Server& server,
                                           std::map<std::uint64_t, ClientRecord>::const_iterator& at);

// Every joined client with a world record, ascending by player id.
std::vector<PlayerInfo> players_info(const Server& server);

}  // namespace brenvik::net::server
