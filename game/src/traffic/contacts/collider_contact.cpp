/*
 * Tests a car's footprint against one collider and reports how they touch. Nearby bodies are first
 * turned into colliders, whose kind then selects a post, box or zone test. The car becomes a flat
 * oriented box for the first two, and a box object with a short enough diagonal is handled as a
 * post. Zones look at the wheel points instead and report which wheels are inside. A
 * default-constructed result means no contact.
 */
#include "brenvik/game/traffic/contacts/collider_contact.hpp"

#include <cmath>

#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game {
namespace {

// The car's box on the ground plane. The axes must have unit length, because projections onto them
// are compared directly with the half sizes.
struct Probe {
  V2 centre, forward, side;
  float half_length, half_width;
  std::array<V2, 4> corners;
};

Probe probe_of(const CarFootprint& car) {
  Probe p{{car.centre_x, car.centre_z}, {car.axis_x, car.axis_z}, {-car.axis_z, car.axis_x},
          car.half_length, car.half_width, {}};
  const V2 f = p.forward * p.half_length, s = p.side * p.half_width;
  p.corners = {p.centre + f + s, p.centre + f - s, p.centre - f - s, p.centre - f + s};
  return p;
}

// Bit 0 says the collider can be tested. For box kinds, collider_of sets it only when a box was
// supplied, so the placement is read after this check.
bool solid(const Collider& c) { return (c.flags & 1) != 0; }
Vec3 placement_column(const Collider& c, int i) {
  return {c.placement[4 * i], c.placement[4 * i + 1], c.placement[4 * i + 2]};
}

ColliderContact solid_contact(const CarFootprint& car, V2 point, V2 normal, float depth) {
  ColliderContact r;
  r.kind = ColliderContactKind::solid;
  r.point = {point.x, car.centre_height, point.z};
  r.normal = {normal.x, 0, normal.z};
  r.depth = depth;
  r.hit = 1;
  return r;
}

struct Touch {
  V2 point, normal;
  float depth;
};

// A circle against the car's box; the normal points from the circle toward the box.
std::optional<Touch> circle_box(const Probe& box, V2 centre, float radius) {
  const V2 off = centre - box.centre;
  const float along = dot(off, box.forward), across = dot(off, box.side);
  // Clamping the centre's coordinates to the box gives the nearest point of the box, q. A circle
  // of radius 0.5 whose centre is 0.3 away from q has a depth of 0.2.
  const float ca = std::fmax(-box.half_length, std::fmin(along, box.half_length));
  const float cc = std::fmax(-box.half_width, std::fmin(across, box.half_width));
  const V2 q = box.centre + box.forward * ca + box.side * cc;
  const V2 d = q - centre;
  const float d2 = dot(d, d);
  if (d2 > 1e-8f) {
    const float dist = std::sqrt(d2);
    if (!(dist < radius)) return std::nullopt;
    return Touch{q, d * (1 / dist), radius - dist};
  }
  // The centre lies inside the box: out through the nearer face; the car moves away from it.
  const float across_room = box.half_width - std::fabs(across) + radius;
  const float along_room = box.half_length - std::fabs(along) + radius;
  if (across_room > along_room) {
    const float sign = along < 0 ? -1.0f : 1.0f;
    return Touch{box.centre + box.forward * (sign * box.half_length) + box.side * across, box.forward * -sign,
                 along_room};
  }
  const float sign = across < 0 ? -1.0f : 1.0f;
  return Touch{box.centre + box.side * (sign * box.half_width) + box.forward * along, box.side * -sign, across_room};
}

ColliderContact post_test(const CarFootprint& car, const Probe& box, Vec3 post, float radius, int strength) {
  // The post's height must lie between 0.6 below the car's origin and the roof, or it is passed
  // over.
  if (post.y < car.origin_height - 0.6f || post.y > car.origin_height + car.roof) return {};
  const auto touch = circle_box(box, flat(post), radius + 0.15f);
  if (!touch) return {};
  // Strength 0 and strengths from 200 up do not give way: the car gets the full depth and the
  // object no push.
  if (strength == 0 || strength >= 200) return solid_contact(car, touch->point, touch->normal, touch->depth);
  // A yielding object is pushed away from the car's centre.
  V2 u = flat(post) - box.centre;
  const float len = std::hypot(u.x, u.z);
  // When the post sits exactly at the box centre there is no direction to take, so the reversed
  // contact normal serves.
  u = len > 0 ? u * (1 / len) : touch->normal * -1.0f;
  ColliderContact r;
  r.kind = strength > 100 ? ColliderContactKind::solid : ColliderContactKind::yielding;
  r.point = {touch->point.x, car.centre_height, touch->point.z};
  r.normal = {touch->normal.x, 0, touch->normal.z};
  // Strengths 101 to 199 report a solid contact with zero depth, and those from 1 to 100 a
  // yielding one with the real depth. Both carry a push for the object.
  r.depth = strength > 100 ? 0 : touch->depth;
  r.push = {u.x * touch->depth, 0, u.z * touch->depth};
  r.hit = 1;
  return r;
}

// The car's box against a convex quadrilateral by separating axes.
std::optional<Touch> box_quad(const Probe& box, const std::array<V2, 4>& quad) {
  // Two adjacent edges are enough for the quadrilateral because box_test passes a parallelogram,
  // whose opposite sides are parallel.
  const std::array<V2, 4> candidates = {box.forward, box.side, quad[1] - quad[0], quad[2] - quad[1]};
  V2 quad_centre;
  for (const V2& c : quad) quad_centre = quad_centre + c * 0.25f;
  std::optional<V2> best_axis;
  float best = INFINITY;
  for (int i = 0; i < 4; ++i) {
    V2 axis = candidates[i];
    if (i >= 2) axis = {-axis.z, axis.x};  // an edge's normal
    const float inv = 1 / std::hypot(axis.x, axis.z);
    // An edge of zero length makes inv infinite; skipping it keeps NaN out of the projections.
    if (!std::isnormal(inv)) continue;
    axis = axis * inv;
    float bmin = INFINITY, bmax = -INFINITY, qmin = INFINITY, qmax = -INFINITY;
    for (const V2& c : box.corners) bmin = std::fmin(bmin, dot(c, axis)), bmax = std::fmax(bmax, dot(c, axis));
    for (const V2& c : quad) qmin = std::fmin(qmin, dot(c, axis)), qmax = std::fmax(qmax, dot(c, axis));
    const float overlap = std::fmin(bmax, qmax) - std::fmax(bmin, qmin);
    // One axis without overlap proves the shapes are apart, so the remaining axes need no test.
    if (!(overlap > 0)) return std::nullopt;
    // The axis with the least overlap is the shortest way out, and that overlap becomes the depth.
    // On a tie the earlier axis stays, which favours the car's own axes.
    if (overlap < best) best = overlap, best_axis = axis;
  }
  if (!best_axis) return std::nullopt;
  V2 axis = *best_axis;
  // The sign of an axis is arbitrary up to here; it is turned to point from the object toward the
  // car.
  if (dot(box.centre - quad_centre, axis) < 0) axis = axis * -1.0f;
  // The box corner deepest inside the object.
  V2 deepest = box.corners[0];
  for (const V2& c : box.corners)
    if (dot(c, axis) < dot(deepest, axis)) deepest = c;
  return Touch{deepest, axis, best};
}

ColliderContact box_test(const CarFootprint& car, const Probe& box, const Collider& object, int strength,
                         bool height_test) {
  const Vec3 x = placement_column(object, 0), y = placement_column(object, 1), z = placement_column(object, 2);
  const Vec3 t = placement_column(object, 3);
  // The placement's columns are the full edge vectors of the box, so half steps from the origin
  // reach its faces and corners.
  const Vec3 base = t - 0.5f * y;
  const std::array<Vec3, 4> corners = {base - 0.5f * x - 0.5f * z, base + 0.5f * x - 0.5f * z,
                                       base + 0.5f * x + 0.5f * z, base - 0.5f * x + 0.5f * z};
  if (height_test) {
    float lowest = corners[0].y;
    for (const Vec3& c : corners) lowest = std::fmin(lowest, c.y);
    // Objects up to 8 cm above the roof still count.
    if (lowest - 0.08f > car.origin_height + car.roof) return {};
  }
  const Vec3 diagonal = x + z;
  const float span = std::hypot(diagonal.x, diagonal.z);
  if (span < 1.1f) {
    // Small enough to count as a post.
    Vec3 mean = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
    mean.y = corners[0].y;
    // The radius is a little under half the diagonal: a span of 0.96 gives 0.4, to which post_test
    // adds 0.15.
    return post_test(car, box, mean, span / 2.4f, strength);
  }
  // Larger boxes with a strength below 100 do not touch the car at all; as posts they would still
  // be tested.
  if (strength < 100) return {};
  const auto touch = box_quad(box, {flat(corners[0]), flat(corners[1]), flat(corners[2]), flat(corners[3])});
  if (!touch) return {};
  return solid_contact(car, touch->point, touch->normal, touch->depth);
}

ColliderContact zone_test(const CarFootprint& car, const Collider& object) {
  if (!solid(object)) return {};
  const auto inverse = invert(object.placement);
  if (!inverse) return {};
  // In the box's own coordinates its faces lie at 0.5, so 0.3 of world height is divided by the y
  // column's length. A box 2 high gives a tolerance of 0.65.
  const float tolerance = 0.5f + 0.3f / length(placement_column(object, 1));
  std::uint8_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const Vec3 p = apply(*inverse, car.wheel_points[i], 1);
    if (std::fabs(p.x) <= 0.5f && std::fabs(p.z) <= 0.5f && std::fabs(p.y) <= tolerance)
      mask |= static_cast<std::uint8_t>(1u << i);
  }
  // Bit i belongs to wheel point i, so a mask of 5 means points 0 and 2 are in the zone.
  if (!mask) return {};
  ColliderContact r;
  r.kind = ColliderContactKind::yielding;
  r.zone = 1;
  r.wheel_mask = mask;
  return r;
}

}  // namespace

Collider collider_of(const NearObjectBody& body) {
  Collider c;
  const bool box_kind = body.kind_byte == 1 || body.kind_byte == 4 || body.kind_byte == 5 || body.kind_byte == 6;
  c.flags = !box_kind || body.has_box == 1 ? 1 : 0;
  if (body.has_box == 1) c.placement = body.box;
  c.id = body.section_number;
  c.id2 = body.placed_position;
  // The cast keeps the bit pattern, so a signed byte of -56 becomes strength 200.
  c.strength = static_cast<std::uint8_t>(body.signed_byte);
  c.has_strength = body.flag_byte != 0 ? 1 : 0;
  c.kind = body.kind_byte;
  c.position = body.position;
  c.radius = body.model_value;
  return c;
}

ColliderContact car_collider_contact(const CarFootprint& car, const Collider& object) {
  // An object without a strength counts as 200, which both the post and box tests treat as
  // immovable.
  const int strength = object.has_strength ? object.strength : 200;
  const Probe box = probe_of(car);
  switch (object.kind) {
    case 4:
      if (car.mass_class < 1200) {
        // Light cars stop against these whatever their strength.
        if (!solid(object) || std::fabs(object.position.y - car.origin_height) > 3 || car.clearance >= 0.405f)
          return {};
        // The value 244 is past both the 100 and 200 limits, so the object's own strength plays no
        // part. The roof test is off because the height difference was limited just above.
        return box_test(car, box, object, 244, false);
      }
      [[fallthrough]];
    case 1:
    case 6:
      return solid(object) ? box_test(car, box, object, strength, true) : ColliderContact{};
    case 5:
      return zone_test(car, object);
    default:
      // The remaining kinds are tested from their position and radius alone, without a placement.
      return post_test(car, box, object.position, object.radius, strength);
  }
}

}  // namespace brenvik::game
