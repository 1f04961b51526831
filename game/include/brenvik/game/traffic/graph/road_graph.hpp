#pragma once
// The road graph: directed segments (lanes, junction connectors, cycle paths and their
// connectors) made from the traffic network, each a polyline in metres with cumulative lengths,
// so that a place on the road is a pair (segment id, metres along it). Built once, then shared
// read-only by every thread.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::assets {
struct TrafficNetwork;
struct TrafficLink;
}  // namespace brenvik::assets

namespace brenvik::game::traffic {

struct RouteTables;

using SegmentId = std::uint32_t;

// The segment kinds, in tag order 0..3.
struct Lane {
  std::uint32_t link = 0;
  bool operator==(const Lane&) const = default;
};
struct Connector {
  SegmentId from = 0, to = 0;
  bool operator==(const Connector&) const = default;
};
struct CyclePath {
  std::uint32_t link = 0;
  bool operator==(const CyclePath&) const = default;
};
struct CycleConnector {
  SegmentId from = 0, to = 0;
  bool operator==(const CycleConnector&) const = default;
};
using SegmentKind = std::variant<Lane, Connector, CyclePath, CycleConnector>;

inline std::uint32_t kind_tag(const SegmentKind& kind) { return static_cast<std::uint32_t>(kind.index()); }
// Connectors are tags 1 and 3 (bit 0 set); the cycle kinds are tags 2 and 3.
inline bool is_connector(const SegmentKind& kind) { return (kind_tag(kind) & 1) != 0; }
inline bool is_cycle(const SegmentKind& kind) { return kind_tag(kind) >= 2; }
// The `from` and `to` of either connector kind; none for lanes and cycle paths.
std::optional<Connector> connector_ends_of(const SegmentKind& kind);
// "Lane { link: 3 }", "Connector { from: 1, to: 2 }" and so on.
std::string debug_text(const SegmentKind& kind);

inline constexpr float no_gap = std::numeric_limits<float>::infinity();

// Aligned to cache lines and ordered by use: the first line holds the scalars (the driving reads
// a length or a limit of many segments per car and step) and where the segment's polyline lies
// in the graph's packed store, the next the points, lengths and lists; four lines in all. The
// piece directions and the tangents of the smooth frames are kept once, in the packed store; a
// lookup that reads the record works them out from the points, the very values.
struct alignas(64) RoadSegment {
  float length = 0;
  SegmentKind kind;
  float straightness = 1;
  float speed_limit = 0;  // m/s; 0: none given
  float plus_gap = no_gap;
  float minus_gap = no_gap;
  float lateral_offset = 0;  // metres
  std::uint32_t end_node = 0;
  std::uint32_t start_node = 0;
  SegmentId road = 0;  // smallest id of the lane's row
  // Every piece's direction within 0.024 rad of the first piece's (so no two are 0.049 rad
  // apart), set by the build from the directions; false for a segment made by hand.
  bool nearly_straight = false;
  bool restricted = false;
  std::uint8_t flags = 0;
  std::uint8_t lights = 0;  // green slots of the 96 s signal cycle
  std::uint8_t arms = 0;    // high nibble: arrival arm; low nibble: departure arm
  std::uint8_t density = 0;
  // The segment's run in the graph's packed polylines: its first index and its count of points
  // (0: none, the lookups read the vectors below).
  std::uint32_t packed_first = 0;
  std::uint32_t packed_count = 0;
  std::vector<Vec3> points;    // at least two
  std::vector<float> lengths;  // cumulative 3-D distance, one per point, lengths[0] = 0
  std::vector<SegmentId> next;         // ascending; a connector's is [to]
  std::vector<SegmentId> conflicts;    // connectors only
  std::vector<std::uint32_t> tiles;    // the link's tile list, copied
  std::vector<SegmentId> cycle_exits;  // lanes only, ascending
  std::optional<SegmentId> plus_neighbour;
  std::optional<SegmentId> minus_neighbour;
};

// One point of a packed polyline: the point and the unit direction of the piece it starts (the
// last point repeats the last piece's).
struct PackedPoint {
  Vec3 point;
  Vec3 direction;
};

// A cell of a spatial hash: (floor(x / size), floor(z / size)), saturated.
struct CellKey {
  std::int32_t x = 0, z = 0;
  bool operator==(const CellKey&) const = default;
};
struct CellKeyHash {
  std::size_t operator()(const CellKey& key) const;
};
// A lane (or cycle path) with the index of its first point in a cell.
struct CellEntry {
  SegmentId segment = 0;
  std::uint32_t point = 0;
  bool operator==(const CellEntry&) const = default;
};
using CellMap = std::unordered_map<CellKey, std::vector<CellEntry>, CellKeyHash>;

inline constexpr float lane_cell_size = 25.0f;
inline constexpr float node_cell_size = 100.0f;
CellKey cell_of(float x, float z, float size);

struct RoadGraph {
  std::vector<RoadSegment> segments;
  std::vector<Vec3> node_points;
  std::unordered_map<std::uint32_t, SegmentId> lane_by_link;
  CellMap lane_cells;
  std::unordered_map<std::uint32_t, std::vector<SegmentId>> lanes_into_node;
  std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash> node_cells;
  std::unordered_map<std::uint16_t, std::uint32_t> node_by_id;
  std::unordered_map<std::uint32_t, SegmentId> cycle_by_link;
  CellMap cycle_cells;
  // Every walkable segment's polyline (at least two points, a length per point from 0 never
  // falling to the total, the total not below 0) copied in id order into three arrays, each read
  // by itself: the cumulative lengths (the searches), the points with their piece directions
  // (every lookup, and the pieces ahead that the obstacle stage lays out) and the tangents (the
  // smooth frames only). A point lookup along a route reads two or three lines instead of a line
  // per vector and the record's line of vectors. Made by pack_polylines; a segment's
  // packed_count says whether it has a run.
  std::vector<float> packed_lengths;
  std::vector<PackedPoint> packed_points;
  std::vector<Vec3> packed_tangents;  // polyline_tangent at each point
  // Every segment's length and whether it leads nowhere (an empty `next`), by id, for the route
  // walks and end checks that read nothing else: a few bytes a segment instead of its record's
  // lines. Made by pack_polylines with the runs.
  std::vector<float> segment_lengths;
  std::vector<std::uint8_t> dead_ends;
  // What the route search reads (route_tables.hpp), made by pack_polylines. A graph without
  // them, or with tables made for another segment count, is searched by straight-line estimates
  // alone.
  std::shared_ptr<const RouteTables> route_tables;
  float longest_piece = 0;
  float max_spawn_weight = 1;
  bool oncoming_on_minus = true;
};

// Stops the process: an index outside its list is a broken invariant, never a data fault.
[[noreturn]] void index_out_of_bounds(std::string_view what, std::size_t index, std::size_t size);

// The segment of an id, checked. Inline: the driving asks for segments many times per car and step.
inline const RoadSegment& segment_at(const RoadGraph& graph, SegmentId id) {
  if (id >= graph.segments.size()) [[unlikely]] index_out_of_bounds("segment", id, graph.segments.size());
  return graph.segments[id];
}
inline RoadSegment& segment_at(std::vector<RoadSegment>& segments, SegmentId id) {
  if (id >= segments.size()) [[unlikely]] index_out_of_bounds("segment", id, segments.size());
  return segments[id];
}

// Whether a segment's polyline is whole and in order: at least two points, a length per point,
// from 0 never falling (nor NaN) to the total. pack_polylines gives exactly these a run.
bool polyline_in_order(const RoadSegment& segment);

// (Re)makes the packed polylines, the lengths and the dead ends by id of every segment from its
// record, and the route tables. The build calls it; call it again after changing the points, lengths or
// `next` of a built graph's segments.
void pack_polylines(RoadGraph& graph);

// A segment's packed run: its lengths, points and tangents, n of each; n = 0 when it has none.
struct PackedRun {
  const float* lengths = nullptr;
  const PackedPoint* points = nullptr;
  const Vec3* tangents = nullptr;
  std::size_t n = 0;
};
inline PackedRun packed_run(const RoadGraph& graph, const RoadSegment& segment) {
  const std::size_t first = segment.packed_first, n = segment.packed_count;
  if (n == 0 || first + n > graph.packed_points.size() || first + n > graph.packed_lengths.size() ||
      first + n > graph.packed_tangents.size())
    return {};
  return {graph.packed_lengths.data() + first, graph.packed_points.data() + first, graph.packed_tangents.data() + first, n};
}

// The piece where distance s (clamped to [0, total], not NaN) falls along a packed run's n >= 2
// lengths: the last of pieces 0 .. n - 2 whose start length is at most s, the piece a search for
// the first length above s gives. The lengths rise from 0 and never fall, so a walk from any
// piece reaches it; the walk starts where s would lie if the points were evenly spaced, as the
// build's nearly are, and takes a step or two instead of the search's halvings.
inline std::size_t ordered_piece(const float* lengths, std::size_t n, float total, float s) {
  // Through signed 64-bit integers, which convert to and from floats in one instruction.
  const auto pieces = static_cast<std::int64_t>(n - 1);
  const float even = s / total * static_cast<float>(pieces);  // NaN for a run of length 0
  std::size_t k = 0;
  if (even >= static_cast<float>(pieces - 1))
    k = n - 2;
  else if (even > 0)
    k = static_cast<std::size_t>(static_cast<std::int64_t>(even));
  while (k > 0 && lengths[k] > s) --k;
  while (k + 2 < n && lengths[k + 1] <= s) ++k;
  return k;
}

// A segment's length, checked: from the lengths by id when the graph has them for every segment.
inline float segment_length(const RoadGraph& graph, SegmentId id) {
  if (graph.segment_lengths.size() != graph.segments.size()) return segment_at(graph, id).length;
  if (id >= graph.segment_lengths.size()) [[unlikely]] index_out_of_bounds("segment", id, graph.segments.size());
  return graph.segment_lengths[id];
}

// Whether a segment's `next` is empty, checked: from the dead ends by id when the graph has them
// for every segment.
inline bool leads_nowhere(const RoadGraph& graph, SegmentId id) {
  if (graph.dead_ends.size() != graph.segments.size()) return segment_at(graph, id).next.empty();
  if (id >= graph.dead_ends.size()) [[unlikely]] index_out_of_bounds("segment", id, graph.segments.size());
  return graph.dead_ends[id] != 0;
}

// The lane a segment leads onto: itself for a lane, else the first entry of its `next`.
SegmentId lane_reached(const RoadGraph& graph, SegmentId id);

}  // namespace brenvik::game::traffic
