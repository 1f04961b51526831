#pragma once
// The graph code's own vector helpers over the shared Vec3 arithmetic; "_xz" works in x and z
// only.

#include <cmath>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::traffic {

inline float dot_xz(Vec3 a, Vec3 b) { return a.x * b.x + a.z * b.z; }
inline float length_xz(Vec3 a) { return std::sqrt(dot_xz(a, a)); }

// A vector can be normalised when the reciprocal of its length is a positive, finite, normal
// number.
inline bool normalisable_scale(float len, float& inverse) {
  inverse = 1.0f / len;
  return std::isnormal(inverse) && inverse > 0;
}
inline bool try_normalise(Vec3 v, Vec3& out) {
  float inverse = 0;
  if (!normalisable_scale(length(v), inverse)) return false;
  out = v * inverse;
  return true;
}
inline Vec3 normalise_or(Vec3 v, Vec3 fallback) {
  Vec3 out;
  return try_normalise(v, out) ? out : fallback;
}
// (x, 0, z) made unit, or the fallback.
inline Vec3 normalise_xz_or(Vec3 v, Vec3 fallback) { return normalise_or({v.x, 0, v.z}, fallback); }

inline constexpr Vec3 forward_z{0, 0, 1};

// The signed lateral offset of q from p for direction d: positive on the plus side (dz, -dx).
inline float lateral_offset(Vec3 p, Vec3 q, Vec3 d) {
  const float norm = std::sqrt(d.z * d.z + d.x * d.x);
  return ((q.x - p.x) * d.z - (q.z - p.z) * d.x) / norm;
}

}  // namespace brenvik::game::traffic
