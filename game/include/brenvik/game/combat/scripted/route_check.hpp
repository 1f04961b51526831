#pragma once
// Routes given by hand (tests, encounter content) and the check that keeps a malformed route
// out of the route geometry: a scripted NPC whose route fails it is treated as having none.

#include <limits>
#include <vector>

#include "brenvik/game/combat/state/records.hpp"

namespace brenvik::game {

// A route through the points with the steps placed along it: `length` is the polyline's
// length (horizontal and vertical), `step_reached` holds one 0 and `step_clocks` one
// `never_fired` per step; every other field keeps its default (t 0, dir +1, level 255).
Route make_route(std::uint32_t id, std::vector<Vec3> points, std::vector<RouteStep> steps = {});

// At least two points, all finite, a finite length, and the per-step arrays at least as long
// as the steps.
bool route_walkable(const Route& route);

// The step clock of a step that never fired (minus infinity: any route clock is 6 s past it).
inline constexpr float never_fired = -std::numeric_limits<float>::infinity();

// Whether an Act step may fire now: once, or again 6 s of route clock after it last fired.
bool act_may_fire(const Route& route, std::size_t step, bool repeat);

}  // namespace brenvik::game
