/*
 * Keeps hurt levels that rise, spread along short chains of body parts and fall again, and turns
 * them into scales per bone. Parts and levels are parallel arrays, and entry 0 is a placeholder,
 * so a prev or next of 0 means no link. hurt_body_part starts a chain, update_body_health moves
 * the levels over time, and body_health_scales reads them.
 */
#include "brenvik/game/combat/health/body_health.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float rate = 0.14f;
constexpr float max_dt = 0.25f;
constexpr float spread_at = 0.075f;
constexpr float fading_below = 0.25f;

}  // namespace

BodyHealth new_body_health() {
  // Bones of the chains in part order: two parts each.
  constexpr std::size_t chain_bones[] = {16, 17, 4, 5, 3, 0};
  const Vec3 adjust{-20, -64, -64};
  BodyHealth h;
  h.parts.push_back({0, 0, 0, {0, 0, 0}});
  for (std::size_t c = 0; c < 6; ++c) {
    // Chain c owns parts 1 + 2c and 2 + 2c: for c = 2 the head is part 5, its next is 6, and part
    // 6 points back to 5.
    const std::size_t head = 1 + 2 * c;
    h.parts.push_back({chain_bones[c], 0, head + 1, adjust});
    h.parts.push_back({chain_bones[c], head, 0, adjust});
  }
  h.levels.assign(h.parts.size(), {});
  return h;
}

void hurt_body_part(BodyHealth& health, const Vec3& point, std::span<const Vec3> bones, std::size_t bone_count) {
  const std::size_t n = health.parts.size();
  if (n < 2 || !finite(point)) return;
  std::size_t chosen = 0;
  float best = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t bone = health.parts[i].bone;
    if (bone == 16 || bone == 18 || bone >= bone_count || bone >= bones.size()) continue;
    const float d = distance_squared(bones[bone], point);
    if (chosen == 0 || d < best) chosen = i, best = d;
  }
  if (chosen == 0) return;
  // A rise spreads only through next, so it has to start at the head of the chain. Counting steps
  // ends the walk even if the links form a loop.
  for (std::size_t steps = 0; steps < n; ++steps) {
    const std::size_t prev = health.parts[chosen].prev;
    if (prev == 0 || prev >= n) break;
    chosen = prev;
  }
  if (chosen < health.levels.size()) health.levels[chosen].state = HurtState::rising;
}

void update_body_health(BodyHealth& health, float dt, float recovery, bool fast) {
  if (!std::isfinite(dt)) return;
  // With dt held to 0..0.25, d is at most 0.035 per call, so a long frame cannot make the levels
  // jump.
  const float d = core::fmin(core::fmax(dt, 0.0f), max_dt) * rate;
  const float g = recovery >= 0.96f || fast ? 8.0f : 1.0f;
  // Falling levels stop here: at recovery 0.7 a part rests at 0.3 and does not become unhurt.
  const float floor = 1 - recovery;
  const std::size_t n = std::min(health.parts.size(), health.levels.size());
  for (std::size_t i = 1; i < n; ++i) {
    const BodyPart& part = health.parts[i];
    HurtLevel& h = health.levels[i];
    switch (h.state) {
      case HurtState::rising: {
        // A part with a next rises five times as fast: for dt = 0.1, by 0.07 against 0.014.
        float step = part.next != 0 ? 5 * d : d;
        if (health.hold_levels) step *= 3;
        const float t = h.level + step;
        const float cap = part.prev == 0 ? 1.0f : 0.8f;
        if (t >= cap) h.state = HurtState::falling;
        h.level = core::fmin(t, cap);
        // Only an unhurt part is started, so one that is already falling is not sent up again. In
        // the chains built above, next has the higher index and so begins to rise in this same
        // pass.
        if (part.next != 0 && part.next < health.levels.size() && part.next != i && t > spread_at &&
            health.levels[part.next].state == HurtState::unhurt)
          health.levels[part.next].state = HurtState::rising;
        break;
      }
      case HurtState::falling:
      case HurtState::fading: {
        if (health.hold_levels) break;
        const float r = h.state == HurtState::falling ? 0.04f : 0.08f;
        const float m = h.level - r * d * g;
        h.level = core::fmax(floor, m);
        if (h.level <= 0) {
          h.level = 0;
          h.state = HurtState::unhurt;
        } else if (h.state == HurtState::falling && m < fading_below) {
          h.state = HurtState::fading;
        }
        break;
      }
      case HurtState::unhurt:
        break;
    }
    if (!std::isfinite(h.level)) h = {};
  }
}

void body_health_scales(const BodyHealth& health, std::size_t bone_count, std::vector<Vec3>& out) {
  out.assign(bone_count, Vec3{1, 1, 1});
  const std::size_t n = std::min(health.parts.size(), health.levels.size());
  for (std::size_t i = 1; i < n; ++i) {
    const BodyPart& part = health.parts[i];
    const float level = health.levels[i].level;
    if (!(level > 0) || part.bone >= bone_count) continue;
    Vec3& v = out[part.bone];
    // Both parts of a chain add to the same bone: levels 1 and 0.8 with adjust -64 give 1 - 0.5 -
    // 0.4 = 0.1.
    v.x = core::fclamp(v.x + level * part.adjust.x / 128, 0.0f, 2.0f);
    v.y = core::fclamp(v.y + level * part.adjust.y / 128, 0.0f, 2.0f);
    v.z = core::fclamp(v.z + level * part.adjust.z / 128, 0.0f, 2.0f);
  }
}

}  // namespace brenvik::game
