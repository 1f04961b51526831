#pragma once
// What one server mod leaves on the roads is bounded: its parked cars (park-car) and its spawned
// vehicles together at most max_mod_vehicles. A car beyond the bound takes the place of the mod's
// oldest parked car, which leaves the world; when the mod has no parked car left to go, the new
// car is refused. What a mod makes is bounded too: at most max_mod_vehicles cars, parked and
// spawned together, in any one second of the server's clock (second_ticks ticks); past
// it park-car and spawn-vehicle are refused with "at most 64 vehicles made a second". A park that
// keeps a car in place makes none and is not counted. A vehicle the mod lets go of (removed or
// replaced) counts among its parked cars while the traffic keeps it, ahead of the cars it parked.

#include <cstdint>
#include <optional>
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

// Whether the mod has made fewer than max_mod_vehicles cars in the second up to the server's tick.
bool mod_may_make_car(const Server& server, std::string_view mod);

// spawn_vehicle_near_player for the mod, within the cars it may make this second; before it, the
// mod's oldest parked cars leave until one more car fits (a vehicle the mod holds under `handle`
// is replaced by the spawn). A spawn refused by spawn_place's checks (no car model, not a place,
// no player within range) keeps the vehicle under `handle`; one refused after them, for the
// second's cars or by spawn_mod_vehicle, lets it go first. A vehicle the spawn lets go of is
// counted as let_go_mod_vehicle counts it.
ActionError spawn_mod_car(Server& server, std::string_view mod, std::uint32_t handle, std::string_view model,
                          const game::Vec3& position, float yaw, const std::optional<game::Vec3>& target, bool keep);

// remove_mod_vehicle for the mod; its car, handed to the traffic, stays counted among the mod's
// parked cars, behind the vehicles it let go of before and ahead of the cars it parked (the
// vehicles let go of are the first to go when the mod needs room, in the order they were let go
// of), until the traffic drops it, so that what a mod lets go of in a player's view stays within
// its bound too.
void let_go_mod_vehicle(Server& server, std::string_view mod, std::uint32_t handle);

}  // namespace brenvik::net::server
