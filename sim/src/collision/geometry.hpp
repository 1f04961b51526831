#pragma once
// Plane geometry of the collision code, in single precision as the queries define it, over the
// shared Vec3 arithmetic.

#include <cmath>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::sim {

using game::Vec3;

// Squared distance from (px, pz) to the segment (ax, az)-(bx, bz), clamped to its ends; squared
// lengths below 1e-12 count as 1e-12.
inline float segment_distance_sq_xz(float px, float pz, float ax, float az, float bx, float bz) {
  const float ex = bx - ax, ez = bz - az;
  float len = ex * ex + ez * ez;
  if (!(len >= 1e-12f)) len = 1e-12f;
  float t = ((px - ax) * ex + (pz - az) * ez) / len;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const float dx = px - (ax + ex * t), dz = pz - (az + ez * t);
  return dx * dx + dz * dz;
}

// The three X-Z edge functions of (px, pz) against triangle (a, b, c) all >= 0 or all <= 0.
inline bool inside_xz(float px, float pz, Vec3 a, Vec3 b, Vec3 c) {
  const float e0 = (b.x - a.x) * (pz - a.z) - (b.z - a.z) * (px - a.x);
  const float e1 = (c.x - b.x) * (pz - b.z) - (c.z - b.z) * (px - b.x);
  const float e2 = (a.x - c.x) * (pz - c.z) - (a.z - c.z) * (px - c.x);
  return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

}  // namespace brenvik::sim
