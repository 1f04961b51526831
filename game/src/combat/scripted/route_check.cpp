/*
 * Builds routes with their per-step records and decides whether a route can be walked and whether
 * an Act step may fire again.
 */
#include "brenvik/game/combat/scripted/route_check.hpp"

#include <cmath>

namespace brenvik::game {

Route make_route(std::uint32_t id, std::vector<Vec3> points, std::vector<RouteStep> steps) {
  Route r;
  r.id = id;
  r.points = std::move(points);
  r.steps = std::move(steps);
  // Summed in double to limit rounding over many short segments; fewer than two points give length
  // 0.
  double length = 0;
  for (std::size_t i = 1; i < r.points.size(); ++i) {
    const Vec3& a = r.points[i - 1];
    const Vec3& b = r.points[i];
    length += std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y) +
                        double(b.z - a.z) * (b.z - a.z));
  }
  r.length = static_cast<float>(length);
  r.step_reached.assign(r.steps.size(), 0);
  r.step_clocks.assign(r.steps.size(), never_fired);
  return r;
}

bool route_walkable(const Route& route) {
  if (route.points.size() < 2) return false;
  // Step records are indexed without a bounds check, as in act_may_fire, so a route with too few
  // is refused here.
  if (route.step_reached.size() < route.steps.size() || route.step_clocks.size() < route.steps.size()) return false;
  if (!std::isfinite(route.length)) return false;
  for (const Vec3& p : route.points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  return true;
}

bool act_may_fire(const Route& route, std::size_t step, bool repeat) {
  const float last = route.step_clocks[step];
  // A repeating step fired at clock 5 may fire again from clock 11.
  if (repeat) return route.clock - last >= 6.0f;
  return last == never_fired;
}

}  // namespace brenvik::game
