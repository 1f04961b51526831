#pragma once
// The cover search: a spot near an armed character behind a wall that hides it from a threat,
// with a free place beside it to shoot from; and the plain line-of-sight test.

#include <optional>

#include "brenvik/game/combat/state/armed_npc.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The best-scoring spot over 16 probe directions within `radius` of `from`, or none.
std::optional<CoverSpot> find_cover(const FrameCollision& collision, const Vec3& from, const Vec3& threat,
                                    float radius);

// find_cover with the NPC's cover radius, skipped while its cache says the same search failed
// in the same world generation.
std::optional<CoverSpot> find_cover_cached(ArmedNpc& npc, const FrameCollision& collision, const Vec3& from,
                                           const Vec3& threat);

// True when the ray from `from` toward `to` meets nothing short of 0.05 m before it, or when the
// points are closer than 1 mm.
bool line_clear(const FrameCollision& collision, const Vec3& from, const Vec3& to);

}  // namespace brenvik::game
