#pragma once
// The oncoming lane beside a car: where a car turning round or overtaking would go.

#include <optional>
#include <span>

#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {

struct OncomingContext {
  SegmentId current = 0;  // the car's route[0]
  Vec3 position;
  Vec3 forward;  // unit
  std::span<const SegmentId> ignored;
};
struct OncomingLane {
  SegmentId id = 0;
  float distance = 0;  // horizontal
  Vec3 point;
  bool operator==(const OncomingLane&) const = default;
};

// A lane other than the car's own and not ignored, within 8 m of the car, running against it
// (direction . forward < -0.8), within 2 m in height and with more than 1 m of it left ahead of
// the projected point.
std::optional<OncomingLane> oncoming_lane_near(const RoadGraph& graph, const OncomingContext& car, SegmentId id);

}  // namespace brenvik::game::traffic
