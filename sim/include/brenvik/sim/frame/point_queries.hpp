#pragma once
// Questions about one place of a streamed world that are not casts: the ground and stairs under
// a point, the section a point lies in and the one reached through portals, barrier crossings,
// and the triangles and movable object bodies near a point.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/sim/frame/world_queries.hpp"

namespace brenvik::sim {

std::optional<float> ground_height_at(const StreamedWorld& world, const Vec3& p, float rise);
std::optional<std::uint32_t> floor_attributes_at(const StreamedWorld& world, const Vec3& p, float rise);
StairsHeight stairs_height_at(const StreamedWorld& world, const Vec3& p);
std::vector<std::uint32_t> sections_at(const StreamedWorld& world, const Vec3& p);
std::optional<std::uint32_t> section_at(const StreamedWorld& world, const Vec3& p);
// Moves `a` along the way; at most 64 portal crossings.
std::optional<std::uint32_t> portal_walk(const StreamedWorld& world, Vec3& a, const Vec3& b);
bool barrier_free_line(const StreamedWorld& world, const Vec3& a, const Vec3& b);
void floor_triangles_near(const StreamedWorld& world, const Vec3& p, float r, std::vector<CollisionTriangle>& out);
void wall_contacts_near(const StreamedWorld& world, const Vec3& p, float r, std::vector<game::WallContact>& out);
void object_bodies_near(const StreamedWorld& world, const Vec3& p, float r, std::vector<game::NearObjectBody>& out);

inline constexpr std::uint32_t max_portal_crossings = 64;

}  // namespace brenvik::sim
