/*
 * Tests whether one lane near a car runs against it, and returns the closest place on that lane.
 */
#include "brenvik/game/traffic/lanes/oncoming.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {

std::optional<OncomingLane> oncoming_lane_near(const RoadGraph& graph, const OncomingContext& car, SegmentId id) {
  if (id == car.current || std::ranges::find(car.ignored, id) != car.ignored.end()) return std::nullopt;
  const RoadSegment& lane = segment_at(graph, id);
  if (!std::holds_alternative<Lane>(lane.kind)) return std::nullopt;
  const Projection projected = segment_project(lane, car.position);
  const SegmentPlace q = segment_point_at(lane, projected.along);
  const float facing = q.direction.x * car.forward.x + q.direction.y * car.forward.y + q.direction.z * car.forward.z;
  // A dot product below -0.8 means headings at least about 143 degrees apart. The height limit
  // leaves out roads passing above or below, and the last metre of the lane does not count.
  if (projected.distance <= 8.0f && facing < -0.8f && std::abs(q.point.y - car.position.y) < 2.0f &&
      projected.along < lane.length - 1.0f)
    return OncomingLane{id, projected.distance, q.point};
  return std::nullopt;
}

}  // namespace brenvik::game::traffic
