/*
 * Finds where a point meets a sampled path: coarse bounds come first, then the first sample in
 * list order whose slab holds the point gives the distance ahead, the speed along the path and the
 * lateral offset.
 */
#include "brenvik/game/traffic/decide/rollout_hit.hpp"

#include <cmath>

namespace brenvik::game::traffic {
namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float norm(Vec3 a) { return std::sqrt(dot(a, a)); }

// The horizontal perpendicular (t.z, 0, -t.x) made unit; zero when it cannot be.
Vec3 plus_side(Vec3 t) {
  const float len = std::sqrt(t.z * t.z + t.x * t.x);
  const float inverse = 1.0f / len;
  if (!std::isnormal(inverse) || inverse <= 0) return {};
  return {t.z * inverse, 0, -t.x * inverse};
}

}  // namespace

std::optional<RolloutHit> rollout_point_hit(const Rollout& r, const Vec3& p, const Vec3& v, float a, float b) {
  const Vec3 e = sub(p, r.origin);
  if (dot(r.forward, e) < -a || std::fabs(p.y - r.origin.y) > 3 || norm(e) > r.reach + a + 3) return std::nullopt;
  for (const RolloutSample& s : r.samples) {
    const Vec3 d = sub(p, s.point);
    const float along = dot(d, s.tangent);
    // The slab reaches 1 + a either way: a = 0.5 takes points less than 1.5 along the tangent.
    if (!(std::fabs(along) < 1 + a)) continue;
    const Vec3 across = sub(d, {s.tangent.x * along, s.tangent.y * along, s.tangent.z * along});
    if (!(norm(across) < b + 0.55f)) continue;
    Vec3 n = plus_side(s.tangent);
    // The normal points away from the oncoming side, so lateral offsets grow away from it.
    if (!r.oncoming_on_minus) n = {-n.x, -n.y, -n.z};
    return RolloutHit{along + s.along - r.half_length - a, dot(v, s.tangent), dot(across, n) + s.lateral};
  }
  return std::nullopt;
}

}  // namespace brenvik::game::traffic
