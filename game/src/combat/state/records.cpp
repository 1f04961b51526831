/*
 * Writes attitudes and route nodes as text and moves a route's points when the origin shifts.
 */
#include "brenvik/game/combat/state/records.hpp"

#include <array>
#include <string_view>

namespace brenvik::game {
namespace {

// The offset is subtracted, being the new origin in old coordinates: x = 10 with an offset of 4
// becomes 6.
void shift(Vec3& p, const Vec3& o) {
  p.x -= o.x;
  p.y -= o.y;
  p.z -= o.z;
}

}  // namespace

std::string debug_text(Attitude attitude) {
  static constexpr std::array<std::string_view, 3> names{"Calm", "Alert", "Alerted"};
  const auto i = static_cast<std::size_t>(attitude);
  // A value outside the three names, such as a bad cast, prints as a question mark instead of
  // reading past the array.
  return std::string(i < names.size() ? names[i] : std::string_view("?"));
}

void shift_route(Route& route, const Vec3& offset) {
  for (Vec3& p : route.points) shift(p, offset);
  if (route.entered_at) shift(*route.entered_at, offset);
}

std::string debug_text(const RouteNode& node) {
  if (const auto* c = std::get_if<route_node::Cover>(&node)) return "Cover(" + std::to_string(c->step) + ")";
  if (const auto* j = std::get_if<route_node::Junction>(&node)) return "Junction(" + std::to_string(j->junction) + ")";
  return "Point";
}

}  // namespace brenvik::game
