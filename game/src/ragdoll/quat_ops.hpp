#pragma once
// The few quaternion operations the ragdoll code needs, (x, y, z, w) order, single precision, over
// the shared Vec3 arithmetic.

#include <cmath>

#include "brenvik/game/physics/engine.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::ragdoll_ops {

using game::Quat;

inline Quat mul(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Quat conj(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
inline Quat normalised(Quat q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(n > 0) || !std::isfinite(n)) return {};
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}
inline Vec3 rotate(Quat q, Vec3 v) {
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 t = scale(cross(u, v), 2);
  return add(add(v, scale(t, q.w)), cross(u, t));
}

// v / |v| when that is finite and |v| is positive.
inline bool try_normalise(Vec3 v, Vec3& out) {
  const float n = length(v);
  if (!(n > 0) || !std::isfinite(1 / n)) return false;
  out = scale(v, 1 / n);
  return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

}  // namespace brenvik::game::ragdoll_ops
