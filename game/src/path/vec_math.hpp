#pragma once
// Small f32 vector helpers of the path module.

#include <cmath>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::path_math {

inline Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 scale(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline float length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
inline float distance(Vec3 a, Vec3 b) { return length(sub(a, b)); }
inline float distance_squared(Vec3 a, Vec3 b) {
  const Vec3 d = sub(a, b);
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

}  // namespace brenvik::game::path_math
