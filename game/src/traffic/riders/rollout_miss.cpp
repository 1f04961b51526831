#include "brenvik/game/traffic/riders/rollout_miss.hpp"

#include <cmath>

#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::traffic {

bool surely_missed_by_rollout(const Rollout& rollout, const Vec3& p, float a) {
  const Vec3 e = p - rollout.origin;
  const Vec3& f = rollout.forward;
  // A sum of three rounded products is off by far less than a thousandth of the sum of their
  // sizes; the root of a rounded sum of squares by far less than a thousandth of itself.
  const float terms = std::fabs(f.x * e.x) + std::fabs(f.y * e.y) + std::fabs(f.z * e.z);
  if (dot(f, e) < -a - (1e-3f * (terms + std::fabs(a)) + 1e-3f)) return true;
  if (std::fabs(p.y - rollout.origin.y) > 3.01f) return true;
  const float beyond = rollout.reach + a + 3;
  return length(e) > beyond + 1e-3f * std::fabs(beyond) + 1e-3f;
}

}  // namespace brenvik::game::traffic
