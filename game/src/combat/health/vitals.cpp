/*
 * Builds starting vitals and applies hits to them. A hit lands only once since_hit has reached
 * recover_delay, and it restarts that wait; the result is true only when the hit leaves no health.
 */
#include "brenvik/game/combat/health/vitals.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::game {

Vitals npc_vitals() { return Vitals{}; }

Vitals player_vitals() {
  Vitals v;
  v.recover_delay = 2.0f;
  return v;
}

bool vitals_take_damage(Vitals& b, float amount, std::uint8_t part) {
  if (!(std::isfinite(amount) && amount > 0) || !(b.health > 0) || b.invulnerable || !(b.since_hit >= b.recover_delay))
    return false;
  b.since_hit = 0;
  b.stagger = core::fmax(b.stagger, b.stagger_on_hit);
  b.armour = b.armour_on_hit;
  // With max_health 200 and floor_percent 10, damage stops at 20, and a head hit no longer kills
  // outright.
  const float floor = b.max_health * b.floor_percent / 100;
  if (part == body_part_head && b.head_kills && floor <= 0)
    b.health = 0;
  else
    b.health = core::fmax(core::fmax(b.health - amount, floor), 0.0f);
  return b.health <= 0;
}

}  // namespace brenvik::game
