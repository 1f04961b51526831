#pragma once
// The short path of a plain armed character toward its goal: a straight walk when the goal is
// near and the way is clear, else the local path search, replanned lazily within a per-step
// budget of searches shared by the whole combat state.

#include <cstdint>

#include "brenvik/game/combat/state/records.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The searches one combat step may run for all its NPCs together.
inline constexpr std::uint32_t path_plan_budget = 2;

// Runs the stuck watch and replans (taking one from the budget) when there is no plan, the NPC
// is stuck, the goal moved more than 1 m or the plan is 0.6 s old.
void update_path(NpcPath& path, const FrameCollision& collision, const Vec3& position, const Vec3& goal, float dt,
                 std::uint32_t& budget);

// The point to steer at (at the goal's height), dropping path points within 0.35 m.
Vec3 next_waypoint(NpcPath& path, const Vec3& position, const Vec3& goal);

// True when no wall or floor triangle within the body's height band comes within 0.27 m of the
// straight horizontal walk from `from` to `to`.
bool clear_walk(const FrameCollision& collision, const Vec3& from, const Vec3& to);

// The squared horizontal distance from (px, pz) to a triangle of (x, z) corners; 0 inside it.
float triangle_distance2(float px, float pz, float ax, float az, float bx, float bz, float cx, float cz);

}  // namespace brenvik::game
