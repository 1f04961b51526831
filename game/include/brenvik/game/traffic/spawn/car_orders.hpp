#pragma once
// The services that change or take a single car by id: a new standing order, and taking a car
// out of the traffic with its body for a player.

#include <optional>

#include "brenvik/game/traffic/mod/hand_over.hpp"

namespace brenvik::game::traffic {

// Gives the car (or, when it is only queued, its first request) the order. Route, Pursue and
// Controls make the car physical first; the pursuit point, re-plan timer, lane requirement and
// lane candidate are reset and the route is cut to the segment the car is on. An order with a
// non-finite point or control is refused (logged at most once a second); an unknown id drops
// the order.
void set_car_order(TrafficState& state, CarId id, DrivingOrder order);

// Makes the car physical, removes it (a removed event) and hands over its body with the model
// name, paint, mode and marked flag; none for an unknown id. The id's reservations stay for the
// caller to clear.
std::optional<TakenCar> take_car(TrafficState& state, CarId id);

}  // namespace brenvik::game::traffic
