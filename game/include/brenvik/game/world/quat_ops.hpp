#pragma once
// The quaternion arithmetic of Quat, single precision, shared by the cars, the combat rules and
// the ragdolls. Each formula is kept exactly as its users evaluate it.

#include <cmath>

#include "brenvik/game/world/quat.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {

// The Hamilton product a b: the rotation b first, then a.
inline Quat operator*(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// The inverse rotation of a unit quaternion.
inline Quat conjugate(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
// q / |q|, the identity when q has no usable length.
inline Quat normalised(Quat q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(n > 0) || !std::isfinite(n)) return {};
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}
// The rotation of q applied to v as v + w t + u x t with t = 2 (u x v), u the vector part: two
// cross products and no matrix. It rounds differently from the cars' rotate, which goes through
// the rotation matrix, hence its own name.
inline Vec3 rotate_by_cross(Quat q, Vec3 v) {
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 t = scale(cross(u, v), 2);
  return add(add(v, scale(t, q.w)), cross(u, t));
}

}  // namespace brenvik::game
