#pragma once
// The basic single-precision arithmetic of Vec3, shared by every module that moves positions.
// Each formula is kept exactly as its users evaluate it: where two results differ in rounding
// (a square root of a sum of squares against std::hypot, say), they carry different names.

#include <cmath>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }
inline Vec3& operator-=(Vec3& a, Vec3 b) { return a = a - b; }
// The same three as named functions, for code that reads better without operators.
inline Vec3 add(Vec3 a, Vec3 b) { return a + b; }
inline Vec3 sub(Vec3 a, Vec3 b) { return a - b; }
inline Vec3 scale(Vec3 a, float s) { return a * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// sqrt(dot(a, a)).
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// length(a - b) and dot(a - b, a - b).
inline float distance(Vec3 a, Vec3 b) { return length(a - b); }
inline float distance_squared(Vec3 a, Vec3 b) {
  const Vec3 d = a - b;
  return dot(d, d);
}
// The distance in the ground plane (x, z), by std::hypot.
inline float flat_distance(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); }
// Whether flat_distance(a, b) surely exceeds `bound`, told from one axis without the root: the
// rounded hypot of (dx, dz) is never below the larger of |dx| and |dz|. False for NaN.
inline bool flat_surely_beyond(Vec3 a, Vec3 b, float bound) {
  return std::fabs(a.x - b.x) > bound || std::fabs(a.z - b.z) > bound;
}
inline bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

}  // namespace brenvik::game
