#pragma once
// Applying a region move to a bubble: every position its simulations hold in the frame shifts by
// the origin change, and when the bubble trades its region for another one the traffic's routes
// and the pedestrians' footway lanes are re-linked onto the new region (what cannot be re-linked
// is dropped by the simulations). The order is fixed: the remap, the traffic, the pedestrians,
// the combat world, the queued pedestrian hits; the world writes the origin and region last.

#include <memory>
#include <span>

#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/multisim/frames.hpp"

namespace brenvik::game {
struct CombatEvent;
}
namespace brenvik::sim {
struct CombatWorld;
struct PedSim;
struct Region;
struct TrafficSim;
}  // namespace brenvik::sim

namespace brenvik::multisim {

// What a region move shifts of one bubble; absent simulations are passed over.
struct RegionMoveTarget {
  sim::TrafficSim* traffic = nullptr;
  sim::PedSim* peds = nullptr;
  sim::CombatWorld* combat = nullptr;
  std::span<game::CombatEvent> ped_hits;  // hits queued by the server, in the frame
  const sim::Region* region = nullptr;    // the bubble's region before the move
};

// Moves the target from its frame by `offset` (the change of origin, y = 0) to origin `to` and
// region `new_region`: with an old region and a new one that is not the same shared region the
// traffic and pedestrians move onto the new region through the remap of the two, otherwise they
// keep their own road graph and footways and are only shifted. `parked_cars` are the world's
// parked cars, placed afresh in the new frame.
void move_bubble_contents(const RegionMoveTarget& target, const Vec3& offset, FrameOrigin to,
                          const std::shared_ptr<const sim::Region>& new_region,
                          std::span<const assets::PreciseCarCluster> parked_cars);

}  // namespace brenvik::multisim
