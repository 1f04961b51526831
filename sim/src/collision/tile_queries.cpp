#include "brenvik/sim/collision/tile_queries.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

#include "brenvik/core/num.hpp"
#include "geometry.hpp"

namespace brenvik::sim {
namespace {

std::int32_t cell_of(float v) { return core::saturate_cast<std::int32_t>(std::floor(v / collision_cell_size)); }

// One bit per triangle, per thread and per depth of visits running inside one another (a cast's
// test may make a filter whose floor queries visit cells too); all zero between queries.
struct VisitBits {
  std::deque<std::vector<std::uint64_t>> depths;  // growing keeps the outer visits' sets in place
  std::size_t depth = 0;
};
thread_local VisitBits visit_bits;

// Holds the next depth's bit set for one visit.
struct VisitDepth {
  std::vector<std::uint64_t>& words;
  VisitDepth() : words(take()) {}
  ~VisitDepth() { --visit_bits.depth; }
  VisitDepth(const VisitDepth&) = delete;
  VisitDepth& operator=(const VisitDepth&) = delete;

 private:
  static std::vector<std::uint64_t>& take() {
    if (visit_bits.depths.size() <= visit_bits.depth) visit_bits.depths.emplace_back();
    return visit_bits.depths[visit_bits.depth++];
  }
};

// Calls candidate(item) for the items of one run that can meet the query box q (from the coarse
// origin): those whose lower edge along the run's direction lies in [q low - thickness, q high].
template <class Candidate>
void coarse_run_candidates(const TileCollision& c, const CoarseCell& run, const CoarseItem* first,
                           const CoarseItem* last, const std::array<float, 4>& q, Candidate&& candidate) {
  // 2^(thickness - 4), built from its exponent bits (thickness is at most 63).
  const float thick = std::bit_cast<float>(static_cast<std::uint32_t>(int(run.thickness) - 4 + 127) << 23);
  // The query box's extent along the direction; x and z are exact, the others round, and a
  // margin of their ulps keeps the search inclusive.
  float lo = q[0], hi = q[2];
  if (run.axis == 1) {
    lo = q[1], hi = q[3];
  } else if (run.axis > 1) {
    const double nx = c.coarse_directions[run.axis][0], nz = c.coarse_directions[run.axis][1];
    const double low = nx * (nx >= 0 ? q[0] : q[2]) + nz * (nz >= 0 ? q[1] : q[3]);
    const double high = nx * (nx >= 0 ? q[2] : q[0]) + nz * (nz >= 0 ? q[3] : q[1]);
    const double slack = (std::fabs(low) + std::fabs(high)) * 1e-6;
    lo = static_cast<float>(low - slack), hi = static_cast<float>(high + slack);
  }
  // Rounded down, so that an item whose range just reaches the box is never cut off.
  lo = std::nextafter(static_cast<float>(double(lo) - double(thick)), -INFINITY);
  const CoarseItem* item = std::partition_point(first, last, [&](const CoarseItem& k) { return k.low < lo; });
  for (; item != last && !(item->low > hi); ++item) candidate(*item);
}

// Calls candidate(item) for every coarse item whose cell meets the X-Z box and whose lower edge
// can reach it. Per level, the box's cells are looked up one by one when they are few against
// the level's occupied cells, else those cells are scanned: either way no more work than the
// level holds.
template <class Candidate>
void coarse_candidates(const TileCollision& c, float min_x, float min_z, float max_x, float max_z,
                       Candidate&& candidate) {
  const std::array<float, 4> q{min_x - c.coarse_origin_x, min_z - c.coarse_origin_z, max_x - c.coarse_origin_x,
                               max_z - c.coarse_origin_z};
  const CoarseItem* items = c.coarse_items.data();
  for (int level = 0; level < coarse_levels; ++level) {
    const CoarseCell* first = c.coarse_cells.data() + c.coarse_level_starts[level];
    const CoarseCell* last = c.coarse_cells.data() + c.coarse_level_starts[level + 1];
    const auto& level_box = c.coarse_level_boxes[level];
    if (first == last || !(level_box[0] <= q[2] && level_box[2] >= q[0] && level_box[1] <= q[3] && level_box[3] >= q[1]))
      continue;
    const float size = collision_cell_size * static_cast<float>(std::int64_t{1} << (4 * level));
    const auto cell = [&](float v) { return core::saturate_cast<std::int32_t>(std::floor(v / size)); };
    const std::int64_t cx0 = cell(q[0]), cx1 = cell(q[2]), cz0 = cell(q[1]), cz1 = cell(q[3]);
    const auto visit = [&](const CoarseCell* at) {
      coarse_run_candidates(c, *at, items + at->first, items + (at + 1)->first, q, candidate);
    };
    const double cells = (double(cx1) - cx0 + 1) * (double(cz1) - cz0 + 1);
    if (cells * 8 > static_cast<double>(last - first)) {
      for (const CoarseCell* at = first; at != last; ++at)
        if (at->cx >= cx0 && at->cx <= cx1 && at->cz >= cz0 && at->cz <= cz1) visit(at);
      continue;
    }
    for (std::int64_t cx = cx0; cx <= cx1; ++cx)
      for (std::int64_t cz = cz0; cz <= cz1; ++cz) {
        const CoarseCell* at = std::partition_point(first, last, [&](const CoarseCell& k) {
          return std::pair<std::int64_t, std::int64_t>{k.cx, k.cz} < std::pair{cx, cz};
        });
        for (; at != last && at->cx == cx && at->cz == cz; ++at) visit(at);
      }
  }
}

// Calls mark(index) for every coarse item whose cell and footprint meet the X-Z box; a triangle
// already marked (from another cell) is not tested again.
template <class Seen, class Mark>
void mark_coarse(const TileCollision& c, float min_x, float min_z, float max_x, float max_z, Seen&& seen, Mark&& mark) {
  // The footprint test's box, widened as the cells are for the rounding of shifted queries.
  const float pad = 1e-3f + 1e-6f * core::fmax(core::fmax(std::fabs(min_x), std::fabs(max_x)),
                                               core::fmax(std::fabs(min_z), std::fabs(max_z)));
  const float x0 = min_x - pad, z0 = min_z - pad, x1 = max_x + pad, z1 = max_z + pad;
  coarse_candidates(c, min_x, min_z, max_x, max_z, [&](const CoarseItem& item) {
    if (seen(item.triangle)) return;
    const CollisionTriangle& t = c.triangles[item.triangle];
    // A triangle whose box lies inside the query box meets it; one whose box misses it does not.
    const float t0 = std::fmin(std::fmin(t.v0.x, t.v1.x), t.v2.x), t1 = std::fmax(std::fmax(t.v0.x, t.v1.x), t.v2.x);
    const float u0 = std::fmin(std::fmin(t.v0.z, t.v1.z), t.v2.z), u1 = std::fmax(std::fmax(t.v0.z, t.v1.z), t.v2.z);
    if (t1 < x0 || t0 > x1 || u1 < z0 || u0 > z1) return;
    if ((t0 >= x0 && t1 <= x1 && u0 >= z0 && u1 <= z1) || footprint_meets_box(t.v0, t.v1, t.v2, x0, z0, x1, z1))
      mark(item.triangle);
  });
}

// Calls test(index) for every triangle whose cells meet the X-Z box, each once, ascending (as
// the cells list them when one cell without wide triangles is visited). `test` returns false to
// stop early.
template <class Test>
void visit_cell_range(const TileCollision& c, float min_x, float min_z, float max_x, float max_z, Test&& test) {
  const std::int32_t x0 = cell_of(min_x), x1 = cell_of(max_x), z0 = cell_of(min_z), z1 = cell_of(max_z);
  std::int64_t cx0 = std::max<std::int64_t>(x0, c.origin_cell_x);
  std::int64_t cx1 = std::min<std::int64_t>(x1, std::int64_t{c.origin_cell_x} + c.columns - 1);
  std::int64_t cz0 = std::max<std::int64_t>(z0, c.origin_cell_z);
  std::int64_t cz1 = std::min<std::int64_t>(z1, std::int64_t{c.origin_cell_z} + c.rows - 1);
  const bool grid = c.columns > 0 && c.rows > 0 && cx0 <= cx1 && cz0 <= cz1;
  // Only the grid's own cells count: a box far larger than the section costs its cells, not the
  // box's. Each side is at most 2^32 cells, so the product is taken in double.
  if (grid && (double(cx1) - cx0 + 1) * (double(cz1) - cz0 + 1) > 4096) {
    for (std::size_t i = 0; i < c.triangles.size(); ++i)
      if (!test(static_cast<std::uint32_t>(i))) return;
    return;
  }
  const bool wide = !c.wide_items.empty();
  if (!grid && !wide) return;
  if (grid && !wide && cx0 == cx1 && cz0 == cz1) {
    const std::int64_t cell = (cx0 - c.origin_cell_x) * c.rows + (cz0 - c.origin_cell_z);
    for (std::uint32_t k = c.cell_starts[cell]; k < c.cell_starts[cell + 1]; ++k)
      if (!test(c.cell_items[k])) return;
    return;
  }
  const VisitDepth depth;
  auto& words = depth.words;
  const std::size_t needed = (c.triangles.size() + 63) / 64;
  if (words.size() < needed) words.resize(needed, 0);
  std::size_t low = words.size(), high = 0;
  auto mark = [&](std::uint32_t t) {
    const std::size_t w = t / 64;
    words[w] |= std::uint64_t{1} << (t % 64);
    low = std::min(low, w);
    high = std::max(high, w);
  };
  for (std::uint32_t t : c.unplaced_items) mark(t);
  auto seen = [&](std::uint32_t t) { return (words[t / 64] >> (t % 64)) & 1; };
  if (!c.coarse_items.empty()) mark_coarse(c, min_x, min_z, max_x, max_z, seen, mark);
  if (grid)
    for (std::int64_t cx = cx0; cx <= cx1; ++cx)
      for (std::int64_t cz = cz0; cz <= cz1; ++cz) {
        const std::int64_t cell = (cx - c.origin_cell_x) * c.rows + (cz - c.origin_cell_z);
        for (std::uint32_t k = c.cell_starts[cell]; k < c.cell_starts[cell + 1]; ++k) mark(c.cell_items[k]);
      }
  bool going = true;
  for (std::size_t w = low; w <= high && w < words.size(); ++w) {
    std::uint64_t bits = words[w];
    words[w] = 0;
    while (going && bits) {
      const int b = std::countr_zero(bits);
      bits &= bits - 1;
      going = test(static_cast<std::uint32_t>(w * 64 + b));
    }
  }
}

float xz_edge_sq(Vec3 a, Vec3 b) { return (b.x - a.x) * (b.x - a.x) + (b.z - a.z) * (b.z - a.z); }

}  // namespace

void tile_visit_cells(const TileCollision& collision, float min_x, float min_z, float max_x, float max_z,
                      const std::function<bool(std::uint32_t)>& test) {
  visit_cell_range(collision, min_x, min_z, max_x, max_z, test);
}

std::size_t tile_coarse_candidates(const TileCollision& collision, float min_x, float min_z, float max_x,
                                   float max_z) {
  std::size_t n = 0;
  if (!collision.coarse_items.empty())
    coarse_candidates(collision, min_x, min_z, max_x, max_z, [&](const CoarseItem&) { ++n; });
  return n;
}

void SectionIdList::push_back(std::uint32_t id) {
  if (count_ < inline_.size())
    inline_[count_++] = id;
  else
    overflow_.push_back(id);
}

bool SectionIdList::contains(std::uint32_t id) const {
  for (std::uint8_t i = 0; i < count_; ++i)
    if (inline_[i] == id) return true;
  return std::find(overflow_.begin(), overflow_.end(), id) != overflow_.end();
}

bool query_id_filter_first(const QueryIdFilter& f, std::uint32_t section) { return f.all || f.first.contains(section); }
bool query_id_filter_second(const QueryIdFilter& f, std::uint32_t section) {
  return f.all || f.second.contains(section);
}

bool triangle_enabled(const TileCollision& c, const CollisionTriangle& t) {
  if (t.part_id == 0) return true;
  const std::size_t i = t.part_id - 1;
  return i >= c.part_disabled.size() || c.part_disabled[i] == 0;
}

bool stairs_enabled(const TileCollision& c, std::size_t quad) {
  const std::size_t i = c.box_part_count + quad;
  return i >= c.part_disabled.size() || c.part_disabled[i] == 0;
}

Vec3 collision_closest_point(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a, ac = c - a;
  const float d1 = dot(ab, p - a), d2 = dot(ac, p - a);
  if (d1 <= 0 && d2 <= 0) return a;
  const float d3 = dot(ab, p - b), d4 = dot(ac, p - b);
  if (d3 >= 0 && d3 >= d4) return b;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const float d5 = dot(ab, p - c), d6 = dot(ac, p - c);
  if (d6 >= 0 && d6 >= d5) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const float denom = va + vb + vc;
  if (std::fabs(denom) < 1e-12f) return a;
  return a + ab * (vb / denom) + ac * (vc / denom);
}

void tile_sphere_contacts(const TileCollision& c, const Vec3& centre, float radius,
                          std::vector<CollisionTriangle>& out) {
  const float r2 = radius * radius;
  visit_cell_range(c, core::fmin(centre.x - radius, centre.x + radius), core::fmin(centre.z - radius, centre.z + radius),
                   core::fmax(centre.x - radius, centre.x + radius), core::fmax(centre.z - radius, centre.z + radius),
                   [&](std::uint32_t i) {
                     const CollisionTriangle& t = c.triangles[i];
                     if (!triangle_enabled(c, t)) return true;
                     const Vec3 d = centre - collision_closest_point(centre, t.v0, t.v1, t.v2);
                     if (r2 >= dot(d, d)) out.push_back(t);
                     return true;
                   });
}

bool tile_crosses_barrier(const TileCollision& c, const Vec3& a, const Vec3& b) {
  bool crossed = false;
  visit_cell_range(c, core::fmin(a.x, b.x), core::fmin(a.z, b.z), core::fmax(a.x, b.x), core::fmax(a.z, b.z),
                   [&](std::uint32_t i) {
                     const CollisionTriangle& t = c.triangles[i];
                     if (t.kind != TriangleKind::Barrier || !triangle_enabled(c, t)) return true;
                     Vec3 s = t.v0, e = t.v1;
                     float best = xz_edge_sq(t.v0, t.v1);
                     if (!core::total_less(xz_edge_sq(t.v1, t.v2), best)) s = t.v1, e = t.v2, best = xz_edge_sq(t.v1, t.v2);
                     if (!core::total_less(xz_edge_sq(t.v0, t.v2), best)) s = t.v0, e = t.v2;
                     const float ex = e.x - s.x, ez = e.z - s.z, qx = b.x - a.x, qz = b.z - a.z;
                     const float denom = ex * qz - qx * ez;
                     if (!(std::fabs(denom) >= 1e-9f)) return true;
                     const float wx = a.x - s.x, wz = a.z - s.z;
                     const float u = (wx * qz - wz * qx) / denom;  // along the footprint
                     const float v = (wx * ez - wz * ex) / denom;  // along A-B
                     if (u >= 0 && u <= 1 && v >= 0 && v <= 1) crossed = true;
                     return !crossed;
                   });
  return crossed;
}

namespace {

// The cast with `admits(kind)` saying whether the section's barriers or walls take part.
template <class Admits>
TriangleHit segment_cast(const TileCollision& c, const Vec3& origin, const Vec3& direction, float length,
                         bool skip_marked, Admits&& admits) {
  TriangleHit best;
  // Only the part of the segment over the section's bounds can meet its triangles.
  const auto part = segment_over_bounds(c.bounds, origin, direction, length);
  if (!part) return best;
  const Vec3 start = origin + direction * part->first, end = origin + direction * part->second;
  visit_cell_range(c, core::fmin(start.x, end.x), core::fmin(start.z, end.z), core::fmax(start.x, end.x),
                   core::fmax(start.z, end.z), [&](std::uint32_t i) {
                     const CollisionTriangle& t = c.triangles[i];
                     if (!triangle_enabled(c, t)) return true;
                     if (skip_marked && (t.attributes & ((1u << 17) | (1u << 18)))) return true;
                     const Vec3 e1 = t.v1 - t.v0, e2 = t.v2 - t.v0;
                     const Vec3 p = cross(direction, e2);
                     const float det = dot(e1, p);
                     if (!(std::fabs(det) >= 1e-9f)) return true;
                     const Vec3 s = origin - t.v0;
                     const float u = dot(s, p) / det;
                     if (!(u >= -1e-5f && u <= 1.00001f)) return true;
                     const Vec3 q = cross(s, e1);
                     const float v = dot(direction, q) / det;
                     if (!(v >= -1e-5f) || !(u + v <= 1.00001f)) return true;
                     const float hit_t = dot(e2, q) / det;
                     if (!(hit_t >= 0 && hit_t <= length)) return true;
                     if (best.hit() && !(hit_t < best.value)) return true;
                     // Asked last: a filter made at its first use is made only for a barrier or
                     // wall the segment meets.
                     if ((t.kind == TriangleKind::Barrier || t.kind == TriangleKind::Wall) && !admits(t.kind))
                       return true;
                     best = {hit_t, t};
                     return true;
                   });
  return best;
}

}  // namespace

TriangleHit tile_segment_cast(const TileCollision& c, const Vec3& origin, const Vec3& direction, float length,
                              const QueryIdFilter& filter, bool skip_marked) {
  const bool barriers = query_id_filter_first(filter, c.section_number);
  const bool walls = query_id_filter_second(filter, c.section_number);
  return segment_cast(c, origin, direction, length, skip_marked,
                      [&](TriangleKind kind) { return kind == TriangleKind::Barrier ? barriers : walls; });
}

TriangleHit tile_segment_cast(const TileCollision& c, const Vec3& origin, const Vec3& direction, float length,
                              LazyQueryIdFilter& filter, bool skip_marked) {
  return segment_cast(c, origin, direction, length, skip_marked, [&](TriangleKind kind) {
    return kind == TriangleKind::Barrier ? query_id_filter_first(filter.get(), c.section_number)
                                         : query_id_filter_second(filter.get(), c.section_number);
  });
}

TriangleHit tile_floor_height(const TileCollision& c, const Vec3& point, float climb) {
  TriangleHit best;
  auto test = [&](std::uint32_t i) {
    const CollisionTriangle& t = c.triangles[i];
    if (t.kind != TriangleKind::Floor || !triangle_enabled(c, t)) return;
    const float area = (t.v1.x - t.v0.x) * (t.v2.z - t.v0.z) - (t.v2.x - t.v0.x) * (t.v1.z - t.v0.z);
    if (!(std::fabs(area) >= 1e-9f)) return;
    const float w0 = ((t.v1.x - point.x) * (t.v2.z - point.z) - (t.v2.x - point.x) * (t.v1.z - point.z)) / area;
    const float w1 = ((t.v2.x - point.x) * (t.v0.z - point.z) - (t.v0.x - point.x) * (t.v2.z - point.z)) / area;
    const float w2 = ((t.v0.x - point.x) * (t.v1.z - point.z) - (t.v1.x - point.x) * (t.v0.z - point.z)) / area;
    if (!(w0 >= -1e-5f && w1 >= -1e-5f && w2 >= -1e-5f)) return;
    const float height = w0 * t.v0.y + w1 * t.v1.y + w2 * t.v2.y;
    if (!(height <= point.y + climb)) return;
    if (!best.hit() || height > best.value) best = {height, t};
  };
  // The point's own cell with the wide triangles that may lie under it, ascending.
  visit_cell_range(c, point.x, point.z, point.x, point.z, [&](std::uint32_t i) {
    test(i);
    return true;
  });
  return best;
}

StairsHeight tile_stairs_height(const TileCollision& c, const Vec3& point) {
  StairsHeight best;
  bool found = false;
  for (std::size_t i = 0; i < c.stairs.size(); ++i) {
    if (!stairs_enabled(c, i)) continue;
    const auto& P = c.stairs[i].corners;
    const float x0 = P[0].x, x1 = P[1].x, x2 = P[2].x, x3 = P[3].x;
    const float z0 = P[0].z, z1 = P[1].z, z2 = P[2].z, z3 = P[3].z;
    const float px = point.x, pz = point.z;
    const float E = (x2 - x3) + (x1 - x0), F = (z2 - z3) + (z1 - z0);
    const float G = (z0 - z2) * E - (x0 - x2) * F;
    const float J = (px - x2) * F - E * (pz - z2) + ((z0 - z2) * (x3 - x2) - (x0 - x2) * (z3 - z2));
    const float K = (z3 - z2) * (px - x2) - (x3 - x2) * (pz - z2);
    float roots[2];
    int root_count = 0;
    if (std::fabs(G) < 1e-6f) {
      if (std::fabs(J) < 1e-9f) continue;
      roots[root_count++] = -K / J;
    } else {
      const float disc = J * J - 4 * G * K;
      if (disc < 0) continue;
      const float sq = std::sqrt(disc);
      roots[root_count++] = (-J - sq) / (2 * G);
      roots[root_count++] = (sq - J) / (2 * G);
    }
    for (int r = 0; r < root_count; ++r) {
      float f = roots[r];
      if (!(f >= -1e-4f && f <= 1.0001f)) continue;
      // x = f((1-a)x0 + a x1) + (1-f)((1-a)x2 + a x3) = [f x0 + (1-f) x2] + a [f(x1-x0) + (1-f)(x3-x2)]
      const float cx = f * (x1 - x0) + (1 - f) * (x3 - x2), bx = f * x0 + (1 - f) * x2;
      const float cz = f * (z1 - z0) + (1 - f) * (z3 - z2), bz = f * z0 + (1 - f) * z2;
      const float a_raw = std::fabs(cx) >= std::fabs(cz) ? (px - bx) / cx : (pz - bz) / cz;
      if (!(a_raw >= -1e-4f && a_raw <= 1.0001f)) continue;
      const float a = core::fclamp(a_raw, 0.0f, 1.0f);
      f = core::fclamp(f, 0.0f, 1.0f);
      const float h = f * (P[0].y * (1 - a) + P[1].y * a) + (1 - f) * (P[2].y * (1 - a) + P[3].y * a);
      if (!(std::fabs(point.y - h) < 1)) break;  // the accepted root decides the quad
      const float tx = f * (x1 - x0) + (1 - f) * (x3 - x2), tz = f * (z1 - z0) + (1 - f) * (z3 - z2);
      const float dx = (1 - a) * (x2 - x0) + a * (x3 - x1), dz = (1 - a) * (z2 - z0) + a * (z3 - z1);
      const float D = dz * tx - dx * tz;
      float nx = D >= 0 ? -tz : tz, nz = D >= 0 ? tx : -tx;
      const float len = std::sqrt(nx * nx + nz * nz);
      if (len > 0 && std::isfinite(1.0f / len)) {
        nx /= len;
        nz /= len;
      } else {
        nx = 0;
        nz = 0;
      }
      Vec3 dir{nx, 0.0f, nz};
      if (P[0].y < P[2].y) dir = {-nx, -0.0f, -nz};
      const std::uint8_t kind = c.stairs[i].kind == 2 ? 1 : 0;
      if (!found || std::fabs(h - point.y) < std::fabs(best.height - point.y)) best = {h, dir, kind};
      found = true;
      break;
    }
  }
  return best;
}

}  // namespace brenvik::sim
