#pragma once
// Queries against one section's collision: triangles touching a sphere, a cast along a segment,
// barrier crossings of a horizontal segment, the floor under a point and the stairs at a point.
// Any number of threads may query one collision at once.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/sim/collision/tile_collision.hpp"

namespace brenvik::sim {

// The kind byte that marks a result without a hit.
inline constexpr TriangleKind no_hit_kind = static_cast<TriangleKind>(255);

// A cast parameter or floor height with a copy of the triangle; the copy's kind is
// `no_hit_kind` when nothing was hit.
inline CollisionTriangle no_hit_triangle() {
  CollisionTriangle t;
  t.kind = no_hit_kind;
  return t;
}

struct TriangleHit {
  float value = 0;
  CollisionTriangle triangle = no_hit_triangle();
  bool hit() const { return triangle.kind != no_hit_kind; }
};

using game::StairsHeight;

// Section numbers, the first eight kept inline.
class SectionIdList {
 public:
  void push_back(std::uint32_t id);
  bool contains(std::uint32_t id) const;
  std::size_t size() const { return count_ + overflow_.size(); }
  bool empty() const { return size() == 0; }
  std::uint32_t at(std::size_t i) const { return i < count_ ? inline_[i] : overflow_.at(i - count_); }

 private:
  std::array<std::uint32_t, 8> inline_{};
  std::uint8_t count_ = 0;
  std::vector<std::uint32_t> overflow_;
};

// Which sections' barrier (first) and wall (second) triangles take part in a cast.
struct QueryIdFilter {
  SectionIdList first;
  SectionIdList second;
  bool all = true;
  static QueryIdFilter open() { return {}; }
};

// A filter made at its first use: a cast that meets no barrier or wall (a wheel's ray to the
// road) makes none. `make` is called at most once, with `context`.
class LazyQueryIdFilter {
 public:
  using Make = QueryIdFilter (*)(const void* context);
  LazyQueryIdFilter(Make make, const void* context) : make_(make), context_(context) {}
  const QueryIdFilter& get() {
    if (!made_) filter_ = make_(context_), made_ = true;
    return filter_;
  }

 private:
  Make make_;
  const void* context_;
  QueryIdFilter filter_;
  bool made_ = false;
};

bool query_id_filter_first(const QueryIdFilter& filter, std::uint32_t section);
bool query_id_filter_second(const QueryIdFilter& filter, std::uint32_t section);

// A triangle whose part is not switched off.
bool triangle_enabled(const TileCollision& collision, const CollisionTriangle& triangle);
bool stairs_enabled(const TileCollision& collision, std::size_t quad);

// Appends (without clearing) every enabled triangle within `radius` of the centre.
void tile_sphere_contacts(const TileCollision& collision, const Vec3& centre, float radius,
                          std::vector<CollisionTriangle>& out);
// Whether the X-Z segment A-B crosses an enabled barrier's footprint.
bool tile_crosses_barrier(const TileCollision& collision, const Vec3& a, const Vec3& b);
// The nearest triangle hit by origin + t direction, 0 <= t <= length.
TriangleHit tile_segment_cast(const TileCollision& collision, const Vec3& origin, const Vec3& direction, float length,
                              const QueryIdFilter& filter, bool skip_marked);
// The same cast, the filter made only when the segment meets a barrier or wall.
TriangleHit tile_segment_cast(const TileCollision& collision, const Vec3& origin, const Vec3& direction, float length,
                              LazyQueryIdFilter& filter, bool skip_marked);
// The highest enabled floor under the point at most `climb` above it.
TriangleHit tile_floor_height(const TileCollision& collision, const Vec3& point, float climb);
StairsHeight tile_stairs_height(const TileCollision& collision, const Vec3& point);

// Calls `test` for every triangle whose cells meet the X-Z box (each once, ascending, or one
// cell's items in order); `test` returns false to stop.
void tile_visit_cells(const TileCollision& collision, float min_x, float min_z, float max_x, float max_z,
                      const std::function<bool(std::uint32_t)>& test);
// The coarse items whose footprint a query over the X-Z box tests (for tests of its work).
std::size_t tile_coarse_candidates(const TileCollision& collision, float min_x, float min_z, float max_x,
                                   float max_z);

Vec3 collision_closest_point(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

}  // namespace brenvik::sim
