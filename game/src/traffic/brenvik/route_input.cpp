/*
 * Turns route settings and a path into a driving order, scaling path coordinates by 0.01 and
 * placing them at height 0; the plan built from the same path travels with the points as the
 * route's guide.
 */
#include "brenvik/game/traffic/brenvik/route_input.hpp"

namespace brenvik::game::traffic {

RoutePlan new_route_plan(const RouteSettings& settings, const RoutePath& path) {
  RoutePlan plan;
  for (const ClearZoneInput& zone : path.clear_zones)
    plan.clear_zones.push_back({zone.x * 0.01f, 0.0f, zone.z * 0.01f, zone.radius * 0.01f});
  // Keep the path's order: route_frame_at looks edges up by point index.
  for (const RouteEdgeInput& edge : path.edges)
    plan.edges.push_back({{edge.first_x * 0.01f, 0.0f, edge.first_z * 0.01f},
                          {edge.second_x * 0.01f, 0.0f, edge.second_z * 0.01f}});
  plan.holds = path.holds;
  plan.level = settings.level;
  plan.sprint_distance = settings.sprint_distance;
  plan.mode = settings.mode;
  return plan;
}

DrivingOrder route_order_from_path(const RouteSettings& settings, const RoutePath& path) {
  order::Route route;
  route.points.reserve(path.points.size());
  for (const RoutePathPoint& p : path.points) route.points.push_back({p.x * 0.01f, 0.0f, p.z * 0.01f});
  route.guide = PlanGuide(new_route_plan(settings, path));
  return route;
}

}  // namespace brenvik::game::traffic
