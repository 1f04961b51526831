/*
 * Presents NPC b to NPC a in the view and sense records that the deciders take, so one NPC can be
 * judged as a target like the player. The relation rules supply hostility and aim, the capsules
 * the sight and aim points, and posture_of a movement class.
 */
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"

namespace brenvik::game {
namespace {

Vec3 midpoint(const Capsule& c) { return {(c.a.x + c.b.x) * 0.5f, (c.a.y + c.b.y) * 0.5f, (c.a.z + c.b.z) * 0.5f}; }

std::uint8_t posture_of(const ArmedNpc& b) {
  // Actions win over crouch and cover, which win over speed; a crouched NPC running at 4 still
  // reports 1, not 2.
  if (b.action && b.action->mode == 2) return 1;
  if (b.action && b.action->mode == 1) return b.dodge == 2 ? 3 : 2;
  const bool crouched_aim = b.stance == 5 && b.stance_blend > 0.5f;
  const auto* cover = std::get_if<npc_state::InCover>(&b.state);
  if ((b.crouch && !crouched_aim) || (cover && !cover->peeking)) return 1;
  const float speed = std::hypot(b.body.velocity.x, b.body.velocity.z);
  if (speed < 0.2f) return 0;
  if (speed < 2.0f) return 1;
  if (speed < 4.5f) return 2;
  return 3;
}

}  // namespace

std::uint32_t health_percent(const Vitals& v) {
  const float share = core::fclamp(v.health / v.max_health, 0.0f, 1.0f);
  // The small addend keeps rounding from losing a percent: 28.99999 counts as 29.
  return core::saturate_cast<std::uint32_t>(std::floor(share * 100.0f + 0.0001f));
}

NpcSnapshot npc_snapshot(const CombatState& state, const ArmedNpc& a, const ArmedNpc& b, bool look_turn_now) {
  NpcSnapshot out;
  TargetView& v = out.view;
  v.position = b.pos;
  v.sight_point = midpoint(b.capsules.capsules[0]);
  v.aim_point = midpoint(b.capsules.capsules[1]);
  v.velocity = b.body.velocity;
  v.heading = b.body.yaw;
  v.posture = posture_of(b);
  v.present = npc_alive(b);
  v.vulnerable = b.vitals.health > 0 && b.vitals.since_hit >= b.vitals.recover_delay;
  ScriptSense& s = out.sense;
  // The fields named after the player are filled from b here, as b stands in the player's place.
  s.player_health_pct = health_percent(b.vitals);
  s.player_faction = b.faction;
  s.hostile = relation_between(state, a, b) == 2;
  const bool engaged = npc_engaged(b);
  // Both are needed: b must be engaged and have a as its target.
  s.aimed_at = engaged && npc_targets(b, a);
  s.loud = true;
  s.look_turn_now = look_turn_now;
  s.weapon_threat = engaged;
  s.player_faction_one = b.faction == 1;
  s.alarm = b.script && b.script->flags != 0;
  return out;
}

}  // namespace brenvik::game
