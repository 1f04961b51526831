#pragma once
// Walking lines of armed characters: a route is a polyline with a running parameter t from 0
// (first point) to 1 (last point). Points at a parameter and beside the line, the nearest
// parameter to a position, moving the route's cursor, the ranking of routes by junctions from
// the player, and one step of walking an NPC along its route.

#include <cstddef>
#include <utility>
#include <vector>

#include "brenvik/game/combat/state/armed_npc.hpp"

namespace brenvik::game {

// The point on the polyline at parameter t (clamped to 0..1).
Vec3 route_point_at(const Route& route, float t);
// The point at t moved sideways by the route's `offset` along (-dz, dx) of the horizontal
// walking direction there (no move where that direction is degenerate).
Vec3 route_offset_point(const Route& route, float t);
// The parameter in [lo, hi] whose point is horizontally nearest to (x, z), with that squared
// distance; lo must not exceed hi.
std::pair<float, float> route_nearest_t(const Route& route, float x, float z, float lo, float hi);
// Moves the cursor toward `target` by 1.5 m steps while the character at `position` is within
// `reach` of the cursor's point (the shorter way round on a looped route).
void route_push_toward(Route& route, const Vec3& position, float target, float reach);
// Moves the cursor toward `target` (or on round a looped route when `wrap`) until its point is
// at least 0.75 m from the character, at most 8 steps of 0.75 m.
void route_lead(Route& route, const Vec3& position, float target, bool wrap);

struct StepNear {
  std::size_t step = 0;
  bool newly = false;  // not within reach at the previous call
};
// Every script step within `reach` metres along the route of parameter t, in step order;
// remembers which are within reach for the next call.
std::vector<StepNear> route_steps_near(Route& route, float t, float reach);

// The junction distance of every route from the start route near the player (bit 0x10 routes
// with a point within 40 m, the one whose middle is nearest): 0 for it, one more per junction,
// at most 5; 255 for routes not reached.
void rank_routes(std::vector<Route>& routes, const Vec3& player);

// The walking speed (m/s) of a health percentage's tier and a gait (0 reads as 1, above 3 as 3).
float route_speed(std::uint32_t health_pct, std::uint8_t gait);

// One step of walking the NPC along its route toward its `glide` parameter; true when it
// moved. Clears `glide` on arrival, when the NPC is off its line, not asked to move, or the
// route cannot be walked.
bool follow_route(ArmedNpc& npc, float move_x, float move_z, float dt);

// Resets the body's optional motion (a running clip action, the cover mode, the lean) after a
// move that the controller did not make.
void reset_body_motion(CharacterState& body);

}  // namespace brenvik::game
