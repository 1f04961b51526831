#pragma once
// The cars that players left in the world: those a client parked (`ParkCar`) and the cars it
// handed back (`RequestCar`, also after `EnterCar` with a model). Each is a parked, kept car of
// the traffic of the bubble that holds it; the server keeps them in the order they were placed, so
// that a player's ninth car, or a bubble's sixty-fifth, removes the oldest one, as the traffic
// removes a car it no longer needs. When their player leaves they become the traffic's own cars,
// removed out of every player's sight like any other.

#include <cstddef>
#include <cstdint>

#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::multisim {
struct WorldStepOutcome;
}

namespace brenvik::net::server {

struct Server;

// A player's car is a kept car of the traffic: removed only beyond 600 m of every player and never
// counted in the traffic's population, so that it stays where he left it while he plays.
inline constexpr std::uint8_t player_car_kept = 1;
inline constexpr std::size_t cars_per_player = 8;
inline constexpr std::size_t player_cars_per_bubble = 64;

// One car a player left, in the bubble whose traffic holds it.
struct PlayerCarPlaced {
  std::uint32_t world_player = 0;
  std::uint32_t bubble = 0;
  game::CarId car;
  bool operator==(const PlayerCarPlaced&) const = default;
};

// Records the car the player just placed, then removes his oldest cars beyond `cars_per_player`
// and the bubble's oldest player cars beyond `player_cars_per_bubble`.
void keep_player_car(Server& server, PlayerCarPlaced placed);

// After the world step: a car handed to another bubble is followed there; one that is neither in
// its bubble's traffic nor waiting in its spawn queue (taken, or removed by the traffic) is
// forgotten.
void update_player_cars(Server& server, const multisim::WorldStepOutcome& step);

// The player's cars become the traffic's: parked ambient cars without reservations, which the
// traffic counts and removes out of sight like its own.
void hand_player_cars_to_traffic(Server& server, std::uint32_t world_player);

}  // namespace brenvik::net::server
