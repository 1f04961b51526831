/*
 * Answers questions about a road graph: which segments lie near a point, where a point falls along
 * a segment, what place and direction a distance along it gives, and what turn or route lies
 * ahead. A nearness query gathers entries from the graph's cells, cuts repeats, then projects the
 * point on each candidate and measures the real distance, as cells are only a coarse sieve.
 * Queries by distance share one piece lookup and read either a segment's own vectors or its packed
 * run. Gathering functions append, so a caller wanting a fresh list must clear it first.
 */
#include "brenvik/game/traffic/graph/queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"
#include "scratch.hpp"
#include "vec_ops.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float largest_f32 = std::numeric_limits<float>::max();

// The cells of [lo, hi] in x then z, ascending. A range wider than the map visits the map's own
// keys instead, so a huge radius costs no more than the graph's size.
void append_cells(const CellMap& cells, CellKey lo, CellKey hi, std::vector<CellEntry>& out) {
  // An inverted range stops here, since its negative size would become a huge count in the
  // unsigned casts below.
  if (cells.empty() || hi.x < lo.x || hi.z < lo.z) return;
  const std::uint64_t width = static_cast<std::uint64_t>(std::int64_t{hi.x} - lo.x + 1);
  const std::uint64_t depth = static_cast<std::uint64_t>(std::int64_t{hi.z} - lo.z + 1);
  // Each side is tested before the product: two sides of 2^32 would wrap to 0 in 64 bits and pass.
  // With 100 cells in the map, a 10 by 10 range is looked up cell by cell, an 11 by 10 one goes
  // through the keys.
  if (width > cells.size() || depth > cells.size() || width * depth > cells.size()) {
    std::vector<CellKey> keys;
    for (const auto& [key, entries] : cells)
      if (key.x >= lo.x && key.x <= hi.x && key.z >= lo.z && key.z <= hi.z) keys.push_back(key);
    // Gives this branch the same order as the lookup loop below, so the result does not depend on
    // which one ran.
    std::ranges::sort(keys, [](CellKey a, CellKey b) { return a.x != b.x ? a.x < b.x : a.z < b.z; });
    for (const CellKey key : keys) {
      const auto& entries = cells.at(key);
      out.insert(out.end(), entries.begin(), entries.end());
    }
    return;
  }
  // The counters are 64-bit because a saturated hi may be the largest 32-bit value, which a 32-bit
  // counter could not step past.
  for (std::int64_t x = lo.x; x <= hi.x; ++x)
    for (std::int64_t z = lo.z; z <= hi.z; ++z) {
      const auto found = cells.find({static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
      if (found != cells.end()) out.insert(out.end(), found->second.begin(), found->second.end());
    }
}

void append_near(const CellMap& cells, const Vec3& p, float r, std::vector<CellEntry>& out) {
  // Takes the whole square of cells around the circle, so entries farther than r come along and
  // repeats are possible.
  append_cells(cells, cell_of(p.x - r, p.z - r, lane_cell_size), cell_of(p.x + r, p.z + r, lane_cell_size), out);
}

// A near list cut to one entry per segment, in segment order.
void keep_each_segment_once(std::vector<CellEntry>& near) {
  // The sort is not stable, so which of a segment's entries survives is unspecified: read only the
  // segment id afterwards.
  std::ranges::sort(near, [](const CellEntry& a, const CellEntry& b) { return a.segment < b.segment; });
  const auto repeats = std::ranges::unique(near, [](const CellEntry& a, const CellEntry& b) { return a.segment == b.segment; });
  near.erase(repeats.begin(), repeats.end());
}

// The piece index and fraction of distance s (clamped to total) along n >= 2 cumulative
// lengths.
struct PiecePlace {
  std::size_t k = 0;
  float t = 0;
  float piece_length = 0;
};
}  // namespace

// The piece starts one before the first length above s. With lengths 0, 10, 25, s = 10 gives piece
// 1, and s = 25 finds nothing above, so the cap n - 2 brings it back to piece 1. Needs n >= 2, or
// the cap wraps.
std::size_t searched_piece(const float* lengths, std::size_t n, float s) {
  const float* above = std::upper_bound(lengths, lengths + n, s);
  const std::size_t k = above == lengths ? 0 : static_cast<std::size_t>(above - lengths) - 1;
  return std::min(k, n - 2);
}

namespace {

// `ordered`: the lengths rise from 0 and never fall (a packed run's), so the piece is walked to.
PiecePlace piece_on(const float* lengths, std::size_t n, float total, float s, bool ordered) {
  s = core::fclamp(s, 0.0f, total);
  // s is clamped (never NaN) and the lengths are never negative nor NaN (a NaN would have made
  // the total NaN), so the search in total order is the plain one, except that -0 comes before
  // every length, lengths[0] = +0 included.
  std::size_t k = 0;
  if (std::signbit(s)) {
    k = 0;
  } else if (ordered) {
    k = ordered_piece(lengths, n, total, s);
  } else {
    k = searched_piece(lengths, n, s);
  }
  const float piece = lengths[k + 1] - lengths[k];
  // A piece of almost no length yields its start instead of a division by nearly zero. Between
  // lengths 10 and 25, s = 16 gives 6 / 15 = 0.4.
  return {k, piece > 1e-4f ? (s - lengths[k]) / piece : 0.0f, piece};
}

// A segment's polyline read from its own vectors, checked.
struct VectorLine {
  static constexpr bool ordered = false;  // a segment made by hand may hold any lengths
  const RoadSegment& segment;
  explicit VectorLine(const RoadSegment& s) : segment(s) {
    const std::size_t n = s.points.size();
    // Checked once here because the reads of k and k + 1 later are unchecked; a failure aborts.
    if (n < 2 || s.lengths.size() != n) index_out_of_bounds("segment point", 1, n);
    // Written as a negation so that a NaN length fails too.
    if (!(s.length >= 0)) index_out_of_bounds("segment length", 0, 0);
  }
  const float* lengths() const { return segment.lengths.data(); }
  std::size_t size() const { return segment.points.size(); }
  Vec3 point(std::size_t k) const { return segment.points[k]; }
  Vec3 direction(std::size_t k) const { return piece_direction(segment, k); }
  Vec3 tangent(std::size_t k) const { return polyline_tangent(segment.points, k); }
};

// The same read from the graph's packed run, which holds those very values.
struct PackedLine {
  static constexpr bool ordered = true;  // pack_polylines packs only polylines in order
  PackedRun run;
  const float* lengths() const { return run.lengths; }
  std::size_t size() const { return run.n; }
  Vec3 point(std::size_t k) const { return run.points[k].point; }
  Vec3 direction(std::size_t k) const { return run.points[k].direction; }
  Vec3 tangent(std::size_t k) const { return run.tangents[k]; }
};

// The direction is that of the straight piece, so it jumps at each bend; frame_on turns it
// gradually instead.
template <class Line>
SegmentPlace point_on(const Line& line, float total, float s) {
  const PiecePlace at = piece_on(line.lengths(), line.size(), total, s, Line::ordered);
  const Vec3 p0 = line.point(at.k), p1 = line.point(at.k + 1);
  return {p0 + (p1 - p0) * at.t, line.direction(at.k)};
}

// A cubic Hermite curve through the two points. Tangents are scaled by the piece length because t
// runs from 0 to 1 over the piece. Neighbouring pieces share the tangent at their common point, so
// the direction does not jump there. At t = 0.5 the weights are 0.5 for each point, 0.125 for m0
// and -0.125 for m1, so the place may lie off the straight polyline.
template <class Line>
SegmentPlace frame_on(const Line& line, float total, float s) {
  const PiecePlace at = piece_on(line.lengths(), line.size(), total, s, Line::ordered);
  const float t = at.t, t2 = t * t, t3 = t2 * t, len = at.piece_length;
  const Vec3 p0 = line.point(at.k), p1 = line.point(at.k + 1);
  const Vec3 m0 = line.tangent(at.k) * len;
  const Vec3 m1 = line.tangent(at.k + 1) * len;
  const Vec3 point = p0 * (2 * t3 - 3 * t2 + 1) + m0 * (t3 - 2 * t2 + t) + p1 * (3 * t2 - 2 * t3) + m1 * (t3 - t2);
  const Vec3 slope = p0 * (6 * t2 - 6 * t) + m0 * (3 * t2 - 4 * t + 1) + p1 * (6 * t - 6 * t2) + m1 * (3 * t2 - 2 * t);
  Vec3 direction;
  // The slope vanishes when both points coincide and the length is 0; the chord is tried next,
  // then a fixed direction.
  if (!try_normalise(slope, direction)) direction = normalise_or(p1 - p0, forward_z);
  return {point, direction};
}

// The unit direction of a connector's ends, horizontal.
struct TurnGeometry {
  // a and da come from the end of the segment left, b and db from the start of the one entered.
  // Only the directions are flattened; the points keep their height.
  Vec3 a, da, b, db;
  float angle = 0;  // degrees, positive towards the plus side
};
TurnGeometry turn_geometry(const RoadGraph& graph, const Connector& c) {
  const RoadSegment& from = segment_at(graph, c.from);
  const RoadSegment& to = segment_at(graph, c.to);
  const SegmentPlace end = segment_point_at(from, from.length);
  const SegmentPlace start = segment_point_at(to, 0);
  TurnGeometry g{end.point, normalise_xz_or(end.direction, forward_z), start.point, normalise_xz_or(start.direction, forward_z)};
  // Cross product against dot product, in degrees from -180 to 180. Turning from +z to +x gives
  // atan2(1, 0), so +90.
  g.angle = std::atan2(g.da.z * g.db.x - g.da.x * g.db.z, dot(g.da, g.db)) * 57.29578f;
  return g;
}

}  // namespace

void segments_near(const RoadGraph& graph, const Vec3& point, float r, std::vector<CellEntry>& out) {
  append_near(graph.lane_cells, point, r, out);
}

void segments_near_all(const RoadGraph& graph, const Vec3& point, float r, std::vector<CellEntry>& out) {
  append_near(graph.lane_cells, point, r, out);
  append_near(graph.cycle_cells, point, r, out);
}

void segments_near_any(const RoadGraph& graph, std::span<const Vec3> points, float r, std::vector<CellEntry>& out) {
  // Each point's square of cells, as segments_near takes it; their union row by row (z), the
  // x ranges of a row merged. When the squares span more rows or columns than the map has cells
  // (huge or saturated coordinates, points far apart), the map's own cells are tested instead.
  struct Square {
    CellKey lo, hi;
    bool holds(const CellKey& key) const { return key.x >= lo.x && key.x <= hi.x && key.z >= lo.z && key.z <= hi.z; }
  };
  // Kept between calls for their capacity; both are cleared before use.
  thread_local std::vector<Square> squares;
  thread_local std::vector<std::pair<std::int64_t, std::int64_t>> row;
  squares.clear();
  const auto cells = static_cast<std::int64_t>(graph.lane_cells.size());
  std::int64_t top = 0, bottom = 0;
  bool wide = false;
  for (const Vec3& p : points) {
    const Square q{cell_of(p.x - r, p.z - r, lane_cell_size), cell_of(p.x + r, p.z + r, lane_cell_size)};
    if (q.hi.x < q.lo.x || q.hi.z < q.lo.z) continue;
    wide = wide || std::int64_t{q.hi.x} - q.lo.x >= cells;
    // The first square sets both bounds, so the starting 0 never counts as a row. This must run
    // before the push_back, which ends the empty state.
    top = squares.empty() ? q.lo.z : std::min<std::int64_t>(top, q.lo.z);
    bottom = squares.empty() ? q.hi.z : std::max<std::int64_t>(bottom, q.hi.z);
    squares.push_back(q);
  }
  if (squares.empty() || cells == 0) return;
  if (wide || bottom - top >= cells) {
    // Testing each cell against all squares lists it once however many overlap, but in the map's
    // own order, not row by row.
    for (const auto& [key, entries] : graph.lane_cells)
      if (std::ranges::any_of(squares, [&](const Square& q) { return q.holds(key); }))
        out.insert(out.end(), entries.begin(), entries.end());
    return;
  }
  for (std::int64_t z = top; z <= bottom; ++z) {
    row.clear();
    for (const Square& q : squares)
      if (q.lo.z <= z && z <= q.hi.z) row.emplace_back(q.lo.x, q.hi.x);
    std::ranges::sort(row);
    std::optional<std::int64_t> done;  // the last x listed in this row
    for (const auto& [lo, hi] : row) {
      // Starts after what is already listed. Ranges 2..5, 4..8 and 10..11 list 2 to 5, 6 to 8,
      // then 10 and 11; a range inside an earlier one lists nothing and leaves `done` alone.
      for (std::int64_t x = done ? std::max(lo, *done + 1) : lo; x <= hi; ++x) {
        const auto found = graph.lane_cells.find({static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
        if (found != graph.lane_cells.end()) out.insert(out.end(), found->second.begin(), found->second.end());
      }
      if (!done || hi > *done) done = hi;
    }
  }
}

// Works in x and z only; height is ignored. With a piece from (0, 0) to (10, 0) and lengths 0 and
// 10, the point (4, 3) gives t = 0.4, along 4 and distance 3. Fewer than two points give the
// largest float as distance, so a limit on distance rejects the segment.
Projection segment_project(const RoadSegment& segment, const Vec3& p) {
  const auto& pts = segment.points;
  if (pts.size() < 2) return {0, largest_f32};
  Projection best{0, largest_f32};
  bool found = false;
  for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
    const float dx = pts[k + 1].x - pts[k].x, dz = pts[k + 1].z - pts[k].z;
    const float len2 = dx * dx + dz * dz;
    // A piece with no horizontal extent, such as a vertical one, is measured from its start.
    const float t = len2 > 1e-8f ? core::fclamp(((p.x - pts[k].x) * dx + (p.z - pts[k].z) * dz) / len2, 0.0f, 1.0f) : 0.0f;
    const float ex = pts[k].x + t * dx - p.x, ez = pts[k].z + t * dz - p.z;
    const float d = std::sqrt(ex * ex + ez * ez);
    // The first piece is taken whatever its distance; on a tie the earlier piece stays.
    if (!found || d < best.distance) {
      found = true;
      best = {segment.lengths[k] + t * (segment.lengths[k + 1] - segment.lengths[k]), d};
    }
  }
  return best;
}

SegmentPlace segment_point_at(const RoadSegment& segment, float s) {
  return point_on(VectorLine(segment), segment.length, s);
}

SegmentPlace segment_point_at(const RoadGraph& graph, SegmentId id, float s) {
  const RoadSegment& segment = segment_at(graph, id);
  const PackedRun run = packed_run(graph, segment);
  // An empty run means the segment has no packed copy, so its own vectors are read and checked.
  return run.n != 0 ? point_on(PackedLine{run}, segment.length, s) : segment_point_at(segment, s);
}

Vec3 computed_piece_direction(const RoadSegment& segment, std::size_t k) {
  return normalise_or(segment.points[k + 1] - segment.points[k], forward_z);
}

SegmentPlace segment_frame_at(const RoadSegment& segment, float s) {
  return frame_on(VectorLine(segment), segment.length, s);
}

SegmentPlace segment_frame_at(const RoadGraph& graph, SegmentId id, float s) {
  const RoadSegment& segment = segment_at(graph, id);
  const PackedRun run = packed_run(graph, segment);
  return run.n != 0 ? frame_on(PackedLine{run}, segment.length, s) : segment_frame_at(segment, s);
}

std::optional<NearestLane> nearest_segment(const RoadGraph& graph, const Vec3& point, float radius) {
  ScratchLease<std::vector<CellEntry>> lease(near_scratch());
  auto& near = lease.get();
  near.clear();
  segments_near(graph, point, radius, near);
  keep_each_segment_once(near);

  std::optional<NearestLane> best;
  for (const CellEntry& entry : near) {
    const RoadSegment& lane = segment_at(graph, entry.segment);
    const Projection on = segment_project(lane, point);
    const Vec3 q = segment_point_at(lane, on.along).point;
    // Half the height gap counts as distance, which favours the road on the point's own level: 3
    // across and 4 below scores 5, and fails a radius of 4.
    const float score = on.distance + 0.5f * std::fabs(q.y - point.y);
    // Only the first hit needs the radius test, as later ones must score lower still. Candidates
    // come in id order, so ties go to the lower id.
    if (best ? score < best->score : score <= radius) best = NearestLane{entry.segment, on.along, score};
  }
  return best;
}

// Off connectors the value is constant and s is unused: 0 on a cycle path, else the lateral
// offset, or 1 if that is not positive. A connector eases between its two ends, flat at both: from
// 1 to 3, a quarter of the way gives 1 + 2 * 0.15625 = 1.3125.
float lane_offset_at(const RoadGraph& graph, SegmentId id, float s) {
  const auto rider_value = [&](SegmentId sid) {
    const RoadSegment& seg = segment_at(graph, sid);
    if (std::holds_alternative<CyclePath>(seg.kind)) return 0.0f;
    return seg.lateral_offset > 0 ? seg.lateral_offset : 1.0f;
  };
  const RoadSegment& segment = segment_at(graph, id);
  const auto ends = connector_ends_of(segment.kind);
  if (!ends) return rider_value(id);
  const float a = rider_value(ends->from), b = rider_value(ends->to);
  const float t = core::fclamp(s / core::fmax(segment.length, 0.001f), 0.0f, 1.0f);
  return a + (b - a) * t * t * (3 - 2 * t);
}

// The sideways shift of a nearly straight connector, seen along the incoming direction (u) and the
// outgoing one (v), positive towards the plus side. The smaller is returned, and 0 if they
// disagree in sign. Heading +z at both ends with delta (3, 0, 10) gives 3.
float connector_ends(const RoadGraph& graph, SegmentId id) {
  const auto* c = std::get_if<Connector>(&segment_at(graph, id).kind);
  if (!c) return 0;
  const TurnGeometry g = turn_geometry(graph, *c);
  if (std::fabs(g.angle) > 30) return 0;
  const Vec3 delta = g.b - g.a;
  const float u = delta.x * g.da.z - delta.z * g.da.x;
  const float v = delta.x * g.db.z - delta.z * g.db.x;
  if (!(u * v > 0)) return 0;
  return std::fabs(u) < std::fabs(v) ? u : v;
}

// Returns 1 for the plus side, 2 for the other, 0 for none.
std::uint8_t turn_signal(const RoadGraph& graph, SegmentId id) {
  const RoadSegment& segment = segment_at(graph, id);
  const auto* c = std::get_if<Connector>(&segment.kind);
  if (!c) return 0;
  const float angle = turn_geometry(graph, *c).angle;
  if (std::fabs(angle) <= 30) {
    const float w = connector_ends(graph, id);
    // A gentle shift over a long connector gives no signal: a shift of 2 passes on a length of 6
    // (limit 1.8) but not on 10 (limit 3).
    if (std::fabs(w) >= 0.5f && std::fabs(w) >= 0.3f * segment.length) return w > 1.5f ? 1 : w < -1.5f ? 2 : 0;
    return 0;
  }
  // With a single way on, the turn is just a bend in the road.
  if (segment_at(graph, c->from).next.size() < 2) return 0;
  return angle > 30 ? 1 : 2;
}

std::uint8_t turn_signal_ahead(const RoadGraph& graph, std::span<const SegmentId> route, float s, float speed) {
  const float reach = core::fmax(3 * speed, 30.0f);
  // Starting at -s makes `running` the distance from the current place to the start of each
  // segment. At speed 15 the reach is 45: from s = 20 on a lane of 60, the next segment is 40 away
  // and counts; from s = 10 it is 50 away and does not.
  float running = -s;
  for (const SegmentId id : route) {
    if (running > reach) return 0;
    const RoadSegment& segment = segment_at(graph, id);
    // The first segment that is not a lane decides, even when its answer is 0.
    if (!std::holds_alternative<Lane>(segment.kind)) return turn_signal(graph, id);
    running += segment.length;
  }
  return 0;
}

// True only if some lane lies within 4 m and every such lane runs against the heading; with no
// lane near, false. A lane at right angles counts as running with it.
bool road_direction_at(const RoadGraph& graph, const Vec3& point, const Vec3& heading) {
  ScratchLease<std::vector<CellEntry>> lease(near_scratch());
  auto& near = lease.get();
  near.clear();
  segments_near(graph, point, 4.0f, near);
  // A lane spanning several cells is listed once per cell: each is projected once. One lane
  // within 4 m that runs with the heading settles the answer, so the walk stops there.
  keep_each_segment_once(near);
  bool against = false;
  for (const CellEntry& entry : near) {
    const RoadSegment& lane = segment_at(graph, entry.segment);
    const Projection on = segment_project(lane, point);
    if (!(on.distance <= 4.0f)) continue;
    if (dot(segment_point_at(lane, on.along).direction, heading) >= 0) return false;
    against = true;
  }
  return against;
}

float route_length(const RoadGraph& graph, std::span<const SegmentId> route) {
  float total = 0;
  for (const SegmentId id : route) total += segment_at(graph, id).length;
  return total;
}

// Moves the cursor on by up to n segments, adding their lengths to `running`, and returns how many
// it could not skip. With 2 segments left and n = 4 it returns 2, the cursor at the route's end.
std::uint32_t route_skip(const RoadGraph& graph, RouteCursor& cursor, std::uint32_t n, float& running) {
  while (n > 0 && cursor.next < cursor.route.size()) {
    running += segment_at(graph, cursor.route[cursor.next]).length;
    ++cursor.next;
    --n;
  }
  return n;
}

}  // namespace brenvik::game::traffic
