/*
 * Keeps a list of the cars placed for players, so that their number stays bounded per player and
 * per bubble. The list runs from oldest to newest and refers to cars by bubble and car id, so it
 * has to follow cars that change bubble and drop those that have gone.
 */
#include "brenvik/net/server/vehicles/player_cars.hpp"

#include <algorithm>

#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "vehicle_lookup.hpp"

namespace brenvik::net::server {
namespace {

namespace traffic = game::traffic;

bool still_there(multisim::MultisimWorld& world, const PlayerCarPlaced& placed) {
  const traffic::TrafficState* state = bubble_traffic(world, placed.bubble);
  if (!state) return false;
  if (traffic::find_car(*state, placed.car)) return true;
  // A car still waiting in the spawn queue counts as there, or its record would be lost before it
  // appears.
  return std::any_of(state->spawn_queue.begin(), state->spawn_queue.end(),
                     [&](const traffic::CarSpawnRequest& request) { return request.car == placed.car; });
}

void forget_gone_cars(Server& server) {
  std::erase_if(server.player_cars, [&](const PlayerCarPlaced& placed) { return !still_there(server.world, placed); });
}

// Removes the oldest recorded car that `matches` while more than `most` match.
template <typename Match>
void remove_oldest_beyond(Server& server, std::size_t most, Match matches) {
  auto& cars = server.player_cars;
  // The count is taken afresh after each removal. With a limit of 3 and 5 matches, the two oldest
  // go.
  while (static_cast<std::size_t>(std::count_if(cars.begin(), cars.end(), matches)) > most) {
    const auto oldest = std::find_if(cars.begin(), cars.end(), matches);
    if (traffic::TrafficState* state = bubble_traffic(server.world, oldest->bubble)) {
      traffic::remove_car(*state, oldest->car);
    }
    cars.erase(oldest);
  }
}

}  // namespace

// Gone cars are dropped first so they do not use up the limits. The new car is added last, which
// makes it the last choice for removal.
void keep_player_car(Server& server, PlayerCarPlaced placed) {
  forget_gone_cars(server);
  server.player_cars.push_back(placed);
  remove_oldest_beyond(server, cars_per_player,
                       [&](const PlayerCarPlaced& car) { return car.world_player == placed.world_player; });
  remove_oldest_beyond(server, player_cars_per_bubble,
                       [&](const PlayerCarPlaced& car) { return car.bubble == placed.bubble; });
}

// A hand-over changes both bubble and car id, so the records are moved over before
// forget_gone_cars looks; otherwise the moved cars would seem gone.
void update_player_cars(Server& server, const multisim::WorldStepOutcome& step) {
  for (const multisim::BubbleHandOver& hand_over : step.hand_overs)
    for (const auto& [old_car, new_car] : hand_over.car_ids)
      for (PlayerCarPlaced& placed : server.player_cars)
        if (placed.bubble == hand_over.from && placed.car.value == old_car) {
          placed.bubble = hand_over.to;
          placed.car = CarId{new_car};
          break;
        }
  forget_gone_cars(server);
}

// Drops the player's records but leaves the cars in traffic as ambient ones, so they no longer
// count toward the limits.
void hand_player_cars_to_traffic(Server& server, std::uint32_t world_player) {
  std::erase_if(server.player_cars, [&](const PlayerCarPlaced& placed) {
    if (placed.world_player != world_player) return false;
    if (traffic::TrafficState* state = bubble_traffic(server.world, placed.bubble)) {
      traffic::release_car(*state, placed.car);
      if (const auto index = traffic::find_car(*state, placed.car)) state->cars[*index].mode = traffic::mode_ambient;
    }
    return true;
  });
}

}  // namespace brenvik::net::server
