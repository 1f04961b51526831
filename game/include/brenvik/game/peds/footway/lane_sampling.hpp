#pragma once
// The two lane queries that nearly every pedestrian operation makes: the point and direction at
// an arc length, and the arc length nearest to a point in the horizontal plane. Neither
// allocates.

#include "brenvik/game/peds/footway/footway_graph.hpp"

namespace brenvik::game {

struct LanePoint {
  Vec3 point;
  Vec3 tangent;  // unit, toward increasing arc length; (0, 0, 1) on a zero-length segment
};

struct LaneProjection {
  float s = 0;
  float distance = 0;  // horizontal
};

// s is clamped to the lane's length. A lane without points is a broken invariant and stops the
// program ("lanes have points").
LanePoint lane_point_at(const PavementLane& lane, float s);
// Only x and z of the point are used; the first of equally near segments wins.
LaneProjection lane_project(const PavementLane& lane, float x, float z);

}  // namespace brenvik::game
