#pragma once
// The values that are not finite numbers, which every reader of values from players, mods and
// files must refuse: both NaNs and both infinities, and points with one such coordinate.

#include <array>
#include <limits>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::testkit {

inline constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
inline constexpr float infinity = std::numeric_limits<float>::infinity();
inline constexpr std::array<float, 4> non_finite_values{nan_value, -nan_value, infinity, -infinity};

// Every coordinate in turn set to every non-finite value, the others 0.
inline std::vector<game::Vec3> non_finite_points() {
  std::vector<game::Vec3> points;
  for (int axis = 0; axis < 3; ++axis)
    for (float v : non_finite_values) {
      game::Vec3 p;
      (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = v;
      points.push_back(p);
    }
  return points;
}

}  // namespace brenvik::testkit
