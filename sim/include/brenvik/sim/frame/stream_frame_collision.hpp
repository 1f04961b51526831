#pragma once
// The frame collision interface over one streamed world: a view that holds a reference to the
// world and nothing else. The world must not change while the view is used.

#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/sim/frame/point_queries.hpp"

namespace brenvik::sim {

// A triangle hit as the interface reports it (hit kind from the triangle's kind, part and
// surface byte).
game::FrameHit frame_hit(const TriangleHit& hit, const Vec3& origin, const Vec3& direction);
std::uint8_t triangle_hit_kind(const CollisionTriangle& triangle);

class StreamFrameCollision final : public game::FrameCollision {
 public:
  explicit StreamFrameCollision(const StreamedWorld& world) : world_(world) {}

  std::optional<float> frame_ground_height(const Vec3& point, float rise) const override;
  void frame_sphere_contacts(const Vec3& centre, float radius, std::vector<game::WallContact>& out) const override;
  void frame_cached_query(const Vec3& centre, float radius, std::vector<game::TriangleVertices>& out) const override;
  game::FrameHit frame_segment_cast(const Vec3& origin, const Vec3& direction, float length) const override;
  game::FrameHit frame_segment_cast_from(const Vec3& filter_point, const Vec3& origin, const Vec3& direction,
                                         float length) const override;
  game::FrameHit frame_raycast(const Vec3& origin, const Vec3& direction, float length) const override;
  game::FrameHit frame_shape_cast(const Vec3& origin, const Vec3& direction, float length) const override;
  void frame_surface_lookup(const Vec3& point, float radius, std::vector<game::NearObjectBody>& out) const override;
  StairsHeight frame_box_query(const Vec3& point) const override;
  std::optional<std::uint32_t> frame_point_query(const Vec3& point, float rise) const override;
  std::optional<std::uint32_t> frame_point_query_b(const Vec3& point) const override;
  std::optional<std::uint32_t> frame_tile_query(Vec3& start, const Vec3& end) const override;
  bool frame_pair_query(const Vec3& a, const Vec3& b) const override;
  std::optional<std::uint64_t> frame_generation() const override;

 private:
  const StreamedWorld& world_;
};

}  // namespace brenvik::sim
