#pragma once
// A polyline with cumulative 3-D lengths: sampled and cut by distance, or built as a smooth
// centripetal Catmull-Rom curve through given points.

#include <span>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

struct Path {
  std::vector<Vec3> points;
  std::vector<float> lengths;  // one per point, the first 0
};

struct PathSample {
  Vec3 position;
  Vec3 direction;  // unit along the segment, zero on a zero-length segment
};

// The distance is clamped to the path; a path of fewer than two points gives its point (or
// zero) and no direction.
PathSample path_sample(const Path& path, float distance);
// Cuts the path at the distance (nothing when it reaches the end).
void path_truncate(Path& path, float distance);
// Twelve samples a span; points closer than 0.1 mm to the one before are dropped first.
Path path_from_points(std::span<const Vec3> points);

}  // namespace brenvik::game
