/*
 * Tells the spawn passes which ground points to leave free for cars that flee along a planned
 * route. Both tests skip cars whose order is not a route guided by a plan; the first then asks the
 * plan's clear zones, the second the corridor of the route ahead of the car. The point asked about
 * carries no height.
 */
#include "brenvik/game/traffic/spawn/flee_clearance.hpp"

#include <cmath>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/brenvik/route_geometry.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

const order::Route* flee_route(const TrafficCar& car) {
  const auto* route = std::get_if<order::Route>(&car.order);
  return route != nullptr && std::holds_alternative<PlanGuide>(route->guide) ? route : nullptr;
}

}  // namespace

bool in_flee_clearance(std::span<const TrafficCar> cars, float x, float z) {
  for (const TrafficCar& car : cars) {
    const order::Route* route = flee_route(car);
    if (route == nullptr) continue;
    const Vec3 p = car_origin(car);
    const Vec3 f = car_forward(car);
    for (const ClearZone& zone : std::get<PlanGuide>(route->guide).plan().clear_zones) {
      const Vec3 to_zone{zone.x - p.x, zone.y - p.y, zone.z - p.z};
      // A zone counts until it lies half its radius behind the car: with radius 20, one 9 m behind
      // still blocks, one 10 m behind does not.
      if (!(dot(to_zone, f) > -0.5f * zone.radius)) continue;
      if (std::hypot(x - zone.x, z - zone.z) < zone.radius) return true;
    }
  }
  return false;
}

bool near_flee_route_ahead(std::span<const TrafficCar> cars, float x, float z) {
  for (const TrafficCar& car : cars) {
    const order::Route* route = flee_route(car);
    if (route == nullptr || route->points.size() < 2) continue;
    const RoutePlan& plan = std::get<PlanGuide>(route->guide).plan();
    const RoutePosition at = route_locate(route->points, car.route_cursor, car_origin(car));
    const RoutePosition ahead = route_advance(route->points, at.piece, at.fraction, 200.0f);
    // Asks piece by piece, from the car's own piece to the one 200 m on.
    for (std::uint64_t piece = at.piece; piece <= ahead.piece; ++piece)
      if (route_corridor_contains(plan, route->points, at.piece, at.fraction, Vec3{x, 0, z}, piece).inside) return true;
  }
  return false;
}

}  // namespace brenvik::game::traffic
