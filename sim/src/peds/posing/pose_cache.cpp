#include "brenvik/sim/peds/posing/pose_cache.hpp"

#include <cmath>
#include <optional>
#include <limits>
#include <algorithm>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/sim/peds/posing/pose_synthesis.hpp"

namespace brenvik::sim {
namespace {

// Up to this many views a walk of them costs no more than their cells (measured with the
// players of one place: at 64 the two cost alike, at 232 the cells halve the walk).
constexpr std::size_t walked_views = 96;

bool rising(const std::optional<game::BodyHealth>& health) {
  if (!health) return false;
  for (const auto& l : health->levels)
    if (l.state == game::HurtState::rising) return true;
  return false;
}

// Steps the springs by dt and tells whether they move; a dead pedestrian's stop at once.
bool step_springs(PedPose& e, const PedAnimState& s, float dt) {
  if (!e.springs) return false;
  game::BoneSprings& springs = e.springs->springs;
  if (std::holds_alternative<game::anim_kind::Dead>(s.kind)) {
    springs.offsets = {};
    springs.velocities = {};
    springs.elapsed = std::numeric_limits<float>::infinity();
    return false;
  }
  game::spring_step(springs, dt);
  return game::spring_active(springs);
}

}  // namespace

void drop_gone_poses(PedPoseCache& cache, const game::PedsState& peds) {
  auto& live = cache.live_ids;  // reused from tick to tick
  live.clear();
  for (const game::Ped& p : peds.peds) live.push_back(p.id.value);
  std::sort(live.begin(), live.end());
  std::erase_if(cache.poses,
                [&](const auto& entry) { return !std::binary_search(live.begin(), live.end(), entry.first.value); });
}

void pose_peds(PedPoseCache& cache, const game::PedsState& peds, const PedClips& clips, const PhysicsWorld& world,
               const ModelReady& ready, std::span<const PointOfView> views, float dt) {
  cache.posed = 0;
  thread_local ViewCells cells;  // per thread, so that ticks reuse the storage
  const bool filed = views.size() > walked_views;
  if (filed) cells.build(views);
  for (const game::Ped& ped : peds.peds) {
    if (!ped.real) continue;
    const PedAnimState s = ped_anim_state(ped);
    const auto lod = ready.find(s.model);
    if (lod == ready.end()) continue;
    if (!game::finite(s.position) || !std::isfinite(s.heading)) continue;
    const std::optional<float> seen = filed ? cells.nearest_seeing(s.position) : nearest_seeing(views, s.position);
    auto [it, made] = cache.poses.try_emplace(ped.id, new_ped_pose(ped.heading));
    PedPose& e = it->second;
    e.since_pose += dt;
    const bool springs_active = step_springs(e, s, dt);
    if (!seen) continue;

    const float d = *seen;
    const std::uint8_t far = d > 25.0f ? lod->second : 0;
    const std::uint32_t interval = d < 15.0f ? 0 : d < 40.0f ? 1 : 3;
    const ActiveRagdoll* ragdoll = nullptr;
    if (const auto r = world.active_ragdolls.find(ped.id); r != world.active_ragdolls.end()) ragdoll = &r->second;
    const bool now = ragdoll || springs_active || !e.posed || far != e.far || e.skip == 0 || rising(e.health);
    if (!now) {
      --e.skip;
      continue;
    }
    e.skip = interval + (ped.id.value & interval);
    e.far = far;
    const float dt_pose = e.since_pose;
    e.since_pose = 0;
    e.heading = s.heading;
    const bool woman = s.model < peds.population.models.size() && peds.population.models[s.model].woman;
    synthesize_pose(s, e, dt_pose, woman ? clips.female : clips.male, cache, ragdoll, springs_active);
    e.posed = true;
    ++cache.posed;
  }
}

}  // namespace brenvik::sim
