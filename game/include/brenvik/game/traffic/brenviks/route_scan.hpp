#pragma once
// The periodic scan of a fleeing car's route ahead for obstacles: world objects that could stop
// the car, walls and kerbs, each cut into circles inside a corridor along the route.

#include <span>
#include <vector>

#include "brenvik/game/traffic/brenvik/route_geometry.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game::traffic {

// `look_ahead` metres of route from `at` (plus 30 m) and 10 m about the car; `height` is the
// model's height and `weight` its weight class (light cars are stopped by more objects). Wall
// triangles (kind 1) are walls from a span of 0.3 m and kerbs from 0.06 m; barrier triangles
// (kind 2) are walls from 0.3 m unless marked low for a car below 2.15 m.
std::vector<AheadObstacle> route_scan(const RoutePlan& plan, const FrameCollision& world, std::span<const Vec3> points,
                                      RoutePosition at, float look_ahead, Vec3 car, float height, float weight);

}  // namespace brenvik::game::traffic
