#pragma once
// Quaternion and matrix helpers whose formulas the animation code fixes exactly: nlerp, the
// model-space rotation of a joint, the shortest arc and the decomposition of a bind matrix.

#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace brenvik::anim {

using Vec3 = glm::vec3;
using Quat = glm::quat;  // glm's constructor order is (w, x, y, z)
using Mat4 = glm::mat4;  // four columns: x axis, y axis, z axis, translation

inline Quat identity_quat() { return Quat(1.0f, 0.0f, 0.0f, 0.0f); }

// normalised, is_finite and nlerp run per joint several times a tick; they are defined here so
// that every caller inlines them (out of line, their call and the quaternion passed back in two
// halves cost several times the arithmetic).

// (q / |q|), the identity when q has no usable length.
inline Quat normalised(Quat q) {
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(len > 0.0f) || !std::isfinite(len)) return identity_quat();
  const float inv = 1.0f / len;
  return Quat(q.w * inv, q.x * inv, q.y * inv, q.z * inv);
}

inline bool is_finite(Quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
inline bool is_finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Negates b when the four-component dot product is negative, then (a(1-t) + bt) normalised.
inline Quat nlerp(Quat a, Quat b, float t) {
  if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f) b = -b;
  const float s = 1.0f - t;
  return normalised(Quat(a.w * s + b.w * t, a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t));
}

// The rotation about +y by `angle` radians: (0, sin(angle/2), 0, cos(angle/2)).
Quat rotation_y(float angle);
// The rotation about +x (+y turns toward +z) and about +z by `angle` radians.
Quat rotation_x(float angle);
Quat rotation_z(float angle);

// A unit vector perpendicular to the unit vector `dir` (the branchless orthonormal basis).
Vec3 perpendicular(Vec3 dir);

// The shortest arc from unit vector u to unit vector v: identity above a dot product of
// 0.99999976, a half turn about a perpendicular of u below -0.99999976.
Quat shortest_arc(Vec3 u, Vec3 v);

// v / |v| when 1/|v| is a finite positive number.
bool try_normalise(Vec3 v, Vec3& out);

struct Decomposed {
  Vec3 translation{0.0f};
  Quat rotation = identity_quat();
  Vec3 scale{1.0f};
};
// Translation = fourth column; scale = column lengths, x signed by the determinant's sign bit;
// rotation = the quaternion of the scaled-out axes, normalised.
Decomposed decompose(const Mat4& m);

// The rotation part of a matrix with its scale removed, normalised.
Quat matrix_rotation(const Mat4& m);

// translation(t) · rotation(q) · scale(s).
Mat4 compose(Vec3 t, Quat q, Vec3 s);

}  // namespace brenvik::anim
