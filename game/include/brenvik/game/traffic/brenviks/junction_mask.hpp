#pragma once
// Which arms of a junction a fleeing car's route uses: the arrivals that may go on beside it and
// the exits its route does not come back through, as a hold mask for the other cars.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

// The route near a car: its points, the current piece, a reference point on it, and the reach
// and last piece for arrivals and for departures.
struct RouteContext {
  std::span<const Vec3> points;
  std::uint64_t piece = 0;
  float x = 0, z = 0;
  float arrival_reach = 0;
  std::uint64_t arrival_last = 0;
  float departure_reach = 0;
  std::uint64_t departure_last = 0;
};

// Bits 0..4: arrival arms whose cars may go on; bit 5 + d: the exit of departure arm d may be
// taken. None for a node without lanes into it, with fewer than three arms, or that the route
// does not pass.
std::optional<std::pair<std::uint32_t, std::uint32_t>> junction_mask(const RoadGraph& graph, const RouteContext& route,
                                                                     std::uint32_t node);

}  // namespace brenvik::game::traffic
