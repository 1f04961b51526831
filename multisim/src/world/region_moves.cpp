#include "region_moves.hpp"

#include "brenvik/sim/region/region.hpp"

namespace brenvik::multisim {

// Only the frame's origin and region move so far; the simulations keep their positions.
void apply_region_move(Bubble& bubble, const RegionMove& move, const FloatingFrames&) {
  bubble.origin_x = move.to.x;
  bubble.origin_z = move.to.z;
  bubble.region = move.region;
}

}  // namespace brenvik::multisim
