#include "brenvik/multisim/region_moves.hpp"

#include <optional>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_moves.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_moves.hpp"

namespace brenvik::multisim {

void move_bubble_contents(const RegionMoveTarget& target, const Vec3& offset, FrameOrigin to,
                          const std::shared_ptr<const sim::Region>& new_region,
                          std::span<const assets::PreciseCarCluster> parked_cars) {
  // The remap first: the traffic and the pedestrians both read it.
  std::optional<sim::RegionRemap> remap;
  if (target.region && new_region && new_region.get() != target.region)
    remap = sim::remap_region(*target.region, *new_region);

  if (target.traffic) {
    if (remap)
      sim::move_traffic_to_region(*target.traffic, offset, to.x, to.z, new_region->road_graph, *remap, parked_cars);
    else
      sim::rebase_traffic_road_graph(*target.traffic, offset, to.x, to.z, parked_cars);
  }
  if (target.peds) {
    if (remap) sim::move_peds_to_region(*target.peds, offset, new_region->footways, *remap);
    else sim::peds_set_region(*target.peds, offset, nullptr);
  }
  if (target.combat) sim::rebase_combat_world(*target.combat, offset);
  for (game::CombatEvent& hit : target.ped_hits) game::shift_combat_event(hit, offset);
}

}  // namespace brenvik::multisim
