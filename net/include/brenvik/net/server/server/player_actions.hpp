#pragma once
// What the server does to one player on its own account or a server mod's.

#include <cstdint>

#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// Restrains or releases the player; a change is logged ("net: player {} restrained" or
// "released") and sent to his client. Nothing for an unknown player or an unchanged wish.
void restrain_player(Server& server, std::uint32_t player_id, bool restrained);

}  // namespace brenvik::net::server
