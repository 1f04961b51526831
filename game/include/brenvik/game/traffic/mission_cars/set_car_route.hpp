#pragma once
// Making a car the fleeing car: its route order, its body and its route cursor.

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

// Gives the car the order (which makes it physical) and, for a route of two or more points, puts
// its route cursor on the piece nearest to it over the whole route. An unknown id still hands
// the order on, to a queued request of the id if there is one, and sets no cursor.
void set_car_route(TrafficState& state, CarId car, DrivingOrder order);

}  // namespace brenvik::game::traffic
