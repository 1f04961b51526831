/*
 * Runs damped springs that pull bone offsets back to zero in fixed steps. Frame time is banked in
 * the accumulator and spent in whole substeps on every spring; once all are near rest they are
 * zeroed exactly, so later calls return early.
 */
#include "brenvik/game/peds/mod/bone_springs.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float substep = 1.0f / 120;  // 0x3C088889
constexpr float stiffness = -180;
constexpr float damping = -12;
constexpr float max_offset = 0.75f;
constexpr float max_offset2 = 0.5625f;
constexpr float max_dt = 0.25f;

// The offset moves by the velocity just updated: from rest at 0.1, velocity becomes -0.15 and the
// offset 0.09875.
void substep_spring(Vec3& offset, Vec3& velocity) {
  velocity.x += (stiffness * offset.x + damping * velocity.x) * substep;
  velocity.y += (stiffness * offset.y + damping * velocity.y) * substep;
  velocity.z += (stiffness * offset.z + damping * velocity.z) * substep;
  offset.x += velocity.x * substep;
  offset.y += velocity.y * substep;
  offset.z += velocity.z * substep;
  const float length2 = dot(offset, offset);
  if (!(length2 > max_offset2)) return;
  const float length = std::sqrt(length2);
  if (!(length > max_offset)) return;
  const float k = max_offset / length;
  offset = {offset.x * k, offset.y * k, offset.z * k};
  // The velocity loses its component along the clamped offset.
  const float along = dot(velocity, offset) / dot(offset, offset);
  velocity.x -= offset.x * along;
  velocity.y -= offset.y * along;
  velocity.z -= offset.z * along;
}

// The negated comparisons make a NaN count as not at rest.
bool near_rest(const BoneSprings& s) {
  for (int i = 0; i < bone_spring_count; ++i)
    if (!(dot(s.offsets[i], s.offsets[i]) < 1e-8f) || !(dot(s.velocities[i], s.velocities[i]) < 1e-6f))
      return false;
  return true;
}

}  // namespace

bool spring_active(const BoneSprings& springs) {
  for (int i = 0; i < bone_spring_count; ++i) {
    for (const Vec3* v : {&springs.offsets[i], &springs.velocities[i]})
      if (v->x != 0 || v->y != 0 || v->z != 0) return true;
  }
  return false;
}

void spring_step(BoneSprings& springs, float dt) {
  if (!(dt > 0) || !std::isfinite(dt)) return;
  springs.elapsed += dt;
  if (!spring_active(springs)) {
    springs.accumulator = 0;
    return;
  }
  // A long frame adds at most 0.25 s, about 30 substeps, which bounds the catch-up work; elapsed
  // still gets the full dt. A remainder shorter than a substep waits for the next call.
  springs.accumulator += core::fmin(dt, max_dt);
  while (springs.accumulator >= substep) {
    springs.accumulator -= substep;
    for (int i = 0; i < bone_spring_count; ++i) substep_spring(springs.offsets[i], springs.velocities[i]);
  }
  if (near_rest(springs)) {
    springs.offsets = {};
    springs.velocities = {};
  }
}

}  // namespace brenvik::game
