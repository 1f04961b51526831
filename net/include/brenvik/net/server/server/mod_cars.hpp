#pragma once
// What one server mod leaves on the roads is bounded: its parked cars (park-car) and its spawned
// vehicles together at most max_mod_vehicles. A car beyond the bound takes the place of the mod's
// oldest parked car, which leaves the world; when the mod has no parked car left to go, the new
// car is refused.

#include <cstdint>
#include <string_view>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// park_car for the mod, recorded as its parked car; room is made after the car is placed, and
// "at most {} vehicles" when none can be made (the new car is taken away again). A park that
// would take away the mod's oldest parked car while asking for that very car (the same model,
// place and yaw, in the same bubble), which stands untouched at its rest, keeps that car as the
// mod's newest instead: a new car would come to the same rest, so nothing a player sees changes.
ActionError park_mod_car(Server& server, std::string_view mod, std::string_view model, const game::Vec3& position,
                         float yaw);

// What park_mod_car would do with a car: place it at once, so that it takes a place within the
// bound (the spot is found, the player's bubble runs traffic, its traffic has the model loaded
// and a road graph); leave it waiting in the spawn queue, for its model or for lanes; or refuse
// it (no spot, or no traffic there), so that it takes neither a place nor room in a queue.
enum class ModCarPark { places, waits, refused };
ModCarPark mod_car_park(const Server& server, std::string_view model, const game::Vec3& position, float yaw);

// Whether every bubble's spawn queue takes `more` requests and one more besides, so that no
// request of the coming ones is refused for a full queue.
bool spawn_queues_take(const Server& server, std::size_t more);

// Before the mod's spawn-vehicle under `handle`: its oldest parked cars leave until one more car
// fits. A vehicle the mod holds under the handle is replaced by the spawn and makes its own room.
void make_room_for_mod_vehicle(Server& server, std::string_view mod, std::uint32_t handle);

}  // namespace brenvik::net::server
