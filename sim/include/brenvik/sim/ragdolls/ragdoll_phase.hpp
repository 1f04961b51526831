#pragma once
// The ragdoll phase of a pedestrian tick: the tick's events make knocked-down pedestrians limp,
// the physics world steps, each limp pedestrian follows its ragdoll, a ragdoll that came to rest
// leaves a lying pose, and ragdolls no longer wanted are released.

#include <span>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"
#include "brenvik/sim/peds/posing/ped_pose.hpp"
#include "brenvik/sim/physics/physics_world.hpp"

namespace brenvik::sim {

// Knocks are taken only within this distance of a point of view (metres, strictly less).
inline constexpr float ragdoll_view_distance = 80.0f;

struct RagdollPhaseInput {
  float dt = 0;
  const game::FrameCollision* collision = nullptr;
  std::span<const Vec3> eyes;  // the tick's points of view, one per player
  std::span<const game::SimEvent> events;
  std::span<const PedHit> hits;
  const std::vector<game::CarObstacle>* vehicle_poses = nullptr;  // car bodies the ragdolls meet; null: none
  double* engine_seconds = nullptr;  // when given, gains the time of the engine's housekeeping and step
};

// Runs only with the pedestrian clips (the caller skips it without them).
void ragdoll_phase(PhysicsWorld& world, game::PedsState& peds, PedPoseCache& cache, const PedClips& clips,
                   const RagdollPhaseInput& in);

}  // namespace brenvik::sim
