#pragma once
// What the tick's combat hits leave on its pedestrians: the upper body jerks away from a hit
// through the flinch springs, and the struck body part is hurt and recovers over time.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "brenvik/anim/lib/skeleton.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/sim/peds/posing/ped_pose.hpp"

namespace brenvik::sim {

// Per loaded pedestrian model, the body-part list of its actor.
using ModelBodyParts = std::unordered_map<std::uint64_t, std::vector<game::BodyPart>>;

// The skeletons of the two generic rigs; a pedestrian is posed with the one of its sex.
struct RigSkeletons {
  const anim::Skeleton* male = nullptr;
  const anim::Skeleton* female = nullptr;
  const anim::Skeleton& of(bool woman) const { return woman ? *female : *male; }
};

// The latest hit on the pedestrian in the list, or null.
const PedHit* latest_hit(std::span<const PedHit> hits, PedId ped);

// The hits that flinch: for every Hurt that did not kill, of a shot, blow or other cause, the
// latest hit on that pedestrian when it struck a known part. Appended to `out`.
void flinching_hits(std::span<const game::SimEvent> events, std::span<const PedHit> hits, std::vector<PedHit>& out);

// The flinches of the tick: the flinching hits push the springs of their pedestrians, only while
// the pedestrian settings' ragdolls switch is on.
void flinch_phase(PedPoseCache& cache, const game::PedsState& peds, const RigSkeletons& rigs,
                  std::span<const game::SimEvent> events, std::span<const PedHit> hits);

// Makes the entry's springs on first use and pushes them away from the hit (model space of the
// entry's pose, its heading and the pedestrian's position). A direction that cannot be
// normalised pushes nothing.
void flinch_ped(PedPose& entry, const anim::Skeleton& skeleton, const Vec3& position, const PedHit& hit,
                std::vector<anim::Mat4>& matrices);

// Every kept hit on a pedestrian that has a posed entry fitting its rig flinches it.
void flinch_peds(PedPoseCache& cache, const game::PedsState& peds, const RigSkeletons& rigs,
                 std::span<const PedHit> kept);

// Every hit on a pedestrian whose model has a body-part list and that has a posed entry fitting
// its rig hurts the body part nearest to the hit.
void hurt_ped_bodies(PedPoseCache& cache, const game::PedsState& peds, const RigSkeletons& rigs,
                     const ModelBodyParts& parts, std::span<const PedHit> hits);

// Every entry's body health recovers by dt, posed this tick or not.
void recover_ped_bodies(PedPoseCache& cache, float dt);

}  // namespace brenvik::sim
