#pragma once
// What the server does to one player on its own account or a server mod's.

#include <cstdint>

#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// Restrains or releases the player; a change is logged ("net: player {} restrained" or
// "released") and sent to his client. Nothing for an unknown player or an unchanged wish.
void restrain_player(Server& server, std::uint32_t player_id, bool restrained);

// The car of that wire id, parked for a player (held idle, an ambient car), drives on as traffic
// once no player sits in it.
void return_car_to_traffic(Server& server, std::uint32_t car_id);

}  // namespace brenvik::net::server
