#include <cstdint>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"

namespace brenvik::game::traffic {

void pack_polylines(RoadGraph& graph) {
  graph.packed_lengths.clear();
  graph.packed_points.clear();
  for (RoadSegment& segment : graph.segments) {
    segment.packed_first = 0;
    segment.packed_count = 0;
    const std::size_t n = segment.points.size();
    // Only what the lookups walk; the rest keep their vectors, and the checks that stop the
    // process on them.
    if (!(n >= 2 && segment.lengths.size() == n && segment.length >= 0) || n > UINT32_MAX ||
        graph.packed_points.size() > UINT32_MAX - n)
      continue;
    segment.packed_first = static_cast<std::uint32_t>(graph.packed_points.size());
    segment.packed_count = static_cast<std::uint32_t>(n);
    const bool kept = segment.tangents.size() == n;
    for (std::size_t k = 0; k < n; ++k) {
      // The very values the vector lookups use: kept tangents or the ones they would compute.
      const Vec3 tangent = kept ? segment.tangents[k] : polyline_tangent(segment.points, k);
      graph.packed_lengths.push_back(segment.lengths[k]);
      graph.packed_points.push_back({segment.points[k], tangent, piece_direction(segment, k + 1 < n ? k : n - 2)});
    }
  }
}

}  // namespace brenvik::game::traffic
