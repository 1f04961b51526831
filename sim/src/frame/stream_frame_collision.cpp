/*
 * Answers collision questions by handing each one to the world query functions over `world_` and
 * reshaping the results into `game` types where needed. The segment casts and the raycast share
 * one converter, frame_hit, which classifies the struck triangle through triangle_hit_kind. The
 * compound cast has no triangle to convert, so it fills its result by hand. The other queries pass
 * their arguments straight through.
 */
#include "brenvik/sim/frame/stream_frame_collision.hpp"

#include "../collision/geometry.hpp"

namespace brenvik::sim {
namespace {

// One scratch list per thread for the floor triangles of frame_cached_query.
thread_local std::vector<CollisionTriangle> floor_scratch;

}  // namespace

// The first matching test wins, so the order is part of the result. A barrier gives 1 whatever its
// surface byte, and so does a wall with a non-zero part_id. A surface from 0xC0 to 0xC8 carries
// the kind itself: 0xC3 gives 3, even on a floor triangle.
std::uint8_t triangle_hit_kind(const CollisionTriangle& t) {
  const std::uint32_t surface = (t.attributes >> 8) & 0xFF;
  if (t.kind == TriangleKind::Barrier) return 1;
  if (t.kind == TriangleKind::Wall && t.part_id != 0) return 1;
  if (surface >= 0xC0 && surface <= 0xC8) return static_cast<std::uint8_t>(surface - 0xC0);
  if (surface == 5 || surface == 9 || surface == 17 || surface == 36) return 6;
  if (surface >= 12 && surface <= 16) return 5;
  if (t.kind == TriangleKind::Floor) return 2;
  return 3;
}

// `origin` and `direction` must be those of the cast, because the point is rebuilt by going
// hit.value along them. A miss returns the default FrameHit.
game::FrameHit frame_hit(const TriangleHit& hit, const Vec3& origin, const Vec3& direction) {
  game::FrameHit out;
  if (!hit.hit()) return out;
  const CollisionTriangle& t = hit.triangle;
  out.distance = hit.value;
  out.point = {origin.x + direction.x * hit.value, origin.y + direction.y * hit.value,
               origin.z + direction.z * hit.value};
  // A normal that runs with the ray is flipped, so callers get the side facing back towards the
  // origin.
  out.normal = dot(t.normal, direction) > 0 ? -t.normal : t.normal;
  out.face_value = t.face_value;
  out.surface = static_cast<std::uint8_t>((t.attributes >> 8) & 0xFF);
  out.hit_kind = triangle_hit_kind(t);
  return out;
}

std::optional<float> StreamFrameCollision::frame_ground_height(const Vec3& point, float rise) const {
  return ground_height_at(world_, point, rise);
}

void StreamFrameCollision::frame_sphere_contacts(const Vec3& centre, float radius,
                                                 std::vector<game::WallContact>& out) const {
  wall_contacts_near(world_, centre, radius, out);
}

void StreamFrameCollision::frame_cached_query(const Vec3& centre, float radius,
                                              std::vector<game::TriangleVertices>& out) const {
  // The list is moved out while in use, so a nested call on this thread could not clear it
  // mid-loop, and moved back to keep its capacity.
  std::vector<CollisionTriangle> scratch = std::move(floor_scratch);
  scratch.clear();
  floor_triangles_near(world_, centre, radius, scratch);
  // Triangles are appended; entries already in `out` stay.
  for (const CollisionTriangle& t : scratch) out.push_back({t.v0, t.v1, t.v2});
  floor_scratch = std::move(scratch);
}

game::FrameHit StreamFrameCollision::frame_segment_cast(const Vec3& origin, const Vec3& direction,
                                                        float length) const {
  return frame_hit(world_segment_cast(world_, origin, origin, direction, length), origin, direction);
}

// `filter_point` decides which sections' barriers and walls count, while the distance is still
// measured from `origin`.
game::FrameHit StreamFrameCollision::frame_segment_cast_from(const Vec3& filter_point, const Vec3& origin,
                                                             const Vec3& direction, float length) const {
  return frame_hit(world_segment_cast(world_, filter_point, origin, direction, length), origin, direction);
}

game::FrameHit StreamFrameCollision::frame_raycast(const Vec3& origin, const Vec3& direction, float length) const {
  return frame_hit(world_raycast(world_, origin, direction, length), origin, direction);
}

game::FrameHit StreamFrameCollision::frame_shape_cast(const Vec3& origin, const Vec3& direction, float length) const {
  game::FrameHit out;
  const auto hit = compound_raycast(world_, origin, direction, length);
  if (!hit) return out;
  out.distance = hit->t;
  out.point = origin + direction * hit->t;
  // A compound hit carries no face, so the reversed ray stands in for the normal.
  out.normal = -direction;
  out.face_value = 0xFFFF;
  out.surface = 0;
  out.hit_kind = 0;
  return out;
}

void StreamFrameCollision::frame_surface_lookup(const Vec3& point, float radius,
                                                std::vector<game::NearObjectBody>& out) const {
  object_bodies_near(world_, point, radius, out);
}

StairsHeight StreamFrameCollision::frame_box_query(const Vec3& point) const { return stairs_height_at(world_, point); }

std::optional<std::uint32_t> StreamFrameCollision::frame_point_query(const Vec3& point, float rise) const {
  return floor_attributes_at(world_, point, rise);
}

std::optional<std::uint32_t> StreamFrameCollision::frame_point_query_b(const Vec3& point) const {
  return section_at(world_, point);
}

// `start` is a mutable reference, so pass a copy when the original position is still needed.
std::optional<std::uint32_t> StreamFrameCollision::frame_tile_query(Vec3& start, const Vec3& end) const {
  return portal_walk(world_, start, end);
}

bool StreamFrameCollision::frame_pair_query(const Vec3& a, const Vec3& b) const {
  return barrier_free_line(world_, a, b);
}

std::optional<std::uint64_t> StreamFrameCollision::frame_generation() const { return world_.generation; }

}  // namespace brenvik::sim
