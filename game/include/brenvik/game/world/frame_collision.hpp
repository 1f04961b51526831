#pragma once
// The one interface through which the simulation's moving bodies ask the static world of their
// frame where the ground, the walls and the movable objects are. The streamed world implements
// it; tests use the fakes of the testkit. Positions, directions and lengths are metres in the
// frame (y up); no operation normalises a direction, so a hit's distance is in units of the
// direction's length. Every operation only reads, and may run on many threads at once. The
// list operations append to a list the caller owns and never clear it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

// The result of the casts; hit_kind 255 means nothing was hit and no other field has meaning.
struct FrameHit {
  float distance = 0;
  Vec3 point;
  Vec3 normal;  // faces the caster
  std::uint16_t face_value = 0;
  std::uint8_t surface = 0;
  std::uint8_t hit_kind = 255;
  bool hit() const { return hit_kind != 255; }
  bool operator==(const FrameHit&) const = default;
};

// A wall (kind 1) or barrier (kind 2) triangle near a sphere.
struct WallContact {
  std::uint32_t kind = 0;
  std::uint32_t attributes = 0;
  std::array<Vec3, 3> vertices{};
  Vec3 normal;
  bool operator==(const WallContact&) const = default;
};

// A movable object body near a point, moved by its override transform.
struct NearObjectBody {
  std::uint64_t has_box = 0;
  std::uint64_t reserved = 0;
  std::array<float, 16> box{};  // edge vectors X, Y, Z and centre as columns; valid with has_box
  std::uint32_t section_number = 0;
  std::uint32_t placed_position = 0;
  std::int8_t signed_byte = -1;
  std::uint8_t flag_byte = 0;
  std::uint8_t kind_byte = 0;
  Vec3 position;
  float model_value = 0;  // metres, used as a radius
  bool operator==(const NearObjectBody&) const = default;
};

// The stairs under a point: kind 0 stairs, 1 stairs of quad kind 2, 2 no stairs here.
struct StairsHeight {
  float height = 0;
  Vec3 direction;  // horizontal unit vector up the flight; y is +0 or -0
  std::uint8_t kind = 2;
  bool operator==(const StairsHeight&) const = default;
};

using TriangleVertices = std::array<Vec3, 3>;

class FrameCollision {
 public:
  virtual ~FrameCollision() = default;

  // 0: the highest floor at the point's x, z not above point.y + rise.
  virtual std::optional<float> frame_ground_height(const Vec3& point, float rise) const = 0;
  // 1: the wall and barrier triangles within the radius that the section filter lets through.
  virtual void frame_sphere_contacts(const Vec3& centre, float radius, std::vector<WallContact>& out) const = 0;
  // 2: the floor triangles within the radius.
  virtual void frame_cached_query(const Vec3& centre, float radius, std::vector<TriangleVertices>& out) const = 0;
  // 3: a segment cast with the section filter centred on the origin.
  virtual FrameHit frame_segment_cast(const Vec3& origin, const Vec3& direction, float length) const = 0;
  // 4: a segment cast with the section filter centred on `filter_point`.
  virtual FrameHit frame_segment_cast_from(const Vec3& filter_point, const Vec3& origin, const Vec3& direction,
                                           float length) const = 0;
  // 5: the long ray.
  virtual FrameHit frame_raycast(const Vec3& origin, const Vec3& direction, float length) const = 0;
  // 6: the same as frame_raycast.
  FrameHit frame_raycast_b(const Vec3& origin, const Vec3& direction, float length) const {
    return frame_raycast(origin, direction, length);
  }
  // 7: the boxes of switched-on compound objects.
  virtual FrameHit frame_shape_cast(const Vec3& origin, const Vec3& direction, float length) const = 0;
  // 8: the object bodies near the point whose part is on.
  virtual void frame_surface_lookup(const Vec3& point, float radius, std::vector<NearObjectBody>& out) const = 0;
  // 9: the stairs under the point.
  virtual StairsHeight frame_box_query(const Vec3& point) const = 0;
  // 10: the attribute word >> 8 of the highest floor at the point not above point.y + rise.
  virtual std::optional<std::uint32_t> frame_point_query(const Vec3& point, float rise) const = 0;
  // 11: the section the point lies in.
  virtual std::optional<std::uint32_t> frame_point_query_b(const Vec3& point) const = 0;
  // 12: the section reached at `end` by crossing portals from the start's; moves `start`.
  virtual std::optional<std::uint32_t> frame_tile_query(Vec3& start, const Vec3& end) const = 0;
  // 13: true when no barrier crosses the horizontal line from a to b.
  virtual bool frame_pair_query(const Vec3& a, const Vec3& b) const = 0;
  // 14: the world's generation; results kept across ticks hold while it stays the same.
  virtual std::optional<std::uint64_t> frame_generation() const = 0;
};

}  // namespace brenvik::game
