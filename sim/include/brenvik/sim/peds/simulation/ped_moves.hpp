#pragma once
// Moving a bubble's pedestrians when its frame origin or its navigation region changes: every
// position the pedestrian simulation holds, its ragdoll world included, shifts by minus the
// origin change (y = 0); directions and velocities stay.

#include <memory>

#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {
struct FootwayGraph;
}

namespace brenvik::sim {

struct PedSim;
struct RegionRemap;

// Onto a new region's footway graph: the pedestrians shift, their lanes map through the remap
// (those that cannot be mapped are dropped, with their pose-cache entries) and everything else
// shifts.
void move_peds_to_region(PedSim& sim, const game::Vec3& offset, std::shared_ptr<const game::FootwayGraph> footways,
                         const RegionRemap& remap);

// Only the origin moves; a footway graph given replaces the pedestrians' one.
void peds_set_region(PedSim& sim, const game::Vec3& offset, std::shared_ptr<const game::FootwayGraph> footways);

// The simulation's own positions: the last tick's events, obstacles, car and vehicle poses and
// hits, and the ragdoll world.
void shift_peds_origin(PedSim& sim, const game::Vec3& offset);

}  // namespace brenvik::sim
