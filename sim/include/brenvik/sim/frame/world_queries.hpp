#pragma once
// Collision questions over a whole streamed world: the loaded tiles near a place, the sections a
// point stands in, the section filter that decides whose walls and barriers are solid, and the
// casts (the long sampled ray, the short segment cast and the cast against switched compound
// boxes). They only read the world.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/sim/collision/small_list.hpp"
#include "brenvik/sim/collision/tile_queries.hpp"
#include "brenvik/sim/stream/streamed_world.hpp"

namespace brenvik::sim {

// Loaded tiles in tile index order; 32 without an allocation.
using TileList = SmallList<const LoadedTile*, 32>;
// Section numbers; 8 without an allocation.
using SectionList = SmallList<std::uint32_t, 8>;

// The loaded tiles with triangles whose bounds overlap the square (x, z) +- r.
TileList tiles_near(const StreamedWorld& world, float x, float z, float r);
// The loaded tiles with triangles whose bounds the segment o + t d (0 <= t <= length) passes
// over in x and z, in tile index order: the casts' candidates. Its work follows the part of the
// segment over the loaded world, however long the segment. A length or direction that is not
// finite gives tiles_near of the segment's midpoint, as the casts always had.
TileList tiles_along(const StreamedWorld& world, const Vec3& o, const Vec3& d, float length);
// The radius queries (floor triangles, wall contacts, object bodies) answer within at most this
// distance (metres); a larger radius is taken as this one. Their callers ask for a few metres.
inline constexpr float max_query_radius = 100.0f;
float bounded_query_radius(float r);
// The section numbers of the sections the point stands in.
SectionList active_sections(const TileList& tiles, const Vec3& point);
QueryIdFilter build_query_filter(const StreamedWorld& world, const Vec3& centre, float r);
QueryIdFilter build_section_filter(const TileList& tiles, const Vec3& point, float r);
void extend_query_filter(QueryIdFilter& filter, const TileList& tiles, const Vec3& point);

TriangleHit world_segment_cast(const StreamedWorld& world, const Vec3& filter_point, const Vec3& origin,
                               const Vec3& direction, float length);
// The long ray: at most 64 samples along it decide where each section's walls count.
TriangleHit world_raycast(const StreamedWorld& world, const Vec3& origin, const Vec3& direction, float length);

struct CompoundHit {
  std::uint32_t section_number = 0;
  std::uint32_t placed_position = 0;
  float t = 0;
};
std::optional<CompoundHit> compound_raycast(const StreamedWorld& world, const Vec3& origin, const Vec3& direction,
                                            float length);

// The sample spacing of world_raycast for a length (0 for lengths that take no samples) and
// the number of samples.
struct RaySamples {
  float step = 0;
  std::uint32_t count = 0;
};
RaySamples ray_samples(float length);

}  // namespace brenvik::sim
