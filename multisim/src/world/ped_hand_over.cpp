#include "ped_hand_over.hpp"

namespace brenvik::multisim {

// No pedestrian changes bubble yet: they stay with their giver.
std::vector<IdPair> hand_over_peds(Bubble&, Bubble&, const HandOverSelection&, const Vec3&, bool,
                                   const sim::RegionRemap*) {
  return {};
}

}  // namespace brenvik::multisim
