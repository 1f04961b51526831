/*
 * Holds the rotation maths under the pose code: turns about an axis, the smallest turn between two
 * directions, and the passage between a matrix and its translation, rotation and scale. Composing
 * multiplies the matrix columns by the scale, and decomposing reads it back as column lengths. The
 * direction helpers expect unit vectors, which try_normalise supplies, or reports that it can't.
 */
#include "brenvik/anim/lib/quat.hpp"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace brenvik::anim {

Quat rotation_y(float angle) { return Quat(std::cos(angle * 0.5f), 0.0f, std::sin(angle * 0.5f), 0.0f); }
Quat rotation_x(float angle) { return Quat(std::cos(angle * 0.5f), std::sin(angle * 0.5f), 0.0f, 0.0f); }
Quat rotation_z(float angle) { return Quat(std::cos(angle * 0.5f), 0.0f, 0.0f, std::sin(angle * 0.5f)); }

Vec3 perpendicular(Vec3 dir) {
  // Giving s the sign of z keeps the divisor's size at 1 or more for a unit vector. For (0, -1,
  // 0), a is -1 and the result is (0, 0, 1).
  const float s = std::signbit(dir.z) ? -1.0f : 1.0f;
  const float a = -1.0f / (s + dir.z);
  return Vec3(dir.x * dir.y * a, s + dir.y * dir.y * a, -dir.y);
}

Quat shortest_arc(Vec3 u, Vec3 v) {
  const float k = glm::dot(u, v);
  if (k > 0.99999976f) return identity_quat();
  // For opposite directions the cross product and 1 + k both vanish, so an axis has to be picked.
  if (k < -0.99999976f) {
    const Vec3 axis = perpendicular(u);
    // A half turn: the float cosine of a quarter turn as w.
    return normalised(Quat(-4.37113883e-8f, axis.x, axis.y, axis.z));
  }
  const Vec3 c = glm::cross(u, v);
  // (1 + cos, sin * axis) points the same way as the half-angle quaternion; a quarter turn gives
  // (1, axis), which normalises to w = 0.707.
  return normalised(Quat(1.0f + k, c.x, c.y, c.z));
}

bool try_normalise(Vec3 v, Vec3& out) {
  const float inv = 1.0f / std::sqrt(glm::dot(v, v));
  // Refuses a zero vector (infinite inverse), an infinite one (inverse 0) and NaN, leaving out
  // untouched.
  if (!(inv > 0.0f) || !std::isfinite(inv)) return false;
  out = v * inv;
  return true;
}

namespace {

// The quaternion of an orthonormal rotation matrix, r(i, j) being row i, column j: the branch
// on the sign of the z-z element, then on the differences of the diagonal.
Quat quat_from_rotation(const glm::mat3& m) {
  auto r = [&](int i, int j) { return m[j][i]; };
  float t = 0.0f;
  Quat q;
  // For a rotation matrix, the chosen branch has t of at least 1, so the division by its root
  // stays accurate. A half turn about z has diagonal -1, -1, 1: t = 4, k = 0.25, z = 1.
  if (r(2, 2) < 0.0f) {
    if (r(0, 0) > r(1, 1)) {
      t = 1.0f + r(0, 0) - r(1, 1) - r(2, 2);
      q = Quat(r(2, 1) - r(1, 2), t, r(1, 0) + r(0, 1), r(0, 2) + r(2, 0));
    } else {
      t = 1.0f - r(0, 0) + r(1, 1) - r(2, 2);
      q = Quat(r(0, 2) - r(2, 0), r(1, 0) + r(0, 1), t, r(2, 1) + r(1, 2));
    }
  } else {
    if (r(0, 0) < -r(1, 1)) {
      t = 1.0f - r(0, 0) - r(1, 1) + r(2, 2);
      q = Quat(r(1, 0) - r(0, 1), r(0, 2) + r(2, 0), r(2, 1) + r(1, 2), t);
    } else {
      t = 1.0f + r(0, 0) + r(1, 1) + r(2, 2);
      q = Quat(t, r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
    }
  }
  const float k = 0.5f / std::sqrt(t);
  return normalised(Quat(q.w * k, q.x * k, q.y * k, q.z * k));
}

}  // namespace

Decomposed decompose(const Mat4& m) {
  Decomposed d;
  d.translation = Vec3(m[3]);
  const Vec3 x(m[0]), y(m[1]), z(m[2]);
  const float det = glm::dot(x, glm::cross(y, z));
  // A reflecting matrix has a negative determinant, and a quaternion can't hold a reflection, so
  // the sign goes into the x scale. Diagonal (-1, 1, 1) gives that scale and an identity rotation.
  d.scale = Vec3(glm::length(x) * (std::signbit(det) ? -1.0f : 1.0f), glm::length(y), glm::length(z));
  d.rotation = quat_from_rotation(glm::mat3(x / d.scale.x, y / d.scale.y, z / d.scale.z));
  return d;
}

Quat matrix_rotation(const Mat4& m) { return decompose(m).rotation; }

Mat4 compose(Vec3 t, Quat q, Vec3 s) {
  Mat4 r = glm::mat4_cast(q);
  r[0] *= s.x;
  r[1] *= s.y;
  r[2] *= s.z;
  r[3] = glm::vec4(t, 1.0f);
  return r;
}

}  // namespace brenvik::anim
