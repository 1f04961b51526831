#include <algorithm>
#include <cstdint>

#include "brenvik/core/platform.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/graph/route_tables.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"

namespace brenvik::game::traffic {

bool polyline_in_order(const RoadSegment& segment) {
  const auto& lengths = segment.lengths;
  return segment.points.size() >= 2 && lengths.size() == segment.points.size() && lengths.front() == 0 &&
         lengths.back() == segment.length &&
         std::ranges::adjacent_find(lengths, [](float a, float b) { return !(a <= b); }) == lengths.end();
}

void pack_polylines(RoadGraph& graph) {
  graph.packed_lengths.clear();
  graph.packed_points.clear();
  graph.packed_tangents.clear();
  graph.segment_lengths.clear();
  graph.dead_ends.clear();
  // Sized once: the arrays of a large city hold half a million points.
  std::size_t points = 0;
  for (const RoadSegment& segment : graph.segments) points += segment.points.size();
  graph.packed_lengths.reserve(points);
  graph.packed_points.reserve(points);
  graph.packed_tangents.reserve(points);
  graph.segment_lengths.reserve(graph.segments.size());
  graph.dead_ends.reserve(graph.segments.size());
  // Every car reads its own stretch of road, so the runs are read all over at random.
  core::advise_large_pages(graph.packed_lengths.data(), points * sizeof(float));
  core::advise_large_pages(graph.packed_points.data(), points * sizeof(PackedPoint));
  core::advise_large_pages(graph.packed_tangents.data(), points * sizeof(Vec3));
  for (const RoadSegment& segment : graph.segments) {
    graph.segment_lengths.push_back(segment.length);
    graph.dead_ends.push_back(segment.next.empty() ? 1 : 0);
  }
  for (RoadSegment& segment : graph.segments) {
    segment.packed_first = 0;
    segment.packed_count = 0;
    const std::size_t n = segment.points.size();
    // Only what the lookups walk, with lengths in order (so the total is not below 0); the rest
    // keep their vectors, and the checks that stop the process on them.
    if (!polyline_in_order(segment) || n > UINT32_MAX || graph.packed_points.size() > UINT32_MAX - n) continue;
    segment.packed_first = static_cast<std::uint32_t>(graph.packed_points.size());
    segment.packed_count = static_cast<std::uint32_t>(n);
    for (std::size_t k = 0; k < n; ++k) {
      // The very values the vector lookups work out.
      const Vec3 tangent = polyline_tangent(segment.points, k);
      graph.packed_lengths.push_back(segment.lengths[k]);
      graph.packed_points.push_back({segment.points[k], piece_direction(segment, k + 1 < n ? k : n - 2)});
      graph.packed_tangents.push_back(tangent);
    }
  }
  graph.route_tables = make_route_tables(graph);
}

}  // namespace brenvik::game::traffic
