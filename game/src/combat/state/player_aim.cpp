/*
 * Tells whether the player's aim points at an NPC's chest, by the angle between the aim direction
 * and the line to the middle of capsule 1.
 */
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::game {
namespace {

// The arc cosine polynomial the aim test has always used.
float poly_acos(float c) {
  // Rounding can push a cosine slightly past 1, and without the clamp the square root below would
  // get a negative number.
  const float x = core::fclamp(std::abs(c), 0.0f, 1.0f);
  const float a = (((((((-0.0012624911f * x + 0.00667009f) * x - 0.017088126f) * x + 0.03089188f) * x - 0.050174303f) * x +
                      0.08897899f) * x - 0.2145988f) * x + 1.5707963f) * std::sqrt(1.0f - x);
  // The polynomial covers 0 to 1; negative cosines use acos(-x) = pi - acos(x).
  return c < 0 ? 3.14159265f - a : a;
}

Vec3 midpoint(const Capsule& c) { return {(c.a.x + c.b.x) * 0.5f, (c.a.y + c.b.y) * 0.5f, (c.a.z + c.b.z) * 0.5f}; }

}  // namespace

bool player_aims_at(const CombatState& state, const ArmedNpc& npc) {
  const PlayerView& p = state.player;
  if (!p.aiming || !p.weapon || !npc_alive(npc)) return false;
  const Vec3 chest = midpoint(npc.capsules.capsules[1]);
  const Vec3 d{chest.x - p.aim_origin.x, chest.y - p.aim_origin.y, chest.z - p.aim_origin.z};
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Written as negations so that a NaN length fails too.
  if (!(length > 0.001f) || !(length <= weapon_def(p.weapon->weapon).range)) return false;
  const Vec3& a = p.aim_direction;
  const float aim_length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  if (!(aim_length > 0)) return false;
  const float c = (d.x * a.x + d.y * a.y + d.z * a.z) / (length * aim_length);
  // 0.13962634 radians is 8 degrees, the half-angle of the cone around the aim.
  return poly_acos(c) < 0.13962634f;
}

}  // namespace brenvik::game
