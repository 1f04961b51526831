#include <type_traits>
#include <variant>

#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/sim/peds/posing/pose_cache.hpp"
#include "brenvik/sim/peds/simulation/ped_moves.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"

namespace brenvik::sim {
namespace {

Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Every kind but Spawned and Despawned holds one frame position; a kind that kept its place
// under another name would stop the build here rather than be left unshifted.
void shift_event(game::SimEvent& event, const Vec3& offset) {
  std::visit(
      [&]<class E>(E& e) {
        if constexpr (std::is_same_v<E, game::sim_event::Spawned> || std::is_same_v<E, game::sim_event::Despawned>)
          return;
        else
          e.position = minus(e.position, offset);
      },
      event);
}

}  // namespace

void shift_peds_origin(PedSim& sim, const Vec3& offset) {
  for (game::SimEvent& e : sim.events) shift_event(e, offset);
  for (PedObstacle& o : sim.obstacles) o.position = minus(o.position, offset);
  for (CarBox& c : sim.car_poses) c.centre = minus(c.centre, offset);
  for (VehiclePose& v : sim.vehicle_poses) v.position = minus(v.position, offset);
  for (PedHit& h : sim.hits) h.point = minus(h.point, offset);
  rebase_physics_world(sim.ragdoll_world, offset);
}

void move_peds_to_region(PedSim& sim, const Vec3& offset, std::shared_ptr<const game::FootwayGraph> footways,
                         const RegionRemap& remap) {
  // A remap that only looks up is asked for the lanes in use alone.
  if (remap.from)
    game::peds_rehome(sim.peds, offset, std::move(footways),
                      [&](std::uint32_t lane) { return remapped_footway_node(remap, lane); });
  else
    game::peds_rehome(sim.peds, offset, std::move(footways), remap.footway_nodes);
  drop_gone_poses(sim.pose_cache, sim.peds);
  shift_peds_origin(sim, offset);
}

void peds_set_region(PedSim& sim, const Vec3& offset, std::shared_ptr<const game::FootwayGraph> footways) {
  if (footways) sim.peds.footways = std::move(footways);
  game::peds_rebase(sim.peds, offset);
  shift_peds_origin(sim, offset);
}

}  // namespace brenvik::sim
