/*
 * Keeps a moving body out of nearby walls by testing it as two spheres, at hip and chest height,
 * and shifting it horizontally when either meets a triangle. The triangles come from a cached set
 * around the body, gathered again once the set is too old or the body has left its centre. Each
 * call runs up to three passes over that set, then records in the same cache whether a wall was
 * touched and for how long. One cache therefore has to follow one body from call to call.
 */
#include "brenvik/game/peds/brain/wall_cache.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/brain/wall_contact.hpp"

namespace brenvik::game {
namespace {

constexpr float refill_after = 0.5f;   // s
constexpr float refill_distance2 = 1;  // m², squared 3-D distance from the cache's centre
constexpr float query_rise = 1.0f;
constexpr float query_radius = 2.5f;
constexpr float sphere_radius = 0.3f;
constexpr float hip_height = 0.7f;
constexpr float chest_height = 1.4f;
constexpr float band_low = 0.4f;
constexpr float band_high = 1.7f;
constexpr float min_horizontal = 0.2f;
constexpr int max_passes = 3;

Vec3 raised(const Vec3& p, float dy) { return {p.x, p.y + dy, p.z}; }

// The query reaches past what is needed now, because the body may drift 1 m before the next
// refill. The chest sphere then reaches at most 1 + 0.4 + 0.3 = 1.7 m from the query's centre,
// inside its 2.5 m.
void refill(WallCache& cache, const FrameCollision& collision, const Vec3& at) {
  cache.triangles.clear();
  collision.frame_sphere_contacts(raised(at, query_rise), query_radius, cache.triangles);
  std::erase_if(cache.triangles, [](const WallContact& t) {
    return t.kind == 3 || (t.kind == 2 && (t.attributes & wall_skip_bit) != 0);
  });
  cache.valid = true;
  cache.centre = at;
  cache.timer = 0;
}

// Vertex heights that are not numbers take no part in the band test.
bool outside_band(const WallContact& t, float y) {
  float lo = INFINITY, hi = -INFINITY;
  for (const Vec3& v : t.vertices) {
    lo = core::fmin(lo, v.y);
    hi = core::fmax(hi, v.y);
  }
  // With the feet at y = 10, a triangle whose top is at 10.3 is stepped over, and one that starts
  // at 11.8 is passed under.
  return hi < y + band_low || lo > y + band_high;
}

struct Pushes {
  bool any = false;
  Vec3 normal;
};

// Blends the pushes of one call into a unit normal: (1, 0) followed by (0, 1) gives about (0.71,
// 0.71). Two opposite normals cancel to length zero, so the newer one is taken instead of dividing
// by zero.
void add_push_normal(Pushes& pushes, float nx, float nz) {
  if (!pushes.any) {
    pushes.normal = {nx, 0, nz};
    pushes.any = true;
    return;
  }
  const float sx = pushes.normal.x + nx, sz = pushes.normal.z + nz;
  const float length = std::sqrt(sx * sx + sz * sz);
  if (length > 0 && std::isfinite(length))
    pushes.normal = {sx / length, 0, sz / length};
  else
    pushes.normal = {nx, 0, nz};
}

// One sphere test at `height` above the feet; true when it pushed.
bool push_sphere(const WallContact& t, const Vec3& previous, Vec3& current, float height, Pushes& pushes) {
  const auto contact = segment_contact(raised(previous, height), raised(current, height), sphere_radius, t);
  if (!contact) return false;
  const float h = std::sqrt(contact->normal.x * contact->normal.x + contact->normal.z * contact->normal.z);
  if (!(h >= min_horizontal)) return false;
  // Moving d sideways gains only d * h along the contact normal, hence the division: depth 0.1
  // with h = 0.5 needs 0.2 m. The test above keeps h from making this shift huge.
  const float d = contact->depth / h + 0.0001f;
  const float nx = contact->normal.x / h, nz = contact->normal.z / h;
  current.x += d * nx;
  current.z += d * nz;
  add_push_normal(pushes, nx, nz);
  return true;
}

}  // namespace

Vec3 push_out_of_walls(WallCache& cache, const FrameCollision& collision, const Vec3& previous, Vec3& current,
                       float dt) {
  // A step time that is not a finite non-negative number counts as none: a NaN timer would never
  // reach the refill time again, and a wall that streamed in would go unseen.
  if (!(dt >= 0 && dt < INFINITY)) dt = 0;
  cache.timer += dt;
  const float dx = current.x - cache.centre.x, dy = current.y - cache.centre.y, dz = current.z - cache.centre.z;
  if (!cache.valid || !(cache.timer <= refill_after) || dx * dx + dy * dy + dz * dz > refill_distance2)
    refill(cache, collision, current);

  Pushes pushes;
  // A push from one triangle can drive the body into another one already tested, so the set is
  // walked again until a pass pushes nothing.
  for (int pass = 0; pass < max_passes && !cache.triangles.empty(); ++pass) {
    bool pushed = false;
    for (const WallContact& t : cache.triangles) {
      if (outside_band(t, current.y)) continue;
      pushed |= push_sphere(t, previous, current, hip_height, pushes);
      pushed |= push_sphere(t, previous, current, chest_height, pushes);
    }
    if (!pushed) break;
  }
  cache.touched = pushes.any;
  // Without a touch the last normal stays in place, so it describes the present only while touched
  // is true.
  if (pushes.any) cache.contact_normal = pushes.normal;
  if (cache.touched) {
    ++cache.streak;
    cache.free_time = 0;
  } else {
    cache.streak = 0;
    cache.free_time += dt;
  }
  return current;
}

}  // namespace brenvik::game
