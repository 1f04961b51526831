/*
 * Applies hits to posed pedestrians in two ways: flinch_phase kicks the joint springs that make a
 * body jerk, and hurt_ped_bodies records damage on its body parts. Both find the pedestrian's
 * cached pose, bring the hit point into its model space and compare it with the joints there. A
 * pedestrian without a fitting pose is passed over. The pose cache holds the springs and health
 * between ticks, and also lends its matrices as scratch space that each hit overwrites.
 */
#include "brenvik/sim/peds/posing/ped_hits.hpp"

#include <cmath>
#include <limits>

#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::sim {
namespace {

using game::Vec3;

struct Target {
  std::size_t slot;
  float weight;
};
using Targets = std::vector<Target>;

// Spring slots: 0 stomach, 1 chest, 2 lowerneck, 3 neck, 4 and 5 the shoulders, 6 and 7 the
// elbows, 8 and 9 the hips, 10 and 11 the knees; 12 to 15 the wrists and ankles.
const Targets& targets(std::uint8_t part, bool lower) {
  static const Targets head{{3, 9.0f}, {2, 4.0f}, {1, 1.0f}};
  static const Targets chest{{1, 4.5f}, {0, 2.0f}, {2, 1.5f}};
  static const Targets stomach{{0, 4.5f}, {1, 1.5f}};
  // Parts 3 and 4 are the arms and 5 and 6 the legs, hence the index part - 3 here and in
  // limb_slots.
  static const std::array<Targets, 4> upper{{{{4, 10.0f}, {1, 0.8f}},
                                             {{5, 10.0f}, {1, 0.8f}},
                                             {{8, 3.0f}, {0, 0.8f}},
                                             {{9, 3.0f}, {0, 0.8f}}}};
  static const std::array<Targets, 4> lower_targets{{{{6, 11.0f}, {4, 7.0f}, {1, 0.6f}},
                                                     {{7, 11.0f}, {5, 7.0f}, {1, 0.6f}},
                                                     {{10, 4.0f}, {8, 1.5f}},
                                                     {{11, 4.0f}, {9, 1.5f}}}};
  switch (part) {
    case 0: return head;
    case 1: return chest;
    case 2: return stomach;
    // The part must be at most 6, which flinch_ped checks before it calls.
    default: return lower ? lower_targets[part - 3u] : upper[part - 3u];
  }
}

// The limb's root, middle and end slots of parts 3 to 6.
std::array<std::size_t, 3> limb_slots(std::uint8_t part) {
  static constexpr std::array<std::array<std::size_t, 3>, 4> limbs{{{4, 6, 12}, {5, 7, 13}, {8, 10, 14}, {9, 11, 15}}};
  return limbs[part - 3u];
}

Vec3 position_of(const anim::Mat4& m) { return {m[3][0], m[3][1], m[3][2]}; }

// The distance from p to the segment a-b; a segment shorter than 1e-6 counts as its start.
float segment_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = game::sub(b, a);
  const float len2 = game::dot(ab, ab);
  // Written as a negated test so that a NaN length also takes this branch.
  if (!(std::sqrt(len2) >= 1e-6f)) return game::distance(p, a);
  // Clamping keeps the nearest point on the segment: a projection of 1.4 becomes 1, which is b
  // itself.
  const float t = std::fmin(std::fmax(game::dot(game::sub(p, a), ab) / len2, 0.0f), 1.0f);
  return game::distance(p, game::add(a, game::scale(ab, t)));
}

// A world point or direction in the model space of a pedestrian at `position` facing `heading`.
Vec3 into_model(const Vec3& v, float heading) {
  // Turning by the negative heading undoes the pedestrian's own turn about the vertical axis.
  const float c = std::cos(-heading), s = std::sin(-heading);
  return {v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
}
Vec3 model_point(const Vec3& p, const Vec3& position, float heading) {
  const Vec3 m = into_model(game::sub(p, position), heading);
  // World metres become model centimetres, so 0.5 turns into 50. Directions skip this step and are
  // only rotated.
  return {m.x / 0.01f, m.y / 0.01f, m.z / 0.01f};
}

bool unit(const Vec3& v, Vec3& out) {
  const float n = game::length(v);
  if (!(n > 0) || !std::isfinite(n)) return false;
  out = game::scale(v, 1 / n);
  // For a tiny n, 1 / n can overflow, so the result is checked too. out is already written by then
  // and counts only when true is returned.
  return game::finite(out);
}

const game::Ped* find(const game::PedsState& peds, PedId id) {
  for (const game::Ped& p : peds.peds)
    if (p.id == id) return &p;
  return nullptr;
}

// The posed entry of the pedestrian when it fits the skeleton, else null.
PedPose* fitting_entry(PedPoseCache& cache, PedId id, const anim::Skeleton& skeleton) {
  const auto it = cache.poses.find(id);
  if (it == cache.poses.end() || !it->second.posed || it->second.pose.rotations.size() != skeleton.joints.size() ||
      !anim::pose_fits(it->second.pose, skeleton))
    return nullptr;
  return &it->second;
}

FlinchSprings new_flinch_springs(const anim::Skeleton& skeleton) {
  FlinchSprings s;
  // A joint the skeleton lacks leaves its slot empty, and flinch_ped tests for that before each
  // use.
  for (std::size_t i = 0; i < flinch_joint_slots; ++i) s.joints[i] = anim::joint_index_by_name(skeleton, flinch_joint_names[i]);
  // Infinite elapsed time marks springs at rest, as step_springs also does for the dead; a flinch
  // sets it back to 0.
  s.springs.elapsed = std::numeric_limits<float>::infinity();
  return s;
}

}  // namespace

PedPose new_ped_pose(float heading) {
  PedPose e;
  e.heading = heading;
  return e;
}

const PedHit* latest_hit(std::span<const PedHit> hits, PedId ped) {
  // Searched from the back, so the last hit in the list wins when a pedestrian was hit several
  // times.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it)
    if (it->ped == ped) return &*it;
  return nullptr;
}

void flinching_hits(std::span<const game::SimEvent> events, std::span<const PedHit> hits, std::vector<PedHit>& out) {
  for (const auto& event : events) {
    const auto* hurt = std::get_if<game::sim_event::Hurt>(&event);
    // Those killed by the hit do not flinch.
    if (!hurt || hurt->killed) continue;
    if (!std::holds_alternative<game::hurt::PlayerShot>(hurt->cause) &&
        !std::holds_alternative<game::hurt::PlayerMelee>(hurt->cause) &&
        !std::holds_alternative<game::hurt::Other>(hurt->cause))
      continue;
    const PedHit* hit = latest_hit(hits, hurt->ped);
    // Events carry no hit data used here, so the hit is matched by pedestrian alone. One without a
    // match, or with part 255, is dropped.
    if (hit && hit->part != 255) out.push_back(*hit);
  }
}

void flinch_ped(PedPose& entry, const anim::Skeleton& skeleton, const Vec3& position, const PedHit& hit,
                std::vector<anim::Mat4>& matrices) {
  if (hit.part > 6) return;
  // Made at the first flinch and then kept, so later hits add to a movement still under way.
  if (!entry.springs) entry.springs = new_flinch_springs(skeleton);
  FlinchSprings& s = *entry.springs;
  // Uses the heading stored with the pose, not the pedestrian's current one, because the joint
  // matrices belong to that pose.
  const Vec3 P = model_point(hit.point, position, entry.heading);
  Vec3 D;
  if (!unit(into_model(hit.direction, entry.heading), D)) return;
  anim::model_space_matrices(entry.pose, skeleton, anim::Mat4(1.0f), matrices);
  // Stays false when a limb joint is missing, so the hit then counts for the upper half.
  bool lower = false;
  if (hit.part >= 3) {
    const auto [root, middle, end] = limb_slots(hit.part);
    if (s.joints[root] && s.joints[middle] && s.joints[end]) {
      const Vec3 a = position_of(matrices[*s.joints[root]]), b = position_of(matrices[*s.joints[middle]]),
                 c = position_of(matrices[*s.joints[end]]);
      // The hit goes to the nearer half of the limb; a tie, as at the elbow itself, stays with the
      // upper one.
      lower = segment_distance(P, b, c) < segment_distance(P, a, b);
    }
  }
  for (const Target& t : targets(hit.part, lower)) {
    if (!s.joints[t.slot]) continue;
    const Vec3 J = position_of(matrices[*s.joints[t.slot]]);
    Vec3 r;
    // A hit exactly on the joint has no lever arm and cannot turn it.
    if (!unit(game::sub(P, J), r)) continue;
    Vec3& v = s.springs.velocities[t.slot];
    // The cross product is the axis about which the hit turns the joint, and it vanishes when the
    // hit points straight along the lever. With r (0, 1, 0), D (0, 0, 1), weight 9 and strength 1,
    // the velocity grows by (9, 0, 0).
    v = game::add(v, game::scale(game::cross(r, D), t.weight * hit.strength));
    const float speed = game::length(v);
    // Caps the speed but keeps its direction: three such hits in a row would reach 27 and are cut
    // to 25.
    if (speed > 25.0f) v = game::scale(v, 25.0f / speed);
  }
  s.springs.elapsed = 0;
}

void flinch_peds(PedPoseCache& cache, const game::PedsState& peds, const RigSkeletons& rigs,
                 std::span<const PedHit> kept) {
  for (const PedHit& hit : kept) {
    const game::Ped* ped = find(peds, hit.ped);
    if (!ped) continue;
    const anim::Skeleton& skeleton = rigs.of(ped->woman);
    PedPose* entry = fitting_entry(cache, hit.ped, skeleton);
    if (!entry) continue;
    flinch_ped(*entry, skeleton, ped->pos, hit, cache.matrices);
  }
}

void flinch_phase(PedPoseCache& cache, const game::PedsState& peds, const RigSkeletons& rigs,
                  std::span<const game::SimEvent> events, std::span<const PedHit> hits) {
  // Flinching is tied to the ragdoll setting; hurt_ped_bodies does not depend on it.
  if (!peds.config.ragdolls) return;
  std::vector<PedHit> kept;
  flinching_hits(events, hits, kept);
  flinch_peds(cache, peds, rigs, kept);
}

void hurt_ped_bodies(PedPoseCache& cache, const game::PedsState& peds, const RigSkeletons& rigs,
                     const ModelBodyParts& parts, std::span<const PedHit> hits) {
  std::vector<Vec3> joints;
  for (const PedHit& hit : hits) {
    const game::Ped* ped = find(peds, hit.ped);
    if (!ped) continue;
    const auto model = parts.find(ped->model);
    if (model == parts.end()) continue;
    const anim::Skeleton& skeleton = rigs.of(ped->woman);
    PedPose* entry = fitting_entry(cache, hit.ped, skeleton);
    if (!entry) continue;
    anim::model_space_matrices(entry->pose, skeleton, anim::Mat4(1.0f), cache.matrices);
    joints.clear();
    for (const auto& m : cache.matrices) joints.push_back(position_of(m));
    // Health is created at the first hit from the model's parts, with one default level per part.
    // Pedestrians never hit have none, and recover_ped_bodies skips them.
    if (!entry->health)
      entry->health = game::BodyHealth{model->second, std::vector<game::HurtLevel>(model->second.size()), false};
    // Point and joints are both in model space centimetres, so their distances can be compared
    // directly.
    game::hurt_body_part(*entry->health, model_point(hit.point, ped->pos, entry->heading), joints, joints.size());
  }
}

void recover_ped_bodies(PedPoseCache& cache, float dt) {
  for (auto& [id, entry] : cache.poses)
    if (entry.health) game::update_body_health(*entry.health, dt, 0, false);
}

}  // namespace brenvik::sim
