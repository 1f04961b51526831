#pragma once
// The read-only questions asked of a road graph: segments near a point, the nearest lane, points
// and frames along segments, lane offsets and sideways shifts, indicators, the wrong-way test and
// route search. Every function that takes a segment id stops the process on an id out of range.
// All may run on many threads at once; the searches keep their scratch memory per thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

// Append every entry of the lane cells (and, for _all, then the cycle-path cells) overlapping
// the square of half-size r around the point, x cells then z cells ascending. Never clears out.
void segments_near(const RoadGraph& graph, const Vec3& point, float r, std::vector<CellEntry>& out);
void segments_near_all(const RoadGraph& graph, const Vec3& point, float r, std::vector<CellEntry>& out);
// The entries of the lane cells that overlap the square of half-size r around any of the points:
// what segments_near lists for each point in turn, each cell once (in no stated order), so the
// cost is that of the cells near the points rather than of their squares summed.
void segments_near_any(const RoadGraph& graph, std::span<const Vec3> points, float r, std::vector<CellEntry>& out);

struct Projection {
  float along = 0;
  float distance = 0;  // horizontal
};
// The nearest place on the segment in the x-z plane; one point gives (0, largest f32).
Projection segment_project(const RoadSegment& segment, const Vec3& point);

struct SegmentPlace {
  Vec3 point;
  Vec3 direction;  // unit
};
// On the polyline at distance s (clamped to the segment).
SegmentPlace segment_point_at(const RoadSegment& segment, float s);

// The unit direction of piece k (point k to k + 1), +z when it has none, worked out from the
// points (a packed run keeps the very values).
Vec3 computed_piece_direction(const RoadSegment& segment, std::size_t k);
inline Vec3 piece_direction(const RoadSegment& segment, std::size_t k) { return computed_piece_direction(segment, k); }
// On the smooth Hermite curve through the polyline's points.
SegmentPlace segment_frame_at(const RoadSegment& segment, float s);
// The same two on segment `id` of the graph, read from its packed run where it has one (the
// very answers, from fewer cache lines).
SegmentPlace segment_point_at(const RoadGraph& graph, SegmentId id, float s);
SegmentPlace segment_frame_at(const RoadGraph& graph, SegmentId id, float s);
// The piece where distance s (not NaN) falls along n >= 2 cumulative lengths in any order, by
// search: the one before the first length above s, at most the last piece.
std::size_t searched_piece(const float* lengths, std::size_t n, float s);

struct NearestLane {
  SegmentId id = 0;
  float along = 0;
  float score = 0;  // horizontal distance + half the height difference
};
std::optional<NearestLane> nearest_segment(const RoadGraph& graph, const Vec3& point, float radius);

// The lateral offset a rider keeps at distance s along a segment.
float lane_offset_at(const RoadGraph& graph, SegmentId id, float s);
// A connector's sideways shift in metres towards the plus side (0 for turns and other kinds).
float connector_ends(const RoadGraph& graph, SegmentId id);
// The indicator for driving through a connector: 0 none, 1 plus side, 2 minus side.
std::uint8_t turn_signal(const RoadGraph& graph, SegmentId id);
// The indicator of the first connector within max(3 speed, 30) m of s along the route.
std::uint8_t turn_signal_ahead(const RoadGraph& graph, std::span<const SegmentId> route, float s, float speed);
// True when the heading runs against every lane within 4 m (and some lane is there).
bool road_direction_at(const RoadGraph& graph, const Vec3& point, const Vec3& heading);

// A* over `next` from distance s along `from` to `to`; no route past 20000 expansions.
inline constexpr std::uint32_t plan_route_expansion_cap = 20000;
struct RouteSearch {
  std::optional<std::vector<SegmentId>> route;  // from .. to
  std::uint32_t expansions = 0;
};
RouteSearch plan_route_search(const RoadGraph& graph, SegmentId from, float s, SegmentId to, bool allow_restricted);
std::optional<std::vector<SegmentId>> plan_route(const RoadGraph& graph, SegmentId from, float s, SegmentId to,
                                                 bool allow_restricted);

float route_length(const RoadGraph& graph, std::span<const SegmentId> route);
// A place in a route that route_skip moves forward.
struct RouteCursor {
  std::span<const SegmentId> route;
  std::size_t next = 0;
};
// Advances up to n segments, adding each one's length to `running`; returns the steps left over
// when the route ran out.
std::uint32_t route_skip(const RoadGraph& graph, RouteCursor& cursor, std::uint32_t n, float& running);

}  // namespace brenvik::game::traffic
