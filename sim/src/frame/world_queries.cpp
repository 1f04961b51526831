/*
 * Finds the loaded tiles that a box or ray touches and casts against them under a filter that says
 * which sections count. Candidates come from the tile index, the filter from the floors, portals
 * and stairs around a point, and keep_nearest folds the per-tile hits into one. world_segment_cast
 * uses a single filter, made on demand, for the whole segment. world_raycast also samples the
 * active sections along the ray, so that a tile outside the starting filter is cast again where
 * the ray is inside its section. compound_raycast uses neither index nor filter: it walks the
 * loaded tiles and tests the transformed boxes of their objects.
 */
#include "brenvik/sim/frame/world_queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "brenvik/core/num.hpp"
#include "../collision/geometry.hpp"

namespace brenvik::sim {
namespace {

bool contains(const SectionList& list, std::uint32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

void push_unique(SectionIdList& list, std::uint32_t v) {
  if (!list.contains(v)) list.push_back(v);
}

// The nearer of two hits: the first stays unless the second is strictly nearer (total order).
void keep_nearest(TriangleHit& best, const TriangleHit& hit) {
  if (hit.hit() && (!best.hit() || core::total_less(hit.value, best.value))) best = hit;
}

// Caps the filter radius at 10, so a length of 25 gives 10 and a length of 4 stays 4. The
// self-comparison is true only for NaN, which also gives 10.
float filter_radius(float length) { return length != length ? 10.0f : core::fmin(length, 10.0f); }

// Borrows the filter and the samples, so both must outlive the tile visits. `step` has to be the
// spacing the samples were taken with, since it sets how far each one reaches.
struct RayContext {
  Vec3 origin, direction;
  float length;
  const QueryIdFilter* filter;
  const std::vector<std::pair<float, SectionIdList>>* samples;
  float step;
};

// The sections along a ray, kept per thread: casts run on many threads at once, and a warm one
// allocates nothing.
thread_local std::vector<std::pair<float, SectionIdList>> ray_section_samples;

// Casts once with the filter from the ray's start, then casts again with an open filter over just
// those stretches where the samples list this tile's section. The nearest hit of all these casts
// is returned.
TriangleHit tile_raycast_visit(const RayContext& ctx, const LoadedTile& tile) {
  const TileCollision& c = tile.collision;
  TriangleHit best = tile_segment_cast(c, ctx.origin, ctx.direction, ctx.length, *ctx.filter, true);
  const std::uint32_t s = c.section_number;
  // A section already in both lists gains nothing from an open cast, and without samples there are
  // no stretches to cast.
  if ((query_id_filter_first(*ctx.filter, s) && query_id_filter_second(*ctx.filter, s)) || ctx.samples->empty())
    return best;
  const QueryIdFilter open = QueryIdFilter::open();
  // Casts the stretch from a to b. The cast starts at `from`, so its hit value is relative to a,
  // and a is added back before comparing with `best`. A stretch that begins at or beyond the best
  // hit cannot improve it and is skipped.
  auto close = [&](float a, float b) {
    if (best.hit() && a >= best.value) return;
    const Vec3 from = ctx.origin + ctx.direction * a;
    TriangleHit h = tile_segment_cast(c, from, ctx.direction, b - a, open, true);
    if (!h.hit()) return;
    h.value = a + h.value;
    if (!best.hit() || h.value < best.value) best = h;
  };
  bool open_span = false;
  float lo_span = 0, hi_span = 0;
  // Each sample covers one step to either side, clamped to the ray, and overlapping stretches
  // merge; this relies on samples in ascending distance. With step 2.5 and length 10, samples at
  // 2.5 and 5 give 0 to 5 and 2.5 to 7.5, cast once as 0 to 7.5. Samples at 2.5 and 10 stay two
  // stretches, 0 to 5 and 7.5 to 10.
  for (const auto& [d, sections] : *ctx.samples) {
    if (!sections.contains(s)) continue;
    const float lo = core::fmax(d - ctx.step, 0.0f), hi = core::fmin(d + ctx.step, ctx.length);
    if (!open_span) {
      lo_span = lo, hi_span = hi, open_span = true;
    } else if (hi_span >= lo) {
      hi_span = hi;
    } else {
      close(lo_span, hi_span);
      lo_span = lo, hi_span = hi;
    }
  }
  // The loop casts a stretch only when a later one starts, so the last is still pending here.
  if (open_span) close(lo_span, hi_span);
  return best;
}

}  // namespace

// The index gives candidates, and the bounds, ordered min x, min z, max x, max z, decide. The test
// is a square of half-side r, not a circle, and edges count, so r = 0 finds the tiles over a
// single point. The list holds pointers into the world and must not outlive its tiles.
TileList tiles_near(const StreamedWorld& world, float x, float z, float r) {
  TileList out;
  for (std::uint32_t ref : tile_index_query(world.tile_index, x, z, r)) {
    const LoadedTile& tile = section_of_ref(world, ref);
    const auto& b = tile.collision.bounds;
    if (!tile.collision.triangles.empty() && b[0] <= x + r && b[1] <= z + r && b[2] >= x - r && b[3] >= z - r)
      out.push_back(&tile);
  }
  return out;
}

TileList tiles_along(const StreamedWorld& world, const Vec3& o, const Vec3& d, float length) {
  const TileIndex& index = world.tile_index;
  const float half = length * 0.5f;
  // Non-finite input takes a plain box query around the midpoint, because the stepping below casts
  // a piece count to an integer.
  if (!std::isfinite(length) || !finite(d) || !finite(o)) return tiles_near(world, o.x + d.x * half, o.z + d.z * half, half);
  TileList out;
  if (index.columns == 0) return out;
  // The refs: the wide ones, and those of the grid's cells along the part of the segment over
  // the grid's area, taken in at most 64 boxes of at least four cells each.
  RefList refs;
  for (std::uint32_t ref : index.wide_refs) refs.push_back(ref);
  const float grid_x = index.cell_size * static_cast<float>(index.columns);
  const float grid_z = index.cell_size * static_cast<float>(index.rows);
  const std::array<float, 4> area{index.min_x, index.min_z, index.min_x + grid_x, index.min_z + grid_z};
  // A segment that misses the grid's area still keeps the wide refs gathered above.
  if (const auto part = segment_over_bounds(area, o, d, length)) {
    const Vec3 a = o + d * part->first, b = o + d * part->second;
    const float run = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.z - a.z) * (b.z - a.z));
    // With a cell size of 10, a run of 100 gives pieces of 40 and ceil(2.5) = 3 boxes, while a run
    // of 6400 gives pieces of 100 and 64 boxes. A vertical segment has run 0, and the lower clamp
    // still gives it one box.
    const float piece = core::fmax(4.0f * index.cell_size, run / 64.0f);
    const auto pieces = static_cast<std::uint32_t>(std::clamp(std::ceil(run / piece), 1.0f, 64.0f));
    for (std::uint32_t k = 0; k < pieces; ++k) {
      const float f0 = static_cast<float>(k) / static_cast<float>(pieces);
      const float f1 = static_cast<float>(k + 1) / static_cast<float>(pieces);
      const float x0 = a.x + (b.x - a.x) * f0, x1 = a.x + (b.x - a.x) * f1;
      const float z0 = a.z + (b.z - a.z) * f0, z1 = a.z + (b.z - a.z) * f1;
      // Half the longer side makes the square cover the whole piece; the 0.01 absorbs rounding at
      // the joins.
      const float r = 0.5f * core::fmax(std::fabs(x1 - x0), std::fabs(z1 - z0)) + 0.01f;
      for (std::uint32_t ref : tile_index_query(index, 0.5f * (x0 + x1), 0.5f * (z0 + z1), r)) refs.push_back(ref);
    }
  }
  // Neighbouring boxes can return the same ref, and a duplicate would cast its tile twice. The
  // sorted order also settles ties, since keep_nearest keeps the earlier of two equal hits.
  refs.sort_unique();
  for (std::uint32_t ref : refs) {
    const LoadedTile& tile = section_of_ref(world, ref);
    if (!tile.collision.triangles.empty() && segment_over_bounds(tile.collision.bounds, o, d, length))
      out.push_back(&tile);
  }
  return out;
}

// Limits the magnitude and keeps the sign. NaN fails the comparison and passes through unchanged.
float bounded_query_radius(float r) { return std::fabs(r) > max_query_radius ? std::copysign(max_query_radius, r) : r; }

namespace {

// Each tile's highest floor under the point (none where it has none), in the tiles' order.
using FloorHeights = SmallList<std::optional<float>, 32>;

// Entry i belongs to tiles[i], so callers must pair the result with the same, unreordered list.
FloorHeights floor_heights(const TileList& tiles, const Vec3& p) {
  FloorHeights out;
  for (const LoadedTile* tile : tiles) {
    const TriangleHit hit = tile_floor_height(tile->collision, p, 0);
    out.push_back(hit.hit() ? std::optional(hit.value) : std::nullopt);
  }
  return out;
}

SectionList active_sections_over(const TileList& tiles, const FloorHeights& heights, const Vec3& p) {
  struct Record {
    std::uint32_t section;
    float height;
    std::uint8_t interior;
  };
  SmallList<Record, 8> records;
  for (std::size_t i = 0; i < tiles.size(); ++i)
    if (heights[i])
      records.push_back({tiles[i]->collision.section_number, *heights[i], tiles[i]->collision.interior});
  SectionList out;
  if (records.empty()) {
    for (const LoadedTile* tile : tiles) {
      const auto& s = tile->collision.sphere;
      const float dx = p.x - s[0], dy = p.y - s[1], dz = p.z - s[2];
      if (s[3] * s[3] >= dx * dx + dy * dy + dz * dz) out.push_back(tile->collision.section_number);
    }
    return out;
  }
  float top = -std::numeric_limits<float>::infinity();
  for (const Record& r : records) top = core::fmax(top, r.height);
  const float threshold = top - 0.3f;
  const bool interior = std::any_of(records.begin(), records.end(),
                                    [&](const Record& r) { return r.height >= threshold && r.interior != 0; });
  for (const Record& r : records)
    if (r.height >= threshold && (!interior || r.interior != 0)) out.push_back(r.section);
  return out;
}

}  // namespace

SectionList active_sections(const TileList& tiles, const Vec3& p) {
  return active_sections_over(tiles, floor_heights(tiles, p), p);
}

QueryIdFilter build_query_filter(const StreamedWorld& world, const Vec3& c, float r) {
  return build_section_filter(tiles_near(world, c.x, c.z, r), c, r);
}

// Active sections enter both lists. Portals close to q then add the section behind them, and a
// final step may shrink `first` when q is over stairs. `second` is never reduced.
QueryIdFilter build_section_filter(const TileList& tiles, const Vec3& q, float r) {
  const FloorHeights heights = floor_heights(tiles, q);  // the stairs reduction takes them too
  const SectionList active = active_sections_over(tiles, heights, q);
  QueryIdFilter filter;
  filter.all = false;
  for (std::uint32_t s : active) {
    filter.first.push_back(s);
    filter.second.push_back(s);
  }
  const float x = r + 0.1f;
  constexpr float max_finite = std::numeric_limits<float>::max();
  for (const LoadedTile* tile : tiles) {
    if (!contains(active, tile->collision.section_number)) continue;
    for (const PortalVolume& portal : tile->collision.portals) {
      // Only an infinity can satisfy either comparison, so this drops a portal whose lowest_y is
      // +infinity or whose highest_y is -infinity.
      if (portal.lowest_y > max_finite || portal.highest_y < -max_finite) continue;
      // Cheap rejection by the portal's sphere before the triangle tests; the extra 0.001 keeps
      // rounding from dropping a portal the exact test would accept.
      if (length(q - portal.centre) - portal.radius > x + 0.001f) continue;
      const auto& w = portal.vertices;
      if (w.size() < 3) continue;
      bool near = false;
      // The polygon is tested as a fan around its first vertex, so four vertices make two
      // triangles. The loop stops at the first one within reach.
      for (std::size_t k = 1; k + 1 < w.size() && !near; ++k) {
        const Vec3 d = q - collision_closest_point(q, w[0], w[k], w[k + 1]);
        near = dot(d, d) <= x * x;
      }
      if (!near) continue;
      push_unique(filter.second, portal.value);
      // Being near is enough for `second`; `first` also needs the portal's height range to come
      // within 1.2 of q.y. At q.y = 10, a portal from 11.5 to 13 enters `second` alone.
      if (!(portal.highest_y < q.y - 1.2f) && !(q.y + 1.2f < portal.lowest_y)) push_unique(filter.first, portal.value);
    }
  }
  if (tiles.empty()) return filter;
  // Stairs reduction: standing on a flight, only the sections with stairs there keep barriers.
  std::optional<float> k;
  // Takes the highest floor among the active sections. Without one there is no height at which to
  // look for stairs, and the filter is returned as it is.
  for (std::size_t i = 0; i < tiles.size(); ++i)
    if (heights[i] && contains(active, tiles[i]->collision.section_number))
      k = k ? core::fmax(*k, *heights[i]) : *heights[i];
  if (!k) return filter;
  // Stairs are looked up at floor height, because q itself may be well above the floor. Kind 2
  // counts as no stairs here.
  const Vec3 on_floor{q.x, *k, q.z};
  const bool on_stairs = std::any_of(tiles.begin(), tiles.end(), [&](const LoadedTile* tile) {
    return contains(active, tile->collision.section_number) && tile_stairs_height(tile->collision, on_floor).kind != 2;
  });
  if (!on_stairs) return filter;
  SectionIdList kept;
  // This covers sections added through portals as well as active ones, so a neighbour with stairs
  // at this spot stays and an active section without them goes.
  for (std::size_t i = 0; i < filter.first.size(); ++i) {
    const std::uint32_t s = filter.first.at(i);
    const bool has = std::any_of(tiles.begin(), tiles.end(), [&](const LoadedTile* tile) {
      return tile->collision.section_number == s && tile_stairs_height(tile->collision, on_floor).kind != 2;
    });
    if (has) kept.push_back(s);
  }
  filter.first = std::move(kept);
  return filter;
}

// Adds the sections active at p to both lists without clearing them and without following portals,
// so repeated calls accumulate.
void extend_query_filter(QueryIdFilter& filter, const TileList& tiles, const Vec3& p) {
  for (std::uint32_t s : active_sections(tiles, p)) {
    push_unique(filter.first, s);
    push_unique(filter.second, s);
  }
}

// `c` is where the filter is centred and `o` where the segment starts; the two may differ. Hit
// values are measured from `o`.
TriangleHit world_segment_cast(const StreamedWorld& world, const Vec3& c, const Vec3& o, const Vec3& d, float length) {
  // The filter at `c` is made only when the segment meets a barrier or wall.
  struct FilterAt {
    const StreamedWorld* world;
    Vec3 centre;
    float radius;
  };
  const FilterAt at{&world, c, filter_radius(length)};
  // The callback captures nothing and gets its inputs through the context pointer, so `at` must
  // stay alive until the last tile has been cast.
  LazyQueryIdFilter filter(
      [](const void* context) {
        const auto& a = *static_cast<const FilterAt*>(context);
        return build_query_filter(*a.world, a.centre, a.radius);
      },
      &at);
  TriangleHit best;
  for (const LoadedTile* tile : tiles_along(world, o, d, length))
    keep_nearest(best, tile_segment_cast(tile->collision, o, d, length, filter, false));
  return best;
}

// Spaces samples at least 2.5 apart and takes at most 64. A length of 10 gives step 2.5 and 4
// samples; a length of 320 gives step 5 and 64 samples. Zero, negative, NaN and infinite lengths
// give no samples, which leaves a raycast with its starting filter alone.
RaySamples ray_samples(float length) {
  if (!(length > 0) || !std::isfinite(length)) return {};
  const float sixty_fourth = length * 0.015625f;
  const float step = sixty_fourth > 2.5f ? sixty_fourth : 2.5f;
  const auto count = static_cast<std::uint32_t>(std::ceil(length / step));
  return {step, std::min<std::uint32_t>(count, 64)};
}

TriangleHit world_raycast(const StreamedWorld& world, const Vec3& o, const Vec3& d, float length) {
  const QueryIdFilter filter = build_query_filter(world, o, filter_radius(length));
  // `ctx` points at this thread's list, so nothing may start another world_raycast on this thread
  // before the tile visits end.
  std::vector<std::pair<float, SectionIdList>>& section_samples = ray_section_samples;
  section_samples.clear();
  RayContext ctx{o, d, length, &filter, &section_samples, 0};
  const RaySamples samples = ray_samples(length);
  section_samples.reserve(samples.count);
  ctx.step = samples.step;
  for (std::uint32_t i = 1; i <= samples.count; ++i) {
    float di = static_cast<float>(i) * samples.step;
    // The last sample is pulled back to the ray's end: length 6 samples at 2.5, 5 and 6, not 7.5.
    if (di > length) di = length;
    const Vec3 p = o + d * di;
    // A fresh filter for each sample keeps the sections of earlier points out. Only `first` is
    // used, and an empty list is stored too.
    QueryIdFilter at;
    extend_query_filter(at, tiles_near(world, p.x, p.z, 0), p);
    section_samples.push_back({di, std::move(at.first)});
  }
  TriangleHit best;
  for (const LoadedTile* tile : tiles_along(world, o, d, length)) keep_nearest(best, tile_raycast_visit(ctx, *tile));
  return best;
}

namespace {

using Mat4d = std::array<double, 16>;

// The inverse of a column-major 4 x 4, or none when |det| < 1e-12.
std::optional<std::array<float, 16>> inverse(const std::array<float, 16>& m) {
  const float* a = m.data();
  std::array<float, 16> inv{};
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  // Expands along the first stored column with the cofactors computed above, so it has to come
  // before they are divided.
  const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  // The negated comparison also rejects a NaN determinant.
  if (!(std::fabs(det) >= 1e-12f)) return std::nullopt;
  for (float& v : inv) v /= det;
  return inv;
}

// Computes a times b in column-major order, so the result applies b first and then a.
std::array<float, 16> multiply(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  std::array<float, 16> out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = sum;
    }
  return out;
}

// Treats the matrix as affine: the last row is ignored and there is no perspective divide.
Vec3 transform_point(const std::array<float, 16>& m, const Vec3& p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// The fraction of p0 -> p1 at which the segment enters the unit cube around M, or none.
std::optional<float> box_entry(const std::array<float, 16>& m, const Vec3& p0, const Vec3& p1) {
  // The segment is moved into the box's own space, where the box spans -0.5 to 0.5 on each axis.
  // An affine map keeps fractions along a line, so the result also holds for the original segment.
  const auto inv = inverse(m);
  if (!inv) return std::nullopt;
  const Vec3 p = transform_point(*inv, p0);
  const Vec3 e = transform_point(*inv, p1) - p;
  // Starting at 0 means a segment that begins inside the box enters at fraction 0.
  float tmin = 0, tmax = 1;
  const float ps[3] = {p.x, p.y, p.z}, es[3] = {e.x, e.y, e.z};
  for (int axis = 0; axis < 3; ++axis) {
    // A segment parallel to this pair of faces would divide by almost zero. It either lies outside
    // them and misses, or the axis sets no limit.
    if (std::fabs(es[axis]) < 1e-12f) {
      if (std::fabs(ps[axis]) > 0.5f) return std::nullopt;
      continue;
    }
    // With p.x = -2 and e.x = 4 the faces are crossed at 0.375 and 0.625. The entry is the largest
    // near crossing over the three axes.
    const float t1 = (-0.5f - ps[axis]) / es[axis], t2 = (0.5f - ps[axis]) / es[axis];
    tmin = core::fmax(tmin, core::fmin(t1, t2));
    tmax = core::fmin(tmax, core::fmax(t1, t2));
    if (tmin > tmax) return std::nullopt;
  }
  // NaN never makes tmin > tmax true, so it has to be caught here.
  if (tmin != tmin) return std::nullopt;
  return tmin;
}

}  // namespace

// Each hit shortens `limit`, so later objects are tested only up to the best distance so far. An
// object entered right at the limit still counts, so a tie can go to the later one.
std::optional<CompoundHit> compound_raycast(const StreamedWorld& world, const Vec3& o, const Vec3& d, float length) {
  std::optional<CompoundHit> best;
  float limit = length;
  for (const auto& [group, sections] : world.loaded)
    for (const LoadedTile& tile : sections) {
      if (tile.compound_objects.empty()) continue;
      const Vec3 c{tile.sphere[0], tile.sphere[1], tile.sphere[2]};
      // Finds the point of the ray closest to the tile's sphere, which requires `d` to be unit
      // length. The tile is skipped when that point is beyond the radius plus 2.
      const float s = core::fclamp(dot(c - o, d), 0.0f, length);
      const Vec3 off = o + d * s - c;
      const float reach = tile.sphere[3] + 2.0f;
      if (dot(off, off) > reach * reach) continue;
      for (const CompoundObject& object : tile.compound_objects) {
        if (object.selected_part >= object.parts.size()) continue;
        const CompoundPart& part = object.parts[object.selected_part];
        if (!(part.second_present & 1)) continue;
        const auto q = static_cast<std::size_t>(object.placed_position);
        // A negative position turns into a huge q, so the sign and range are checked before q
        // indexes the states. Only objects in state 1 are tested.
        if (object.placed_position < 0 || q >= tile.object_states.size() || tile.object_states[q] != 1) continue;
        std::array<float, 16> m = part.second_box;
        // Overrides are keyed by position plus one: the object at position 4 is looked up under 5.
        if (const auto o_entry = tile.object_overrides.find(static_cast<std::uint32_t>(q + 1));
            o_entry != tile.object_overrides.end()) {
          if (o_entry->second.disabled_when_on != 0) continue;
          // The override multiplies from the left, so it moves the box after the box's own matrix
          // has placed it.
          m = multiply(o_entry->second.transform, m);
        }
        const auto entry = box_entry(m, o, o + d * limit);
        if (!entry) continue;
        // The fraction is relative to the shortened segment: with a limit of 20, an entry at 0.25
        // gives t = 5, and the next object is tested up to 5.
        const float t = limit * *entry;
        best = CompoundHit{tile.collision.section_number, static_cast<std::uint32_t>(q), t};
        limit = t;
      }
    }
  return best;
}

}  // namespace brenvik::sim
