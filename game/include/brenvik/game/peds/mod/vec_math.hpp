#pragma once
// The few vector helpers of the pedestrian rules beyond the shared Vec3 arithmetic, in f32 as the
// records hold them.

#include <cmath>
#include <cstdint>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::peds_math {

using game::distance;
using game::finite;

inline float distance_2d(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); }
inline float distance_2d_squared(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}
// The horizontal side vector (-t.z, 0, t.x) / |(t.x, t.z)| of a lane tangent; (1, 0, 0) when that
// length has no finite positive inverse.
inline Vec3 lane_side(Vec3 t) {
  const float inv = 1.0f / std::hypot(t.x, t.z);
  if (!(std::isfinite(inv) && inv > 0)) return {1, 0, 0};
  return {-t.z * inv, 0, t.x * inv};
}
// The per-pedestrian fixed choice h = id x 1664525 + 1017233273 (u32 arithmetic).
inline std::uint32_t ped_hash(std::uint32_t id) { return id * 1664525u + 1017233273u; }

}  // namespace brenvik::game::peds_math
