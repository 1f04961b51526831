#pragma once
// Which pedestrians are posed this tick: only those in some player's view and within 120 m, judged
// by the nearest view that sees them, the farther ones every few ticks (spread by id), but always
// those in a ragdoll, flinching or freshly hurt.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"
#include "brenvik/sim/peds/posing/ped_pose.hpp"
#include "brenvik/sim/peds/posing/view_cells.hpp"
#include "brenvik/sim/physics/physics_world.hpp"

namespace brenvik::sim {

// Per loaded pedestrian model, the level-of-detail byte of its actor.
using ModelReady = std::unordered_map<std::uint64_t, std::uint8_t>;

// Drops the entries of pedestrians that are gone (not among the state's pedestrians).
void drop_gone_poses(PedPoseCache& cache, const game::PedsState& peds);

// Poses every real pedestrian that the decision picks, counting them in `cache.posed` (which
// starts at 0). Each player is a point of view; a pedestrian is judged by the nearest of those
// that see it and posed at most once a tick, however many see it. A pedestrian whose model is not
// ready, or whose position or heading is not finite, gets no entry and keeps the one it has.
// Many views are asked through their cells (ViewCells), a few by a walk of them.
void pose_peds(PedPoseCache& cache, const game::PedsState& peds, const PedClips& clips, const PhysicsWorld& world,
               const ModelReady& ready, std::span<const PointOfView> views, float dt);

}  // namespace brenvik::sim
