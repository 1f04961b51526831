#pragma once
// The few quaternion operations the ragdoll code needs, (x, y, z, w) order, single precision, over
// the shared Vec3 arithmetic.

#include <cmath>

#include "brenvik/game/physics/engine.hpp"
#include "brenvik/game/world/quat_ops.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::ragdoll_ops {

// v / |v| when that is finite and |v| is positive.
inline bool try_normalise(Vec3 v, Vec3& out) {
  const float n = length(v);
  if (!(n > 0) || !std::isfinite(1 / n)) return false;
  out = scale(v, 1 / n);
  return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

}  // namespace brenvik::game::ragdoll_ops
