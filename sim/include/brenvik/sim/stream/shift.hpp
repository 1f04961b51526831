#pragma once
// The move of a loaded section when its world's frame origin changes: every position it holds
// is reduced by the shift (dx, 0, dz) metres, centimetre records by 100 times it.

#include "brenvik/sim/stream/loaded_tile.hpp"

namespace brenvik::sim {

// dx and dz are whole multiples of the collision cell (4 m); the world's rebase checks that.
void shift_loaded_tile(LoadedTile& section, const Vec3& shift);

}  // namespace brenvik::sim
