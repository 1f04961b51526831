#pragma once
// Fakes of the frame collision interface for tests of moving bodies without a disc: a flat
// floor, a wall, a ramp and a box on a floor. Each is a handful of large triangles answered by
// brute force, with the interface's conventions: hits carry the triangle's normal turned to face
// the caster, floors hit kind 2, walls 3, barriers 1.

#include <cstdint>
#include <vector>

#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::testkit::sim {

using game::Vec3;

enum class FakeKind : std::uint8_t { floor, wall, barrier };

struct FakeTriangle {
  Vec3 a, b, c;
  FakeKind kind = FakeKind::floor;
  std::uint32_t attributes = 0;
};

// A placed shape of the frame: an axis-aligned box that only frame_shape_cast sees.
struct FakeShape {
  Vec3 min, max;
};

class FakeFrameCollision : public game::FrameCollision {
 public:
  explicit FakeFrameCollision(std::vector<FakeTriangle> triangles, std::uint32_t section = 1);

  const std::vector<FakeTriangle>& triangles() const { return triangles_; }

  std::optional<float> frame_ground_height(const Vec3& point, float rise) const override;
  void frame_sphere_contacts(const Vec3& centre, float radius, std::vector<game::WallContact>& out) const override;
  void frame_cached_query(const Vec3& centre, float radius, std::vector<game::TriangleVertices>& out) const override;
  game::FrameHit frame_segment_cast(const Vec3& origin, const Vec3& direction, float length) const override;
  game::FrameHit frame_segment_cast_from(const Vec3& filter_point, const Vec3& origin, const Vec3& direction,
                                         float length) const override;
  game::FrameHit frame_raycast(const Vec3& origin, const Vec3& direction, float length) const override;
  // The placed shape when one is set (point origin + t direction, normal minus the direction,
  // face value 0xFFFF, surface 0, kind 0); the fakes hold no object bodies and no stairs.
  game::FrameHit frame_shape_cast(const Vec3& origin, const Vec3& direction, float length) const override;
  void frame_surface_lookup(const Vec3& point, float radius, std::vector<game::NearObjectBody>& out) const override;
  game::StairsHeight frame_box_query(const Vec3& point) const override;
  std::optional<std::uint32_t> frame_point_query(const Vec3& point, float rise) const override;
  // One section covering everything: the answer wherever a floor lies under the point.
  std::optional<std::uint32_t> frame_point_query_b(const Vec3& point) const override;
  std::optional<std::uint32_t> frame_tile_query(Vec3& start, const Vec3& end) const override;
  bool frame_pair_query(const Vec3& a, const Vec3& b) const override;
  std::optional<std::uint64_t> frame_generation() const override;

  void set_placed_shape(FakeShape shape) { shape_ = shape; }
  // A new generation, as when the streamed world loads a tile (it starts at 1).
  void bump_generation() { ++generation_; }

 private:
  const FakeTriangle* floor_under(const Vec3& point, float rise, float& height) const;

  std::vector<FakeTriangle> triangles_;
  std::uint32_t section_;
  std::optional<FakeShape> shape_;
  std::uint64_t generation_ = 1;
};

// The fake's triangles with object bodies that the surface lookup returns near a point: those
// whose horizontal distance from it is within the radius plus the body's model value plus
// `margin`, in the order given.
class FloorWithObjects : public FakeFrameCollision {
 public:
  FloorWithObjects(std::vector<FakeTriangle> triangles, std::vector<game::NearObjectBody> bodies, float margin);

  void frame_surface_lookup(const Vec3& point, float radius, std::vector<game::NearObjectBody>& out) const override;

 private:
  std::vector<game::NearObjectBody> bodies_;
  float margin_;
};

// Half the edge of the square the fakes' floors cover around the origin (metres).
inline constexpr float fake_extent = 1000.0f;

// A level floor at y = height.
FakeFrameCollision flat_floor(float height = 0);
// The floor at y = 0 and a wall in the plane x = x0 (from y = 0 up to `height`), facing -x;
// `barrier` makes it a barrier wall instead.
FakeFrameCollision wall(float x0 = 5, float height = 10, bool barrier = false);
// The floor at y = 0 for z < 0, rising by `slope` per metre of z from z = 0 to z = length, then
// level at the top.
FakeFrameCollision ramp(float slope = 0.5f, float length = 10);
// The floor at y = 0 and a box standing on it: x in [min.x, max.x], z in [min.z, max.z], from y
// = 0 to `height`; its sides are walls and its top a floor.
FakeFrameCollision box(Vec3 min = {2, 0, -1}, Vec3 max = {4, 0, 1}, float height = 1);

// A level floor at y = height with rectangular holes (each min and max in x and z; y unused).
FakeFrameCollision floor_with_holes(std::vector<FakeShape> holes, float height = 0);
// A fine ground patch: the square [-half, half] in x and z at y = 0 cut into cells × cells
// squares of two triangles each, every inner corner shared by six triangles (70 cells give
// 9,800 triangles within 5 m of the origin, the size of a detailed street).
FakeFrameCollision fine_floor(int cells = 70, float half = 5.0f);
// Two triangles of a vertical wall from `from` to `to` (x and z; y is the foot), `height` tall,
// wound so that its normal is the direction turned a quarter turn about +y: (dz, 0, -dx).
void add_wall(std::vector<FakeTriangle>& out, Vec3 from, Vec3 to, float height, FakeKind kind = FakeKind::wall,
              std::uint32_t attributes = 0);

}  // namespace brenvik::testkit::sim
