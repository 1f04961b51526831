/*
 * Acts on players named by player id and reports on them. The changing calls resolve the id to a
 * client with find_player, then alter the ClientRecord or send that client a message; an unknown
 * id is ignored, except that give_weapon returns an error text. The reading calls leave the server
 * as it is and join the client record with his reported state for the weapon and with his world
 * motion for the place, both found through world_player.
 */
#include "brenvik/net/server/server/server_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/combat/weapon/weapon_def.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/server/client_messages.hpp"
#include "brenvik/net/server/server/mod_sends.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/world_motion.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/server/world_motion.hpp"

namespace brenvik::net::server {
namespace {

// Searches in client id order and lets the first match answer. client_id is written only on a
// match, so callers test the returned pointer before using it.
const ClientRecord* find_player(const Server& server, std::uint32_t player_id, std::uint64_t* client_id = nullptr) {
  for (const auto& [id, client] : server.clients) {
    if (client.player_id != player_id) continue;
    if (client_id) *client_id = id;
    return &client;
  }
  return nullptr;
}

// Handles ASCII letters alone, whatever the locale; bytes of multi-byte characters pass unchanged.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

void kick_player(Server& server, std::uint32_t player_id, std::string_view reason) {
  // The server's own line: a kick is no mod's flood, so it is not held to the channel's room.
  std::uint64_t client_id = 0;
  const ClientRecord* found = find_player(server, player_id, &client_id);
  if (!found) return;
  send_message_to_client(
      server, client_id,
      protocol::server_msg::Chat{std::nullopt, clean_text(fmt::format("Kicked: {}", reason), mod_chat_characters)});
  server_log().info("net: player {} kicked: {}", player_id, core::quote(reason));
  // The tick drops his input from now and disconnects him 30 ticks later, once the line is out.
  ClientRecord& client = server.clients.at(client_id);
  // A second kick does not move the time, so it cannot put off the disconnect.
  if (!client.refused_at) client.refused_at = server.tick;
}

void set_player_health(Server& server, std::uint32_t player_id, float health) {
  std::uint64_t client_id = 0;
  const ClientRecord* found = find_player(server, player_id, &client_id);
  // Clamp would let NaN through, so it is turned away here. A dead player is left alone: setting
  // health is no way to revive him.
  if (!found || !std::isfinite(health) || found->dead) return;
  const float wanted = std::clamp(health, 0.0f, 100.0f);
  // A loss goes through damage_player, so that reaching 0 leads to the usual death with its event
  // and broadcast. From 80 to a wanted 30 it is a hit of 50 with no attacker.
  if (wanted < found->health) {
    damage_player(server, found->world_player, found->health - wanted, std::nullopt);
    return;
  }
  server.clients.at(client_id).health = wanted;
  send_message_to_client(server, client_id, protocol::server_msg::Health{wanted, std::nullopt});
}

// No weapon given is a valid request and sends an empty gift. The weapon name is checked before
// the player, so when both are unknown the error names the weapon. An empty result means success.
ActionError give_weapon(Server& server, std::uint32_t player_id, std::optional<WeaponGiven> weapon) {
  std::optional<protocol::WeaponGift> gift;
  if (weapon) {
    const auto index = game::weapon_by_name(weapon->name);
    if (!index) return fmt::format("no weapon {}", weapon->name);
    // The client gets the registry's spelling of the name, not the caller's, and ammo is cut to
    // ammo_limit.
    gift = protocol::WeaponGift{std::string(game::weapon_name(*index)), std::min(weapon->ammo, ammo_limit)};
  }
  std::uint64_t client_id = 0;
  if (!find_player(server, player_id, &client_id)) return fmt::format("no player {}", player_id);
  send_message_to_client(server, client_id, protocol::server_msg::GiveWeapon{std::move(gift)});
  return std::nullopt;
}

namespace {

std::optional<std::string> weapon_of(const Server& server, const ClientRecord& client) {
  const auto state = server.player_states.find(client.world_player);
  // Weapon 0 on the wire means none in hand. A missing state and an id the registry does not know
  // end the same way.
  if (state == server.player_states.end() || state->second.status.weapon == 0) return std::nullopt;
  const auto index = game::weapon_by_wire_id(state->second.status.weapon);
  if (!index) return std::nullopt;
  return std::string(game::weapon_name(*index));
}

}  // namespace

std::optional<std::string> player_weapon(const Server& server, std::uint32_t player_id) {
  const ClientRecord* client = find_player(server, player_id);
  if (!client) return std::nullopt;
  return weapon_of(server, *client);
}

std::map<std::uint32_t, std::string> player_weapons(const Server& server) {
  std::map<std::uint32_t, std::string> weapons;
  std::set<std::uint32_t> seen;  // the first client of a player id answers for it, as in find_player
  for (const auto& [id, client] : server.clients) {
    // The set is needed beside the map because an unarmed first client leaves no entry in weapons,
    // and a later one must not fill in for him.
    if (!seen.insert(client.player_id).second) continue;
    if (auto weapon = weapon_of(server, client)) weapons.emplace(client.player_id, std::move(*weapon));
  }
  return weapons;
}

// A walk that can be resumed: it starts from the caller's iterator and leaves it just past the
// client it returned. Clients without a name or a world record are passed over. The client at the
// iterator must not be erased between calls.
std::optional<PlayerInfo> next_player_info(const Server& server,
                                           std::map<std::uint64_t, ClientRecord>::const_iterator& at) {
  for (; at != server.clients.end(); ++at) {
    const ClientRecord& client = at->second;
    if (!client.name) continue;
    const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, client.world_player));
    if (!record) continue;
    std::optional<std::string> vehicle;
    // ride holds the driver's world player, so a passenger is shown with the driver's car. The
    // first client with that world player decides, even if he has no car.
    if (client.ride) {
      for (const auto& [id, driver] : server.clients) {
        if (driver.world_player != *client.ride) continue;
        if (driver.stored_car) vehicle = lowered(driver.stored_car->model);
        break;
      }
    } else if (client.stored_car) {
      vehicle = lowered(client.stored_car->model);
    }
    PlayerInfo info{*client.name,       std::move(vehicle), client.player_id, record->position.x,
                    record->position.y, record->position.z, client.health,    record->driving};
    // The return skips the loop's own increment; without this the next call would give the same
    // client again and players_info would not end.
    ++at;
    return info;
  }
  return std::nullopt;
}

std::vector<PlayerInfo> players_info(const Server& server) {
  std::vector<PlayerInfo> out;
  auto at = server.clients.cbegin();
  while (auto info = next_player_info(server, at)) out.push_back(std::move(*info));
  // The walk runs in client id order, which need not follow the player ids.
  std::sort(out.begin(), out.end(), [](const PlayerInfo& a, const PlayerInfo& b) { return a.player_id < b.player_id; });
  return out;
}

}  // namespace brenvik::net::server
