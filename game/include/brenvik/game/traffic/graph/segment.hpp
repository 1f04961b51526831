#pragma once
// Making single segments from network links and junction turns, and walking a road's row of
// parallel lanes. Sides: for a horizontal direction (dx, dz) the plus side lies towards
// (dz, -dx), the minus side towards (-dz, dx).

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

struct Polyline {
  std::vector<Vec3> points;
  std::vector<float> lengths;
  float total = 0;  // the last length; 0 for one point
};
Polyline polyline_lengths(std::vector<Vec3> points);

// The link's curve in metres: ten samples of each Bézier piece after its first point, points
// closer than 1 mm to the last kept one dropped. One point is left when the curve has no length.
std::vector<Vec3> link_polyline(const assets::TrafficNetwork& network, std::uint32_t link);

// Appends the lane or cycle path (kind Lane or CyclePath) made from one link; returns its id.
SegmentId lane_segment_from_link(std::vector<RoadSegment>& segments, const assets::TrafficNetwork& network,
                                 std::uint32_t link, SegmentKind kind);
// The same from a polyline that link_polyline made for the link (the build checks it first).
SegmentId lane_segment_from_polyline(std::vector<RoadSegment>& segments, const assets::TrafficNetwork& network,
                                     std::uint32_t link, SegmentKind kind, std::vector<Vec3> points);

// Appends the connector (or cycle connector) from the end of `from` to the start of `to`, with
// the attributes of `from_link`, the link `from` was made from; returns its id.
SegmentId junction_connector(std::vector<RoadSegment>& segments, SegmentId from, SegmentId to,
                             const assets::TrafficLink& from_link, bool cycle);

// The lanes of one road side by side, from the plus side to the minus side (at most 17).
std::vector<SegmentId> lane_row(const RoadGraph& graph, SegmentId lane);
inline constexpr std::size_t lane_row_limit = 17;

// The unit tangent of a polyline at point k (one-sided at the ends).
Vec3 polyline_tangent(std::span<const Vec3> points, std::size_t k);

// Inserts or replaces a node identifier's index.
void u16_index_insert(std::unordered_map<std::uint16_t, std::uint32_t>& map, std::uint16_t key, std::uint32_t value);

}  // namespace brenvik::game::traffic
