#pragma once
// The coarse levels over the wide triangles of a section's collision (see CoarseItem).

#include "brenvik/sim/collision/tile_collision.hpp"

namespace brenvik::sim {

// Fills the coarse directions and tables from `wide_items` at levels from `first` on (0 when the
// section has no grid); the wide triangles that fit no level go to `unplaced_items`.
void build_coarse_levels(TileCollision& collision, int first);

}  // namespace brenvik::sim
