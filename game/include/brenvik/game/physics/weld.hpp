#pragma once
// Welding the vertices of a triangle mesh: each position takes the index of the first earlier
// position within the weld distance, found through a hash of 1 cm cells, so that a mesh of n
// vertices welds in time proportional to n (the physics library's own welding compares every
// pair).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::physics {

// Positions closer than this (metres) share one vertex.
inline constexpr float weld_distance = 0.01f;

struct Welded {
  std::vector<std::uint32_t> index;  // per input position, an index into `kept`
  std::vector<Vec3> kept;            // the first position of each welded vertex, in input order
  std::size_t comparisons = 0;       // distance tests made, for tests of the work done
};

// Positions must be finite. The first kept vertex within the weld distance (squared distance at
// most weld_distance squared) of a position is its vertex, as a scan of all earlier ones finds.
Welded weld_positions(std::span<const Vec3> positions);

}  // namespace brenvik::game::physics
