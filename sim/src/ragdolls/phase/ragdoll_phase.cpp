/*
 * Carries pedestrians through their time as ragdolls. Events of the tick start ragdolls near a
 * player's eye, the engine then steps, and each surviving ragdoll has its pose read back and its
 * pedestrian moved along. A settled ragdoll leaves a resting pose and gives its pedestrian back.
 * At the end, ragdolls and resting poses are removed when their pedestrian is gone or no longer in
 * the down group. The world's bone_poses is one shared buffer, overwritten for each ragdoll in
 * turn.
 */
#include "brenvik/sim/ragdolls/ragdoll_phase.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/sim/peds/ped_anim_state.hpp"
#include "brenvik/sim/peds/posing/ped_hits.hpp"
#include "brenvik/sim/peds/posing/pose_ped.hpp"
#include "brenvik/sim/ragdolls/ragdoll_build.hpp"
#include "brenvik/sim/ragdolls/ragdoll_pose.hpp"

namespace brenvik::sim {
namespace {

namespace ev = game::sim_event;

const core::log::Logger& logger() {
  static const core::log::Logger log("brenvik_sim::ragdolls");
  return log;
}

game::Ped* find_ped(game::PedsState& peds, PedId id) {
  for (game::Ped& p : peds.peds)
    if (p.id == id) return &p;
  return nullptr;
}

// With no eyes this is false, so no ragdoll starts.
bool near_view(const Vec3& p, std::span<const Vec3> eyes) {
  return std::ranges::any_of(eyes, [&](const Vec3& eye) { return game::distance(p, eye) < ragdoll_view_distance; });
}

const PedRig& rig_of(const PedClips& clips, const game::Ped& ped) { return ped.woman ? clips.female : clips.male; }

// The pedestrian's cached pose when it has been posed for a skeleton of the rig's size.
const PedPose* posed_entry(const PedPoseCache& cache, PedId id, const PedRig& rig) {
  const auto it = cache.poses.find(id);
  if (it == cache.poses.end() || !it->second.posed || it->second.pose.rotations.size() != rig.skeleton.joints.size())
    return nullptr;
  return &it->second;
}

// A Hurt: the cached pose when it fits, else a fresh one; the cached heading when posed.
void limp_from_hurt(PhysicsWorld& world, game::PedsState& peds, PedPoseCache& cache, const PedClips& clips,
                    const game::Ped& ped, const RagdollKnock& knock) {
  const PedAnimState state = ped_anim_state(ped);
  if (state.mount.mode == 2) return;
  const PedRig& rig = rig_of(clips, ped);
  const auto it = cache.poses.find(ped.id);
  const bool posed = it != cache.poses.end() && it->second.posed;
  // The cached heading is used even when the cached pose has the wrong joint count and a fresh
  // pose is made below.
  const float heading = posed ? it->second.heading : ped.heading;
  const Vec3 position = ped.pos;
  const PedId id = ped.id;
  if (const PedPose* entry = posed_entry(cache, id, rig)) {
    build_ragdoll_skeleton(world, peds, id, rig.skeleton, entry->pose, position, heading, knock);
    return;
  }
  anim::Pose pose;
  // The fresh pose is local; this path adds no entry to cache.poses.
  pose_ped(rig, state, pose, cache.blend_pose, cache.matrices);
  build_ragdoll_skeleton(world, peds, id, rig.skeleton, pose, position, heading, knock);
}

// Dropped and Dismounted: only with a posed cache entry, whose pose and heading are used.
void limp_from_entry(PhysicsWorld& world, game::PedsState& peds, const PedPoseCache& cache, const PedClips& clips,
                     const game::Ped& ped, const RagdollKnock& knock) {
  const PedRig& rig = rig_of(clips, ped);
  const PedPose* entry = posed_entry(cache, ped.id, rig);
  if (!entry) return;
  build_ragdoll_skeleton(world, peds, ped.id, rig.skeleton, entry->pose, ped.pos, entry->heading, knock);
}

// Works through the events in order, so when few ragdoll slots are left the earlier events get
// them. A second event for a pedestrian who is already limp is refused by build_ragdoll_skeleton.
// Distance is judged from the position in the event, not from where the pedestrian is now.
void go_limp(PhysicsWorld& world, game::PedsState& peds, PedPoseCache& cache, const PedClips& clips,
             const RagdollPhaseInput& in) {
  if (!peds.config.ragdolls) return;
  for (const game::SimEvent& event : in.events) {
    if (const auto* hurt = std::get_if<ev::Hurt>(&event)) {
      const game::Ped* ped = find_ped(peds, hurt->ped);
      if (!ped || !ped->real || !near_view(hurt->position, in.eyes)) continue;
      const bool by_car = std::holds_alternative<game::hurt::PlayerCar>(hurt->cause) ||
                          std::holds_alternative<game::hurt::TrafficCar>(hurt->cause);
      if (by_car) {
        // A car makes both survivors and the dead go limp; the first value is true for a survivor.
        limp_from_hurt(world, peds, cache, clips, *ped, knock::Impact{!hurt->killed, ped->impact_dir, ped->impact_vel});
      } else if (hurt->killed) {
        // Other causes count only when they kill, and only with a hit record for this pedestrian
        // to supply the push. Someone who survives a shot does not go limp here.
        const PedHit* hit = latest_hit(in.hits, hurt->ped);
        if (!hit) continue;
        limp_from_hurt(world, peds, cache, clips, *ped,
                       knock::Hit{hit->part, hit->point, hit->direction, hit->strength, hit->velocity});
      }
    } else if (const auto* dropped = std::get_if<ev::Dropped>(&event)) {
      if (!near_view(dropped->position, in.eyes)) continue;
      if (const game::Ped* ped = find_ped(peds, dropped->ped))
        limp_from_entry(world, peds, cache, clips, *ped, knock::Impact{false, dropped->velocity, {}});
    } else if (const auto* off = std::get_if<ev::Dismounted>(&event)) {
      if (!near_view(off->position, in.eyes)) continue;
      const game::Ped* ped = find_ped(peds, off->ped);
      // Written as a negated comparison so that a health that is not a number is turned away as
      // well.
      if (!ped || !(ped->vitals.health > 0) || std::holds_alternative<game::activity::Dead>(ped->state)) continue;
      limp_from_entry(world, peds, cache, clips, *ped, knock::Impact{true, ped->impact_vel, ped->impact_vel});
    }
  }
}

struct RowFlags {
  bool landed = false, settled = false, escaped = false;
};
RowFlags row_flags(const PhysicsWorld& world, std::uint32_t row) {
  // A missing row reads as not landed, settled or escaped; the bone count check in step_ragdolls
  // deals with it afterwards.
  if (row >= world.world.rows.size() || !world.world.rows[row]) return {};
  const game::RagdollRow& r = *world.world.rows[row];
  return {r.marked_contact != 0, r.settled != 0, r.escaped != 0};
}

// Removes the ragdoll (entry and engine row) and releases its pedestrian.
void drop(PhysicsWorld& world, PedId id, game::Ped* ped) {
  end_ragdoll(world, id, std::nullopt);
  if (ped) ped->claimed = 0;
}

// Moves the pedestrian to its ragdoll: on the ground under the root, unless the lowest body is
// more than 1.1 m above it, then 0.1 m below that body.
void follow(PhysicsWorld& world, game::PedsState& peds, PedId id, std::uint32_t row, bool landed,
            const game::FrameCollision& collision) {
  // Expects bone_poses to hold this ragdoll's bodies already, with at least the root present.
  const auto& bodies = world.bone_poses;
  const Vec3 root = bodies[0].translation;
  float low = root.y;
  for (const auto& b : bodies) low = std::fmin(low, b.translation.y);
  // The search starts 0.3 m above the root, so a root that has sunk slightly into the surface
  // still finds it.
  const auto ground = collision.frame_ground_height(game::add(root, Vec3{0, 0.3f, 0}), 0.0f);
  // With ground at 0 and the lowest body at 0.2, the height is 0. With that body at 3, 3 - 1.1 is
  // above the ground, so the height is 2.9. The second form also serves when no ground is found.
  const float height = ground && low - 1.1f < *ground ? *ground : low - 0.1f;
  // Used for every ragdoll that is followed, whether or not a car was the cause.
  game::ped_hit_by_car(peds, id, {root.x, height, root.z}, game::ragdoll_bone_velocity(world.world, row, 0), landed);
}

void step_ragdolls(PhysicsWorld& world, game::PedsState& peds, const PedClips& clips, const RagdollPhaseInput& in) {
  static const std::vector<game::CarObstacle> no_vehicles;
  // The clock is read only when the caller wants the engine time, which is added to the total and
  // does not replace it.
  const auto start = in.engine_seconds ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  game::ragdoll_housekeeping(world.world, in.vehicle_poses ? *in.vehicle_poses : no_vehicles);
  game::step_ragdoll_world(world.world, in.dt, *in.collision);
  if (in.engine_seconds)
    *in.engine_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The ids are copied because the loop erases entries from the map, and sorted because the map's
  // own order depends on random hash keys.
  std::vector<PedId> ids;
  ids.reserve(world.active_ragdolls.size());
  for (const auto& [id, entry] : world.active_ragdolls) ids.push_back(id);
  std::sort(ids.begin(), ids.end(), [](PedId a, PedId b) { return a.value < b.value; });
  for (const PedId id : ids) {
    auto it = world.active_ragdolls.find(id);
    ActiveRagdoll& entry = it->second;
    game::Ped* ped = find_ped(peds, id);
    const RowFlags flags = row_flags(world, entry.row);
    // The pedestrian may be gone altogether, which is why drop accepts a null pointer.
    if (!ped || !ped->real || flags.escaped) {
      if (flags.escaped) logger().debug("ragdoll of {} escaped the world; dropped", game::debug_text(id));
      drop(world, id, ped);
      continue;
    }
    game::ragdoll_pose(world.world, entry.row, world.bone_poses);
    if (world.bone_poses.size() < ragdoll_bone_count) {  // a row without its bodies: nothing to follow
      drop(world, id, ped);
      continue;
    }
    entry.pose = ragdoll_pose_from_bodies(entry.binding, rig_of(clips, *ped).skeleton, world.bone_poses);
    follow(world, peds, id, entry.row, flags.landed, *in.collision);
    if (!flags.settled) continue;
    // Come to rest: the pedestrian lies facing from its root towards its neck.
    const Vec3 root = world.bone_poses[0].translation, neck = world.bone_poses[3].translation;
    // The entry is destroyed by this call, so neither it nor the iterator may be used below. Root
    // and neck were copied beforehand.
    end_ragdoll(world, id, std::move(entry.pose));
    if (ped->claimed) {
      ped->released = 1;
      ped->vel = {};
      // Zero faces +z: a neck straight along +x from the root gives a quarter turn, pi / 2.
      ped->heading = std::atan2(neck.x - root.x, neck.z - root.z);
    }
  }
}

// An unknown id counts as false, so what is stored for a vanished pedestrian gets removed.
bool lies_or_falls(const game::PedsState& peds, PedId id) {
  for (const game::Ped& p : peds.peds)
    if (p.id == id) return game::in_down_group(p.state);
  return false;
}

}  // namespace

void ragdoll_phase(PhysicsWorld& world, game::PedsState& peds, PedPoseCache& cache, const PedClips& clips,
                   const RagdollPhaseInput& in) {
  // Starting comes before stepping, so a new ragdoll already moves in the tick of its event.
  go_limp(world, peds, cache, clips, in);
  if (!world.active_ragdolls.empty()) {
    step_ragdolls(world, peds, clips, in);
    // Gathered first, since end_ragdoll erases from the map this loop walks.
    std::vector<PedId> unwanted;
    for (const auto& [id, entry] : world.active_ragdolls)
      if (!lies_or_falls(peds, id)) unwanted.push_back(id);
    for (const PedId id : unwanted) end_ragdoll(world, id, std::nullopt);
  }
  // Done even when no ragdoll is active, as a resting pose outlives its ragdoll and stays while
  // the pedestrian is down.
  std::erase_if(world.resting_poses, [&](const auto& rest) { return !lies_or_falls(peds, rest.first); });
}

}  // namespace brenvik::sim
