#pragma once
// The contact passes that follow the stepping of the cars in a driving step: the player's car
// against the traffic and the articulated bodies, the articulated bodies against the traffic,
// and traffic against traffic. A kinematic car that is touched becomes physical at once and its
// contact is resolved in the same pass; kinematic cars never meet each other. Every contact
// marks the cars it touches (`take_hit`) and reports a hit event. Held cars take no part.

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// Reference points farther apart than this never meet.
inline constexpr float contact_reach = 12.0f;

// Whether any part of any articulated body overlaps the box.
bool articulated_touches_box(const ArticulatedSet& set, const CarBox& box);

// Whether the car is a fleeing car (a point route with a plan); it counts five times its mass in
// an exchange with another car, and the car that meets it takes no hit pause.
bool is_fleeing(const TrafficCar& car);

// The player's car against every car within reach (a reserved car is woken for 1 s of traffic
// clock and reports what it received), then against the articulated bodies.
void player_car_contacts(TrafficState& state, VehicleState& player);

// Every car that is neither reserved nor held against the articulated bodies.
void articulated_car_contacts(TrafficState& state);

// Pairs with at least one physical car, found through a 16 m grid of reference points (cars
// farther than 1,000 km from the origin are paired with everything), in index order. A cell's
// 3 x 3 neighbourhood is looked up once for all its cars.
void traffic_car_contacts(TrafficState& state);
// The same pass over every pair i < j in order: the plain form that the grid's pass is held
// equal to.
void traffic_car_contacts_every_pair(TrafficState& state);

}  // namespace brenvik::game::traffic
