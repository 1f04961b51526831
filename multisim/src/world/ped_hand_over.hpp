#pragma once
// The pedestrians' share of a hand-over between two bubbles.

#include <vector>

#include "brenvik/multisim/world.hpp"

namespace brenvik::sim {
struct RegionRemap;
}

namespace brenvik::multisim {

// Moves the giver's pedestrians that the selection lets go into the receiver, shifted by
// `offset` when the frame moved and re-linked through `remap` when there is one; the (giver id,
// receiver id) pairs of those that arrived.
std::vector<IdPair> hand_over_peds(Bubble& giver, Bubble& receiver, const HandOverSelection& selection,
                                   const Vec3& offset, bool frame_moved, const sim::RegionRemap* remap);

}  // namespace brenvik::multisim
