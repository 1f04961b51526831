#pragma once
// What the server does to one player on its own account or a server mod's.

#include <cstdint>
#include <expected>

#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// Restrains or releases the player; a change is logged ("net: player {} restrained" or
// "released") and sent to his client. Nothing for an unknown player or an unchanged wish.
void restrain_player(Server& server, std::uint32_t player_id, bool restrained);

// The car of that wire id, parked for a player (held idle, an ambient car), drives on as traffic
// once no player sits in it.
void return_car_to_traffic(Server& server, std::uint32_t car_id);

}  // namespace brenvik::net::server

#include <optional>
#include <string>
#include <string_view>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/net/protocol/pose.hpp"
#include "brenvik/net/server/vehicles/player_cars.hpp"

namespace brenvik::assets {
struct CarRow;
}

namespace brenvik::net::server {

// The server's own look-up of a server mod's error text: none is success.
using ActionError = std::optional<std::string>;

// A cast file "cast/{stem}.bnt" (stem 1 to 55 of a-z, 0-9, '_', '-' once lowered) that the disc or
// a mod holds becomes the player's skin and his character's model (none: the default cast);
// a change is sent to his client. "no cast file {}", "no player {}".
ActionError set_player_skin(Server& server, std::uint32_t player_id, std::optional<std::string> skin);

// Sends the player a Teleport to the position in centimetres and takes his next state without the
// move check. A position that is not finite changes nothing.
void teleport_player(Server& server, std::uint32_t player_id, const game::Vec3& position);

// The sky, when `validate_sky` takes it and it differs from the current one, is kept, logged
// ("net: sky {}") and broadcast; else its error text.
ActionError set_sky(Server& server, const protocol::Sky& sky);

// The car table's row of the model (its file name, without case), or none.
const assets::CarRow* car_table_row(const Server& server, std::string_view model);

// Where park_car would place the car: the model's name and the nearest player within the bubble
// radius (by ascending world player id, a tie to the lower), or "no car model {}", "not a place",
// "no player within {} m".
struct ParkSpot {
  std::string model;
  std::uint32_t world_player = 0;
};
std::expected<ParkSpot, std::string> park_spot(const Server& server, std::string_view model,
                                               const game::Vec3& position, float yaw);

// A parked car of a car-table model at a world position, facing `yaw`, in the bubble of the
// nearest player within the bubble radius, written to `placed` when given: park_spot's refusals
// and "no traffic there yet".
ActionError park_car(Server& server, std::string_view model, const game::Vec3& position, float yaw,
                     PlayerCarPlaced* placed = nullptr);

// park_car at a spot park_spot found for the same model, position and yaw.
ActionError park_car_at(Server& server, ParkSpot spot, const game::Vec3& position, float yaw,
                        PlayerCarPlaced* placed = nullptr);

// Spawns a parked car (held idle, mode 4) of the model in the bubble that holds the world player,
// at a world position and rotation, with the owner value; its controls wait for its wire id.
// None when nothing was placed: no bubble, no traffic, or a name the traffic refuses.
std::optional<PlayerCarPlaced> place_car(Server& server, std::uint32_t world_player, std::string model,
                                         std::uint32_t owner, const game::Vec3& position,
                                         const game::Quat& rotation,
                                         std::optional<protocol::PackedCarControlState> controls, std::uint8_t kept);

}  // namespace brenvik::net::server
