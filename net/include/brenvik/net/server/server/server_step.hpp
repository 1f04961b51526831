#pragma once
// One fixed world step of 1/30 s: the players moved from their states, their status published
// into the shared world, the world stepped, its police notices turned into messages, deaths,
// respawns and the player map, the three phases timed. Also the world's construction and the
// damage of a player.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/net/server/models/model_motion.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// Seconds a dead player waits for his respawn; notices and lines reach players within this many
// metres.
inline constexpr float respawn_seconds = 5.0f;
inline constexpr float hearing_metres = 60.0f;
// The player map goes out every this many ticks when the session shows all players.
inline constexpr std::uint32_t player_map_ticks = 15;
// The most body marks along one car.
inline constexpr std::size_t max_car_marks = 64;
// A police hit's damage in the world's units times this is the server's health (0 to 100).
inline constexpr float police_damage_scale = 16.666666f;

void server_step(Server& server);

// The bodies of the players with a world record that the registry's pass puts into the world: one
// of size -0.25 on foot, a row along the server's car (half its width each, an offset per width)
// while driving it.
std::vector<BodyMark> player_body_marks(const Server& server);

// Lowers the player's health by `amount`; at 0 he dies (the attacker's offence, the event, the
// broadcast). Nothing for a player without a client or one already dead.
void damage_player(Server& server, std::uint32_t world_player, float amount, std::optional<std::uint32_t> attacker);

// The shared world built from the disc with the configuration's world options, and the server's
// empty tables around it.
core::Result<Server> new_server_world(assets::AssetFs assets, NetServerConfig config);

// Centimetres of a metre value: × 100, rounded half away from zero, saturated (NaN gives 0).
std::int32_t to_centimetres(float metres);

}  // namespace brenvik::net::server
