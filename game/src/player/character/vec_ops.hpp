#pragma once
// The character controller's own vector helpers, over the shared Vec3 arithmetic.

#include <cmath>
#include <numbers>

#include "brenvik/game/world/vec3.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::player_ops {

inline Vec3 flat(Vec3 a) { return {a.x, 0, a.z}; }
inline float flat_length(Vec3 a) { return std::hypot(a.x, a.z); }
inline Vec3 forward(float yaw) { return {std::sin(yaw), 0, std::cos(yaw)}; }
// The side vector of a yaw: (cos a, 0, -sin a).
inline Vec3 side(float yaw) { return {std::cos(yaw), 0, -std::sin(yaw)}; }

inline bool try_normalise(Vec3 v, Vec3& out) {
  const float n = length(v);
  if (!(n > 0) || !std::isfinite(1 / n)) return false;
  out = scale(v, 1 / n);
  return true;
}

// Into (-pi, pi].
inline float wrap_angle(float a) {
  constexpr float pi = std::numbers::pi_v<float>, tau = 2 * std::numbers::pi_v<float>;
  if (!std::isfinite(a)) return a;
  float x = std::fmod(a + pi, tau);
  if (x <= 0) x += tau;
  return x - pi;
}

inline float clamp01(float x) { return x < 0 ? 0 : (x > 1 ? 1 : (x == x ? x : 0)); }

}  // namespace brenvik::game::player_ops
