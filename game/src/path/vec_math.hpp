#pragma once
// The path module's own f32 distance helpers, over the shared Vec3 arithmetic.

#include <cmath>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::path_math {

inline float distance(Vec3 a, Vec3 b) { return length(sub(a, b)); }
inline float distance_squared(Vec3 a, Vec3 b) {
  const Vec3 d = sub(a, b);
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

}  // namespace brenvik::game::path_math
