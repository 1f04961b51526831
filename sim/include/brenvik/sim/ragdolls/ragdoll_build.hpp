#pragma once
// Turning a knocked-down or killed pedestrian into a ragdoll on its simulation's physics world:
// the whole ragdoll is built and the pedestrian claimed, or nothing changes.

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/sim/physics/physics_world.hpp"
#include "brenvik/sim/ragdolls/ragdoll_description.hpp"

namespace brenvik::sim {

// Refused (false, nothing changed but the world's scratch matrices) when the world holds its
// most ragdolls, the pedestrian is missing, claimed, a ragdoll already or neither Knocked nor
// Dead, its position or heading is not finite, the pose does not fit the skeleton, or the
// skeleton lacks a joint the bone rules name.
bool build_ragdoll_skeleton(PhysicsWorld& world, game::PedsState& peds, PedId id, const anim::Skeleton& skeleton,
                            const anim::Pose& pose, const Vec3& position, float heading, const RagdollKnock& knock);

}  // namespace brenvik::sim
