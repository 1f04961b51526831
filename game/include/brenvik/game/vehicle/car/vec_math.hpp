#pragma once
// The single-precision quaternion, ground-plane vector and 3 x 3 matrix arithmetic of the car
// bodies, over the shared Vec3 arithmetic.
// Quaternions are (x, y, z, w); a 3 x 3 matrix is stored by columns.

#include <array>
#include <cmath>
#include <optional>

#include "brenvik/game/world/quat.hpp"
#include "brenvik/game/world/quat_ops.hpp"
#include "brenvik/game/world/vec3.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {

using Mat3 = std::array<float, 9>;  // columns

// A vector in the ground plane (x, z), for the cars' horizontal boxes and probes.
struct V2 {
  float x = 0, z = 0;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.z + b.z}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.z - b.z}; }
inline V2 operator*(V2 a, float s) { return {a.x * s, a.z * s}; }
inline float dot(V2 a, V2 b) { return a.x * b.x + a.z * b.z; }
inline V2 flat(Vec3 v) { return {v.x, v.z}; }

inline float dot(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline bool finite(Quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The rotation matrix of a unit quaternion: its columns are the rotated x, y and z axes.
inline Mat3 rotation_matrix(Quat q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
          2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
          2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
}
inline Vec3 column(const Mat3& m, int c) { return {m[3 * c], m[3 * c + 1], m[3 * c + 2]}; }
inline Vec3 operator*(const Mat3& m, Vec3 v) { return column(m, 0) * v.x + column(m, 1) * v.y + column(m, 2) * v.z; }
// The rotation of q applied to v, through its rotation matrix.
inline Vec3 rotate(Quat q, Vec3 v) { return rotation_matrix(q) * v; }

// A 4 x 4 matrix of four columns applied to (x, y, z, w); the x, y, z of the result.
using Mat4 = std::array<float, 16>;
inline Vec3 apply(const Mat4& m, Vec3 p, float w) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12] * w, m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13] * w,
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] * w};
}
// The inverse of a 4 x 4 matrix; none when it is singular.
std::optional<Mat4> invert(const Mat4& m);

}  // namespace brenvik::game
