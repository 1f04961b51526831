#pragma once
// Vector arithmetic of the collision code, in single precision as the queries define it.

#include <cmath>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::sim {

using game::Vec3;

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }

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
