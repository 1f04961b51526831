#pragma once
// The plain form of the police's wrong-way test, for tests and benchmarks to hold
// road_direction_at against: every entry of the near list projected, a lane listed in several
// cells once per cell.

#include <vector>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/segment.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game::traffic::test {

inline bool plain_road_direction_at(const RoadGraph& graph, const Vec3& point, const Vec3& heading) {
  thread_local std::vector<CellEntry> near;  // kept between calls, as the query's own scratch is
  near.clear();
  segments_near(graph, point, 4.0f, near);
  bool with = false, against = false;
  for (const CellEntry& entry : near) {
    const RoadSegment& lane = graph.segments[entry.segment];
    const Projection on = segment_project(lane, point);
    if (!(on.distance <= 4.0f)) continue;
    (dot(segment_point_at(lane, on.along).direction, heading) >= 0 ? with : against) = true;
  }
  return against && !with;
}

}  // namespace brenvik::game::traffic::test
