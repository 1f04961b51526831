/*
 * Gathers what could stop a car along the route ahead, as a list of small circles with objects
 * first and wall pieces after them. A chain of large circles is laid along the route, with one
 * more around the car, and the collision world is queried once per circle. Neighbouring circles
 * overlap, so two sets that live for the whole scan keep an object or wall section from being
 * listed twice. Every piece must also lie inside some circle of the chain before it is kept.
 */
#include "brenvik/game/traffic/brenviks/route_scan.hpp"

#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/contacts/collider_circles.hpp"
#include "brenvik/game/traffic/contacts/cross_section.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr std::uint32_t wall_kind = 1, barrier_kind = 2;
constexpr std::uint32_t low_wall_bit = 1u << 20;

struct Circle {
  Vec3 centre;
  float radius = 0;
};

bool inside_some(const std::vector<Circle>& circles, float x, float z) {
  for (const Circle& c : circles)
    if (std::hypot(x - c.centre.x, z - c.centre.z) < c.radius) return true;
  return false;
}

std::vector<Circle> corridor_circles(const RoutePlan& plan, std::span<const Vec3> points, RoutePosition at,
                                     float look_ahead, Vec3 car) {
  std::vector<Circle> circles;
  // The subtraction would wrap with fewer than two points; route_scan returns before calling in
  // that case.
  const std::uint64_t last = points.size() - 2;
  // With a look_ahead of 60 the steps run from 0 to 84, giving eight circles unless the route ends
  // sooner.
  for (float l = 0; l <= look_ahead + 30; l += 12) {
    const RoutePosition p = route_advance(points, at.piece, at.fraction, l);
    const RouteFrame f = route_frame_at(plan.edges, points, p.piece, p.fraction);
    const float w = plan.edges.empty() ? 3.5f : core::fmax(f.left_width, f.right_width);
    // Half a step is 6, so on a straight route neighbouring circles meet exactly w + 3 to either
    // side. For w = 3.5 the radius is about 8.85.
    circles.push_back({{f.point.x, car.y + 1, f.point.z}, std::sqrt(36 + (w + 3) * (w + 3))});
    if (p.piece == last && p.fraction >= 1) break;
  }
  circles.push_back({{car.x, car.y + 1, car.z}, 10});
  return circles;
}

// Wall 0, kerb 1, or none.
std::optional<std::uint8_t> wall_class(const WallContact& t, float span, float height) {
  if (t.kind == wall_kind) {
    if (span >= 0.3f) return 0;
    if (span >= 0.06f) return 1;
    return std::nullopt;
  }
  // A barrier with the low wall bit set is ignored for a height of 1.5 but counts from 2.15
  // upward.
  if (t.kind == barrier_kind && span >= 0.3f && !((t.attributes & low_wall_bit) != 0 && height < 2.15f)) return 0;
  return std::nullopt;
}

std::int32_t centimetres(float v) { return core::round_saturate<std::int32_t>(v * 100); }

}  // namespace

std::vector<AheadObstacle> route_scan(const RoutePlan& plan, const FrameCollision& world, std::span<const Vec3> points,
                                      RoutePosition at, float look_ahead, Vec3 car, float height, float weight) {
  std::vector<AheadObstacle> objects, walls;
  if (points.size() < 2) return objects;
  const std::vector<Circle> circles = corridor_circles(plan, points, at, look_ahead, car);

  std::set<std::pair<std::uint32_t, std::uint32_t>> seen_objects;
  std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>> seen_sections;
  std::vector<NearObjectBody> bodies;
  std::vector<WallContact> triangles;
  std::vector<ColliderCircle> pieces;
  for (const Circle& circle : circles) {
    bodies.clear();
    triangles.clear();
    world.frame_surface_lookup(circle.centre, circle.radius, bodies);
    world.frame_sphere_contacts(circle.centre, circle.radius, triangles);
    for (const NearObjectBody& body : bodies) {
      const Collider object = collider_of(body);
      // Marked as seen before the filters, so a rejected object is not judged again in the next
      // circle.
      if (!seen_objects.insert({object.id, object.id2}).second) continue;
      // An object that has a strength from 1 to 99 is left out, unless its kind makes it stop the
      // car regardless.
      const bool stops = object.kind == 5 || (object.kind == 4 && weight < 1200) || object.has_strength == 0 ||
                         object.strength == 0 || object.strength > 99;
      if (!stops || !(std::abs(object.position.y - car.y) <= 4)) continue;
      pieces.clear();
      collider_circles(object, pieces);
      for (const ColliderCircle& c : pieces)
        if (inside_some(circles, c.x, c.z)) objects.push_back({c.x, c.y, c.z, c.radius, 0});
    }
    for (const WallContact& t : triangles) {
      const auto section = triangle_cross_section(t);
      if (!section) continue;
      const auto kind = wall_class(t, section->highest - section->lowest, height);
      // With the car at 10 and a height of 1.5, a section must reach into the band from 6 to 15.5.
      // The negated comparisons also reject NaN.
      if (!kind || !(section->lowest <= car.y + height + 4) || !(section->highest >= car.y - 4)) continue;
      // Sections that agree to the centimetre count as one, and the first to pass the filters
      // decides the kind.
      if (!seen_sections
               .insert({centimetres(section->start_x), centimetres(section->start_z), centimetres(section->end_x),
                        centimetres(section->end_z)})
               .second)
        continue;
      const float dx = section->end_x - section->start_x, dz = section->end_z - section->start_z;
      const float length = std::hypot(dx, dz);
      // One piece per 0.8 m, at most 4096 (a section over 3.2 km gets longer pieces), so one huge
      // triangle from a world file costs bounded work.
      const int n = std::max(core::saturate_cast<int>(core::fmin(std::ceil(length / 0.8f), 4096.0f)), 1);
      // The circle reaches the ends of its piece with 0.1 m to spare sideways. A 2 m section gives
      // three pieces with a radius of about 0.35.
      const float size = std::sqrt((length / (2.0f * n)) * (length / (2.0f * n)) + 0.01f);
      for (int k = 0; k < n; ++k) {
        const float u = (static_cast<float>(k) + 0.5f) / static_cast<float>(n);
        const float x = section->start_x + u * dx, z = section->start_z + u * dz;
        if (inside_some(circles, x, z)) walls.push_back({x, car.y, z, size, *kind});
      }
    }
  }
  objects.insert(objects.end(), walls.begin(), walls.end());
  return objects;
}

}  // namespace brenvik::game::traffic
