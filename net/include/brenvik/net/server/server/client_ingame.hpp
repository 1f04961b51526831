#pragma once
// The server's handling of the in-game messages of a joined client: taking, placing, parking and
// handing back cars, car controls, hits, bumps, taking the wheel of a world car, being run over,
// riding along, interactions, client entities, pick-ups and throws. Every claim is checked
// against what the server knows (its distance to the player's world position, the tick, the
// player's windows, what the message names); a refused message changes nothing (except where a
// handler says so) and is silent towards the client unless it names an answer.

#include <cstdint>
#include <string_view>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::multisim {
struct Bubble;
}

namespace brenvik::net::server {

// Reaches and limits of the in-game messages.
inline constexpr float car_reach = 10.0f;        // EnterCar, SitInCar: strictly less
inline constexpr float named_car_radius = 6.0f;  // a car of a named model, horizontally
inline constexpr float jack_speed = 4.0f;        // a car above this speed cannot be taken
inline constexpr float new_car_half_length = 2.3f;
inline constexpr float new_car_half_width = 0.95f;
inline constexpr float placed_car_reach = 30.0f;    // RequestCar, ParkCar poses: strictly less
inline constexpr std::size_t car_model_bytes = 32;  // ParkCar, EnterCar model names
inline constexpr float car_input_reach = 60.0f;     // strictly less
inline constexpr std::uint32_t hit_ticks_ahead = 2, hit_ticks_behind = 60;
inline constexpr float hit_range = 150.0f, hit_tolerance = 3.0f;
inline constexpr std::uint32_t hits_per_window = 20;
inline constexpr float hit_amount_limit = 150.0f;
inline constexpr float hit_health_scale = 16.666666f;
// A hit lies within the attacker's weapon: its range (a melee weapon's reach), plus this margin
// for the bodies between the attacker's place and the point struck; at most its damage; and at
// most one a fire interval, one more early. Without a weapon the player strikes with his fists.
inline constexpr float weapon_reach_margin = 2.0f;
inline constexpr float hit_credit_most = 2.0f;
inline constexpr float unarmed_reach = 1.2f, unarmed_interval = 0.4f, unarmed_damage = 2.0f;
inline constexpr float bump_reach = 10.0f, bump_offset_limit = 6.0f, bump_impulse_limit = 60000.0f;
inline constexpr float bump_offence_speed = 1.0f;
inline constexpr float run_over_reach = 8.0f;
inline constexpr std::uint32_t run_over_look_back = 6;
inline constexpr float ride_reach = 6.0f;
inline constexpr float interact_margin = 3.0f;
inline constexpr float pickup_reach = 4.0f, throw_reach = 4.0f;
inline constexpr float throw_speed_limit = 60.0f;
inline constexpr std::uint32_t throws_per_window = 4;
// ParkCar, RequestCar and EnterCar with a model together.
inline constexpr std::uint32_t car_requests_per_window = 4;
// Offences that the handlers report to the player's police.
inline constexpr std::uint8_t offence_police_car_struck = 8;
inline constexpr std::uint8_t offence_car_taken = 9;

// True for the in-game variants, which `handle_ingame_message` takes.
bool is_ingame_message(const protocol::ClientMessage& message);

// Handles one in-game message of the joined client `client_id` (its windows included).
void handle_ingame_message(Server& server, std::uint64_t client_id, protocol::ClientMessage& message);

// A car of one of the bubble's players' police units (not a gang's).
bool is_police_car(const multisim::Bubble& bubble, std::uint32_t car);

// "net: player {}: hit on {} refused: {}" at debug.
void log_hit_refused(std::uint32_t player_id, std::uint32_t target, std::string_view reason);

// What the weapon a player's last accepted state carries lets his hits do.
struct WeaponReach {
  float reach = 0;     // metres
  float interval = 0;  // seconds between hits; 0: no interval
  float damage = 0;    // the most a hit may claim
};
WeaponReach weapon_reach(const ClientRecord& client);

// The car table has the model and its `avail` is "YES" (without case): a player may drive it.
bool player_may_drive(const Server& server, std::string_view model);

// The model name in ASCII lower case when it is 1 to 32 bytes of a-z, 0-9, '_' and '-' once
// lowered; none otherwise.
std::optional<std::string> car_model_name(std::string_view model);

}  // namespace brenvik::net::server
