/*
 * Labels routes with a level counted in junctions crossed from a start route near the player. The
 * start is the flagged route whose middle is closest to the player, and an explicit stack carries
 * the search from there over usable junctions. Routes that are not reached keep 255, as do all
 * routes when no start is found.
 */
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint8_t deepest_level = 5;

bool near_player(const Route& route, const Vec3& player) {
  // The limit is 40 units squared, tested at the route's points and not along the segments between
  // them.
  for (const Vec3& p : route.points)
    if (distance_squared(p, player) <= 1600.0f) return true;
  return false;
}

std::optional<std::size_t> start_route(const std::vector<Route>& routes, const Vec3& player) {
  std::optional<std::size_t> start;
  float start_d2 = 0;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if ((routes[i].flags & 0x10) == 0 || !near_player(routes[i], player)) continue;
    const float d2 = distance_squared(route_point_at(routes[i], 0.5f), player);
    if (!start || d2 < start_d2) {
      start = i;
      start_d2 = d2;
    }
  }
  return start;
}

struct Visit {
  std::size_t route = 0;
  std::uint8_t level = 0;
  std::uint32_t from = 0;
};

}  // namespace

void rank_routes(std::vector<Route>& routes, const Vec3& player) {
  for (Route& r : routes) r.level = 255;
  const auto start = start_route(routes, player);
  if (!start) return;
  std::vector<Visit> stack{{*start, 0, 0xFFFFFFFFu}};
  std::vector<std::pair<std::size_t, std::uint32_t>> next;
  while (!stack.empty()) {
    const Visit item = stack.back();
    stack.pop_back();
    // Level 5 is still labelled; its neighbours are queued at 6 and dropped here.
    if (item.level > deepest_level) continue;
    Route& route = routes[item.route];
    route.level = item.level;
    next.clear();
    for (const RouteJunction& j : route.junctions) {
      // A link whose via equals the group of the route just left is skipped, which keeps the
      // search from turning straight back.
      if (j.via == item.from || j.usable != 1) continue;
      for (std::size_t k = 0; k < routes.size(); ++k) {
        if (routes[k].id != j.route_id) continue;
        next.emplace_back(k, route.group);
        break;
      }
    }
    const auto level = static_cast<std::uint8_t>(item.level + 1);
    // A route already labelled is queued again only when this way offers a lower level.
    for (const auto& [k, from] : next)
      if (routes[k].level == 255 || level < routes[k].level) stack.push_back({k, level, from});
  }
}

}  // namespace brenvik::game
