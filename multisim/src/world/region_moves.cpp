#include "region_moves.hpp"

#include <optional>
#include <span>
#include <utility>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_moves.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_moves.hpp"
#include "held_arrivals.hpp"
#include "police_records.hpp"

namespace brenvik::multisim {

std::shared_ptr<const sim::Region> apply_region_move(Bubble& bubble, const RegionMove& move,
                                                     const FloatingFrames& floating) {
  // Positions are held relative to the bubble's own origin, which the move was planned from.
  const Vec3 offset = frame_offset(bubble_origin(bubble), move.to);
  std::span<const sim::WorldParkedCar> parked_cars;
  if (floating.parked_cars) parked_cars = *floating.parked_cars;

  // The remap first: the traffic and the pedestrians both read it. It looks up only what moves
  // (the cars' routes, the pedestrians' lanes) in the two regions' indexes, which their workers
  // made with them, and builds no table of the whole region on the step's thread.
  std::optional<sim::RegionRemap> remap;
  if (bubble.region && move.region && move.region != bubble.region)
    remap = sim::lookup_remap(*bubble.region, *move.region);

  if (bubble.traffic) {
    if (remap)
      sim::move_traffic_to_region(*bubble.traffic, offset, move.to.x, move.to.z, move.region->road_graph, *remap,
                                  parked_cars);
    else
      sim::rebase_traffic_road_graph(*bubble.traffic, offset, move.to.x, move.to.z, parked_cars);
  }
  if (bubble.peds) {
    if (remap) sim::move_peds_to_region(*bubble.peds, offset, move.region->footways, *remap);
    else sim::peds_set_region(*bubble.peds, offset, nullptr);
  }
  if (bubble.combat) sim::rebase_combat_world(*bubble.combat, offset);
  for (game::CombatEvent& hit : bubble.ped_hits) game::shift_combat_event(hit, offset);
  // The server placed its obstacles in the old frame before the step; this step's traffic tick
  // reads them in the new one.
  for (game::traffic::Obstacle& obstacle : bubble.focus_points) obstacle.position -= offset;
  for (auto& [player, record] : bubble.police) shift_police_record(record, offset);
  carry_held_across(bubble.held, offset, remap ? &*remap : nullptr);

  bubble.origin_x = move.to.x;
  bubble.origin_z = move.to.z;
  return std::exchange(bubble.region, move.region);
}

}  // namespace brenvik::multisim
