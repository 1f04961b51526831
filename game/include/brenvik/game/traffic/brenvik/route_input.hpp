#pragma once
// A fleeing car's route as the simulation reads it from a mission's route file (centimetres),
// and the order and plan built from it.

#include <cstdint>
#include <vector>

#include "brenvik/game/traffic/decide/driving_order.hpp"
#include "brenvik/game/traffic/decide/route_plan.hpp"

namespace brenvik::game::traffic {

// The mission's settings of the route.
struct RouteSettings {
  std::uint32_t level = 0;
  float sprint_distance = 0;  // metres
  std::uint8_t mode = 0;
};

// One route element, centimetres.
struct RoutePathPoint {
  float x = 0, z = 0;
};
// The road edges beside one route point, centimetres; the two middle values are not used.
struct RouteEdgeInput {
  float first_x = 0, first_z = 0;
  float unused_a = 0, unused_b = 0;
  float second_x = 0, second_z = 0;
};
// A clear zone, centimetres; the fourth value is not used.
struct ClearZoneInput {
  float x = 0, z = 0, radius = 0, unused = 0;
};

struct RoutePath {
  std::vector<RoutePathPoint> points;
  std::vector<RouteEdgeInput> edges;  // one per point; may be shorter or empty
  std::vector<ClearZoneInput> clear_zones;
  std::vector<JunctionHold> holds;  // in route order
};

// The plan with every field at its initial value, its lists and settings from the route.
RoutePlan new_route_plan(const RouteSettings& settings, const RoutePath& path);

// The `Route` order of a fleeing car: the path's points in metres (y 0) with the plan as guide.
DrivingOrder route_order_from_path(const RouteSettings& settings, const RoutePath& path);

}  // namespace brenvik::game::traffic
