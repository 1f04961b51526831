#pragma once
// Moving a bubble to the frame origin and region the region phase chose for it.

#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// Moves everything the bubble holds from its origin (the move's `from`) to `move.to` and onto
// `move.region`, in the fixed order: the remap, the traffic, the pedestrians, the combat world,
// the queued pedestrian hits (and the server's obstacles), the players' police records (their
// police and combat states and queued reports and hits), what the bubble holds for its set-up;
// origin and region are written last.
// With an old region and a new one that is not the same shared region, the traffic and
// pedestrians move onto the new region through the remap of the two (cars whose route and
// pedestrians whose lanes have no counterpart are dropped by their simulations); otherwise they
// keep their road graph and footways and are only shifted. The world's parked cars are placed
// afresh in the new frame. Returns the bubble's old region handle, for the caller to release off
// the step's thread.
std::shared_ptr<const sim::Region> apply_region_move(Bubble& bubble, const RegionMove& move,
                                                     const FloatingFrames& floating);

}  // namespace brenvik::multisim
