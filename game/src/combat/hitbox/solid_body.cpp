/*
 * Casts rays against a triangle body that a transform places in the world. A ray is taken into the
 * body's frame, tested against the slightly grown bounds and then against triangles, and the
 * nearest hit is carried back. Local and world distances differ by the factor k, so lengths are
 * multiplied by k on the way in and divided by it on the way out. The bounds must enclose the
 * triangles, as make_body_shape ensures, because a ray that misses the box never reaches them.
 */
#include "brenvik/game/combat/hitbox/solid_body.hpp"

#include <cmath>

#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float slab_grow = 0.01f;
// An origin within this local margin of the box counts as inside, and the casts then report no
// hit.
constexpr float inside_grow = 0.3f;
constexpr float min_scale = 1e-6f;

Vec3 from_glm(glm::vec3 v) { return {v.x, v.y, v.z}; }
glm::vec3 to_glm(Vec3 v) { return {v.x, v.y, v.z}; }

struct Slab {
  float t_in = 0, t_out = 0;
};

// The box grown by 0.01 against a unit ray; NaN quotients are passed over.
std::optional<Slab> slab_test(const BodyShape& shape, const Vec3& o, const Vec3& d) {
  const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
  const float lo[3] = {shape.bounds_min.x, shape.bounds_min.y, shape.bounds_min.z};
  const float hi[3] = {shape.bounds_max.x, shape.bounds_max.y, shape.bounds_max.z};
  float t_in = -INFINITY, t_out = INFINITY;
  for (int axis = 0; axis < 3; ++axis) {
    // A zero direction component gives infinite quotients. Between the two planes they have
    // opposite signs and set no limit; outside they share a sign and leave the interval empty.
    const float a = (lo[axis] - slab_grow - os[axis]) / ds[axis];
    const float b = (hi[axis] + slab_grow - os[axis]) / ds[axis];
    t_in = core::fmax(t_in, core::fmin(a, b));
    t_out = core::fmin(t_out, core::fmax(a, b));
  }
  // A ray that starts within the box enters at 0, not behind its origin.
  t_in = core::fmax(t_in, 0.0f);
  if (t_in > t_out || t_out < 0) return std::nullopt;
  return Slab{t_in, t_out};
}

bool inside_grown(const BodyShape& shape, const Vec3& p) {
  return p.x >= shape.bounds_min.x - inside_grow && p.x <= shape.bounds_max.x + inside_grow &&
         p.y >= shape.bounds_min.y - inside_grow && p.y <= shape.bounds_max.y + inside_grow &&
         p.z >= shape.bounds_min.z - inside_grow && p.z <= shape.bounds_max.z + inside_grow;
}

Vec3 facing_normal(const ShapeTriangle& t, const Vec3& d) {
  const Vec3 n = cross(t.edge1, t.edge2);
  const float inverse = 1 / length(n);
  Vec3 unit = std::isfinite(inverse) && inverse > 0 ? scale(n, inverse) : scale(d, -1);
  // ray_triangle accepts either side of a triangle, so the normal is turned to face the ray
  // whatever the winding.
  if (dot(unit, d) > 0) unit = scale(unit, -1);
  return unit;
}

// The body's frame for a world ray: the local origin and the direction through the inverse.
struct LocalRay {
  Vec3 origin;
  Vec3 direction;  // not unit: its length k is the local length of one world metre
  float k = 0;
};

LocalRay to_local(const SolidBody& body, const Vec3& o, const Vec3& d) {
  const glm::mat4 inverse = glm::inverse(body.transform);
  const Vec3 local = from_glm(glm::vec3(inverse * glm::vec4(to_glm(o), 1.0f)));
  // The mat3 drops the translation, which must move the origin but not a direction.
  const Vec3 dir = from_glm(glm::mat3(inverse) * to_glm(d));
  return {local, dir, length(dir)};
}

BodyHit to_world(const SolidBody& body, const BodyHit& local, float distance, const Vec3& d) {
  BodyHit hit = local;
  hit.distance = distance;
  hit.point = from_glm(glm::vec3(body.transform * glm::vec4(to_glm(local.point), 1.0f)));
  const Vec3 n = from_glm(glm::mat3(body.transform) * to_glm(local.normal));
  // The transform may carry scale, so the normal is brought back to unit length.
  const float inverse = 1 / length(n);
  hit.normal = std::isfinite(inverse) && inverse > 0 ? scale(n, inverse) : scale(d, -1);
  return hit;
}

std::uint8_t part_flag(const SolidBody& body, std::uint8_t part) {
  // Part numbers beyond the table read as 0, so body_segment_cast does not skip their triangles.
  return part < body_part_flag_count ? body.part_flags[part] : 0;
}

}  // namespace

BodyShape make_body_shape(std::vector<ShapeTriangle> triangles) {
  BodyShape shape;
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const ShapeTriangle& t : triangles) {
    for (const Vec3& p : {t.corner, add(t.corner, t.edge1), add(t.corner, t.edge2)}) {
      lo = {core::fmin(lo.x, p.x), core::fmin(lo.y, p.y), core::fmin(lo.z, p.z)};
      hi = {core::fmax(hi.x, p.x), core::fmax(hi.y, p.y), core::fmax(hi.z, p.z)};
    }
  }
  // Without triangles the corners would stay at opposite infinities, so the box becomes a point at
  // the origin.
  if (triangles.empty()) lo = hi = {};
  shape.triangles = std::move(triangles);
  shape.bounds_min = lo;
  shape.bounds_max = hi;
  return shape;
}

std::optional<float> ray_triangle(const Vec3& o, const Vec3& d, const ShapeTriangle& tri) {
  const Vec3 p = cross(d, tri.edge2);
  const float det = dot(tri.edge1, p);
  // The determinant nears zero when the ray is parallel to the triangle or the triangle has no
  // area. The negated test refuses NaN as well.
  if (!(std::abs(det) >= 1e-9f)) return std::nullopt;
  const Vec3 s = sub(o, tri.corner);
  const float u = dot(s, p) / det;
  if (!(u >= 0 && u <= 1)) return std::nullopt;
  const Vec3 q = cross(s, tri.edge1);
  const float v = dot(d, q) / det;
  if (!(v >= 0) || !(u + v <= 1)) return std::nullopt;
  const float t = dot(tri.edge2, q) / det;
  if (t >= 0) return t;
  return std::nullopt;
}

std::optional<BodyHit> shape_ray_cast(const BodyShape& shape, const Vec3& o, const Vec3& d, float longest,
                                      std::uint8_t filter) {
  const auto slab = slab_test(shape, o, d);
  if (!slab || longest < slab->t_in) return std::nullopt;
  // The search ends just past the box exit or at the end of the ray, whichever comes first.
  const float limit = core::fmin(slab->t_out + slab_grow, longest);
  const ShapeTriangle* best = nullptr;
  float best_t = 0;
  for (const ShapeTriangle& t : shape.triangles) {
    // Only triangles whose first tag is 0 and whose second equals filter take part.
    if (t.tag[0] != 0 || t.tag[1] != filter) continue;
    const auto hit = ray_triangle(o, d, t);
    if (!hit || !(*hit <= limit)) continue;
    if (!best || *hit < best_t) best = &t, best_t = *hit;
  }
  if (!best) return std::nullopt;
  return BodyHit{best->tag, best_t, add(o, scale(d, best_t)), facing_normal(*best, d)};
}

std::optional<BodyHit> body_ray_cast(const SolidBody& body, const Vec3& o, const Vec3& d, float longest) {
  if (!body.shape) return std::nullopt;
  const LocalRay ray = to_local(body, o, d);
  if (inside_grown(*body.shape, ray.origin)) return std::nullopt;
  if (!(longest > 0) || !(ray.k >= min_scale)) return std::nullopt;
  // For a body scaled by 2, k is 0.5: a reach of 10 becomes 5 local, and a local hit at 3 returns
  // as 6. The filter of 0 limits this cast to part 0.
  const auto local = shape_ray_cast(*body.shape, ray.origin, scale(ray.direction, 1 / ray.k), longest * ray.k, 0);
  if (!local) return std::nullopt;
  return to_world(body, *local, local->distance / ray.k, d);
}

std::optional<BodyHit> body_part0_cast(const SolidBody& body, const Vec3& o, const Vec3& d, float longest) {
  // Bit 0 of the first flag switches this cast on; the triangles tested are those of
  // body_ray_cast.
  if ((body.part_flags[0] & 1) == 0) return std::nullopt;
  return body_ray_cast(body, o, d, longest);
}

// Tests only the stretch from a to b along the ray, and considers triangles of all tags except
// flagged parts, where body_ray_cast takes part 0 alone.
std::optional<BodyHit> body_segment_cast(const SolidBody& body, const Vec3& o, const Vec3& d, float a, float b) {
  if (!body.shape) return std::nullopt;
  const BodyShape& shape = *body.shape;
  const LocalRay ray = to_local(body, o, d);
  // The inside test looks at the ray's own origin, not at the point where the stretch begins.
  if (inside_grown(shape, ray.origin) || !(a < b)) return std::nullopt;
  if (!(ray.k >= min_scale)) return std::nullopt;
  // direction already has length k, so the world distance a needs no further conversion.
  const Vec3 start = add(ray.origin, scale(ray.direction, a));
  const Vec3 u = scale(ray.direction, 1 / ray.k);
  const auto slab = slab_test(shape, start, u);
  if (!slab) return std::nullopt;
  const float piece = (b - a) * ray.k;
  if (piece < slab->t_in) return std::nullopt;
  const float limit = core::fmin(slab->t_out + slab_grow, piece);
  const ShapeTriangle* best = nullptr;
  float best_t = 0;
  for (const ShapeTriangle& t : shape.triangles) {
    // A nonzero flag removes its part from the cast; triangles whose first tag is not 0 are tested
    // whatever the flags say.
    if (t.tag[0] == 0 && part_flag(body, t.tag[1]) != 0) continue;
    const auto hit = ray_triangle(start, u, t);
    if (!hit || !(*hit <= limit)) continue;
    if (!best || *hit < best_t) best = &t, best_t = *hit;
  }
  if (!best) return std::nullopt;
  const BodyHit local{best->tag, best_t, add(start, scale(u, best_t)), facing_normal(*best, u)};
  // best_t counts from the start of the stretch, so a is added back: a = 2, k = 0.5 and a local
  // hit at 1 give 4.
  return to_world(body, local, a + best_t / ray.k, d);
}

}  // namespace brenvik::game
