#pragma once
// The trace of a steep wall triangle in the horizontal plane: the segment the triangle covers
// seen from above, with the heights it spans.

#include <optional>

#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

struct WallSection {
  float start_x = 0, start_z = 0;
  float end_x = 0, end_z = 0;
  float lowest = 0, highest = 0;  // vertex heights
  bool operator==(const WallSection&) const = default;
};

// None for a triangle that is not steep (|normal y| above 0.6), whose normal has no horizontal
// part, or whose trace is shorter than 1 mm.
std::optional<WallSection> triangle_cross_section(const WallContact& triangle);

}  // namespace brenvik::game
