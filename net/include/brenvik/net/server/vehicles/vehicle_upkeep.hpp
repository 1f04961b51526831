#pragma once
// The server step's upkeep of the mod vehicles: the cars it holds in each bubble, the vehicles
// that follow their cars through the world step's hand-overs, and the arrivals and losses it
// queues as vehicle events.

#include "brenvik/net/server/vehicles/mod_vehicles.hpp"

namespace brenvik::multisim {
struct WorldStepOutcome;
}

namespace brenvik::net::server {

// Before the world step: every bubble's set of server-held cars becomes the car ids of the mod
// vehicles it holds (every vehicle, kept or not).
void reserve_mod_vehicle_cars(multisim::MultisimWorld& world, const ModVehicles& vehicles);

// After the world step: a vehicle whose car was handed to another bubble takes its new bubble
// and id (a kept one is reserved there too); a vehicle that reached its drive-to target and
// stands (below 0.3 m/s within the car's longer end plus 2 m of its route's end) loses its
// target with `vehicle-arrived`; one whose car is neither in its bubble's traffic nor waiting
// in its spawn queue (or whose bubble or traffic is gone) is dropped with `vehicle-gone`. A
// mod's parked car follows its hand-over the same way and is dropped, silently, once the traffic
// no longer holds it.
void update_mod_vehicles(multisim::MultisimWorld& world, ModVehicles& vehicles,
                         const multisim::WorldStepOutcome& step);

inline constexpr float arrival_speed = 0.3f;    // m/s
inline constexpr float arrival_margin = 2.0f;   // metres beyond the car's longer end

}  // namespace brenvik::net::server
