/*
 * Finds a place where an NPC can hide from a threat, and tells whether the straight line between
 * two points is free. The search casts 16 level segments around the start and turns each usable
 * wall hit into a standing spot before that wall. A spot is kept when the threat cannot see a
 * crouched head there and a second spot beside it has a clear line to the threat. The cached entry
 * point remembers a failed search, so that it is not repeated while its inputs stay the same.
 */
#include "brenvik/game/combat/state/cover.hpp"

#include <bit>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float peek_offsets[4] = {0.7f, 1.1f, 1.5f, 2.0f};

// Comparing bits lets a NaN match itself, while 0 and -0 count as different.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(const Vec3& a, const Vec3& b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }

}  // namespace

bool line_clear(const FrameCollision& collision, const Vec3& from, const Vec3& to) {
  const float d = distance(from, to);
  if (d < 0.001f) return true;
  const Vec3 dir{(to.x - from.x) / d, (to.y - from.y) / d, (to.z - from.z) / d};
  // The ray stops 0.05 short, so the surface on which the end point rests does not block the line.
  return !collision.frame_raycast(from, dir, core::fmax(d - 0.05f, 0.0f)).hit();
}

std::optional<CoverSpot> find_cover(const FrameCollision& collision, const Vec3& f, const Vec3& t, float radius) {
  const Vec3 origin{f.x, f.y + 1.0f, f.z};
  std::optional<CoverSpot> best;
  float best_score = 0;
  for (int i = 0; i < 16; ++i) {
    const float a = static_cast<float>(i) * 0.0625f * 2.0f * 3.14159265f;
    const FrameHit hit = collision.frame_segment_cast(origin, {std::sin(a), 0, std::cos(a)}, radius);
    if (!hit.hit()) continue;
    float nx = hit.normal.x, nz = hit.normal.z;
    const float n2 = nx * nx + nz * nz;
    // Rejects floors and gentle slopes, and NaN normals too. It also keeps the division by nl
    // below away from zero.
    if (!(n2 >= 0.5f)) continue;
    const float nl = std::sqrt(n2);
    nx /= nl;
    nz /= nl;
    const float hx = hit.point.x + 0.45f * nx, hz = hit.point.z + 0.45f * nz;
    const auto gy = collision.frame_ground_height({hx, f.y + 1.0f, hz}, 1.2f);
    if (!gy || !(std::abs(*gy - f.y) <= 1.2f)) continue;
    if ((t.x - hx) * nx + (t.z - hz) * nz > 0) continue;  // the threat is on the open side
    const Vec3 hide{hx, *gy, hz};
    const float d_self = distance(f, hide);
    const float dy = *gy - f.y;
    const float d_threat = std::sqrt((hx - t.x) * (hx - t.x) + dy * dy + (hz - t.z) * (hz - t.z));
    // The lowest score wins. A spot 3 away from the start and 10 from the threat scores 3 + 0.4 *
    // 4 = 4.6.
    float score = d_self + 0.4f * std::abs(d_threat - 14.0f);
    if (d_threat < 5.0f) score += 20.0f;
    // Cheap rejection before the raycasts; on a tie the earlier direction stays.
    if (best && best_score <= score) continue;
    // The threat must not see the crouched head.
    const Vec3 head{hx, *gy + 0.9f, hz};
    const float dh = distance(t, head);
    if (dh < 0.001f) continue;
    const Vec3 to_head{(head.x - t.x) / dh, (head.y - t.y) / dh, (head.z - t.z) / dh};
    if (!collision.frame_raycast(t, to_head, dh - 0.05f).hit()) continue;
    // The wall normal turned by a quarter circle gives the direction along the wall, in which the
    // nearest offsets are tried first on both sides.
    const float lx = nz, lz = -nx;
    bool accepted = false;
    for (float k : peek_offsets) {
      for (float s : {1.0f, -1.0f}) {
        const float px = hx + s * k * lx, pz = hz + s * k * lz;
        const auto gp = collision.frame_ground_height({px, *gy + 1.0f, pz}, 1.2f);
        if (!gp) continue;
        if (!line_clear(collision, {hx, *gy + 1.0f, hz}, {px, *gp + 1.0f, pz})) continue;
        if (!line_clear(collision, {px, *gp + 1.5f, pz}, t)) continue;
        best = CoverSpot{hide, {px, *gp, pz}, {nx, 0, nz}};
        best_score = score;
        accepted = true;
        break;
      }
      if (accepted) break;
    }
  }
  return best;
}

std::optional<CoverSpot> find_cover_cached(ArmedNpc& npc, const FrameCollision& collision, const Vec3& from,
                                           const Vec3& threat) {
  const auto revision = collision.frame_generation();
  const float radius = npc.tuning.cover_radius;
  CoverCache& cache = npc.cover_cache;
  if (cache.valid && revision && *revision == cache.revision && same_bits(radius, cache.radius) &&
      same_bits(from, cache.position) && same_bits(threat, cache.threat))
    return std::nullopt;
  auto found = find_cover(collision, from, threat, radius);
  // A found spot leaves the cache invalid, so the next call searches afresh.
  cache = CoverCache{revision.has_value() && !found, revision.value_or(0), from, threat, radius};
  return found;
}

}  // namespace brenvik::game
