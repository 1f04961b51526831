#pragma once
// Making a pedestrian's pose when the cache decides to: the clip pose, smoothed across clip
// changes, replaced by its ragdoll while it has one, pressed onto the ground while it lies, and
// bent by its flinch springs. All in model space (centimetres, origin at the feet).

#include "brenvik/sim/peds/posing/ped_pose.hpp"
#include "brenvik/sim/peds/ped_anim_state.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"

namespace brenvik::sim {

// Whether the state counts as running: Run or StepAside faster than 2 m/s.
bool ped_running(const PedAnimState& state);

// Poses the entry for the state with the rig, `dt_pose` seconds after its last posing; `ragdoll`
// is the pedestrian's ragdoll when it has one and `springs_active` whether its springs moved this
// tick.
void synthesize_pose(const PedAnimState& state, PedPose& entry, float dt_pose, const PedRig& rig, PedPoseCache& cache,
                     const ActiveRagdoll* ragdoll, bool springs_active);

}  // namespace brenvik::sim
