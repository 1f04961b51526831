#pragma once
// Moving a bubble to the frame origin and region the region phase chose for it.

#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// Moves everything the bubble holds from `move.from` to `move.to` and onto `move.region`, in the
// fixed order: remap, traffic, pedestrians, combat, hits; origin and region are written last.
void apply_region_move(Bubble& bubble, const RegionMove& move, const FloatingFrames& floating);

}  // namespace brenvik::multisim
