/*
 * Gives a car a new driving order and, for a route of two or more points, starts its cursor at the
 * piece nearest the car instead of at the beginning.
 */
#include "brenvik/game/traffic/mission_cars/set_car_route.hpp"

#include "brenvik/game/traffic/brenvik/route_geometry.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/spawn/car_orders.hpp"

namespace brenvik::game::traffic {

void set_car_route(TrafficState& state, CarId car, DrivingOrder order) {
  std::uint64_t start = 0;
  const auto index = find_car(state, car);
  const auto* route = std::get_if<order::Route>(&order);
  if (index && route && route->points.size() > 1) {
    const RouteQuery query{route->points, route->points.size(), {}, car_origin(state.cars[*index]), 0, 0};
    if (const auto nearest = route_nearest_piece(query, 0, route->points.size() - 2)) start = nearest->piece;
  }
  // The nearest piece is found before this call, since route points into the order that is moved
  // away here.
  set_car_order(state, car, std::move(order));
  if (const auto again = find_car(state, car)) state.cars[*again].route_cursor = start;
}

}  // namespace brenvik::game::traffic
