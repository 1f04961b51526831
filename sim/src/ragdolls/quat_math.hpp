#pragma once
// The quaternion arithmetic of the ragdoll code on the physics side's (x, y, z, w) records, and
// the conversions to and from the animation runtime's quaternions.

#include <cmath>

#include "brenvik/anim/lib/quat.hpp"
#include "brenvik/game/physics/engine.hpp"
#include "brenvik/game/world/quat_ops.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::sim {

using game::Vec3;
using game::Quat;
using game::conjugate;
using game::normalised;
using game::rotate_by_cross;

// The turn about +y by h: (0, sin(h/2), 0, cos(h/2)).
inline Quat heading_rotation(float h) { return {0, std::sin(h / 2), 0, std::cos(h / 2)}; }

inline Quat from_glm(const anim::Quat& q) { return {q.x, q.y, q.z, q.w}; }
inline anim::Quat to_glm(const Quat& q) { return anim::Quat(q.w, q.x, q.y, q.z); }
inline Vec3 from_glm(const anim::Vec3& v) { return {v.x, v.y, v.z}; }
inline anim::Vec3 to_glm(const Vec3& v) { return anim::Vec3(v.x, v.y, v.z); }

// v normalised, or `fallback` when v has no usable length (zero or not finite).
inline Vec3 direction(const Vec3& v, const Vec3& fallback) {
  const float n = game::length(v);
  if (!(n > 0) || !std::isfinite(n)) return fallback;
  const Vec3 d = game::scale(v, 1 / n);
  return game::finite(d) ? d : fallback;
}

}  // namespace brenvik::sim
