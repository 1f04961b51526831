/*
 * Derives what a combat step needs: a bounded time step, the player seen as a target, the NPC
 * whose perception turn is due, and whether an ally stands in a line of fire. Only perception_turn
 * changes the state, carrying leftover time in substep from call to call. It picks by look_turn
 * without advancing it, so the rotation relies on that count growing elsewhere.
 */
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/scripted/route_check.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/step/combat_step.hpp"

namespace brenvik::game {
namespace {

Vec3 centre(const Capsule& c) { return {(c.a.x + c.b.x) * 0.5f, (c.a.y + c.b.y) * 0.5f, (c.a.z + c.b.z) * 0.5f}; }

constexpr float turn_period = 1.0f / 30.0f;

}  // namespace

// NaN and infinities become 0 before the clamp, which alone would turn an infinite step into a
// full 0.25.
float combat_dt(float dt) {
  const float finite = std::isfinite(dt) ? dt : 0.0f;
  return core::fclamp(finite, 0.0f, 0.25f);
}

TargetView player_target_view(const CombatState& state) {
  const PlayerView& player = state.player;
  TargetView v;
  v.position = player.position;
  v.velocity = player.velocity;
  v.heading = player.heading;
  v.sight_point = centre(player.capsules.capsules[0]);
  v.aim_point = centre(player.capsules.capsules[1]);
  v.present = player.vitals.health > 0;
  const auto& f = player.flags;
  if (f[6] != 0) {
    v.posture = 0;
  } else {
    const float s = std::hypot(player.velocity.x, player.velocity.z);
    v.posture = s < 0.2f ? 0 : s < 2.0f ? 1 : s < 4.5f ? 2 : 3;
    // Replaces the posture from speed: a speed of 5 alone gives 3, but with either flag it gives
    // 1.
    if (f[0] != 0 || f[2] != 0) v.posture = 1;
  }
  v.vulnerable = player.vitals.health > 0 && player.vitals.since_hit >= player.vitals.recover_delay && f[4] == 0;
  v.no_fire = state.focus_npc.has_value();
  v.evasive = f[6] != 0;
  v.facing_known = true;
  return v;
}

std::optional<std::uint32_t> perception_turn(CombatState& state, float dt) {
  // The cap is two turn periods, so a long step builds no backlog: a dt of 0.25 leaves 1/15, of
  // which this call spends half.
  state.substep = core::fmin(state.substep + dt, 1.0f / 15.0f);
  if (!(state.substep >= turn_period)) return std::nullopt;
  state.substep -= turn_period;
  const ArmedNpc* chosen = nullptr;
  for (const ArmedNpc& npc : state.npcs) {
    // A route that cannot be walked counts as none: such an NPC never runs the perception and
    // never counts its turns, so it would keep the turn from every other scripted NPC.
    if (!npc.script || !route_walkable(*npc.script) || !npc_alive(npc)) continue;
    // The smallest look_turn wins and the lower id breaks a tie, so the order of npcs does not
    // matter.
    if (!chosen || npc.look_turn < chosen->look_turn || (npc.look_turn == chosen->look_turn && npc.id < chosen->id))
      chosen = &npc;
  }
  if (!chosen) return std::nullopt;
  return chosen->id;
}

bool friend_in_line(const CombatState& state, std::size_t shooter, const Vec3& target) {
  const ArmedNpc& s = state.npcs[shooter];
  const Vec3 eye{s.pos.x, s.pos.y + 1.4f, s.pos.z};
  const Vec3 ray{target.x - eye.x, target.y - eye.y, target.z - eye.z};
  const float d = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
  // Avoids dividing by a length near zero; a NaN length also ends here.
  if (!(d >= 0.001f)) return false;
  const Vec3 u{ray.x / d, ray.y / d, ray.z / d};
  for (std::size_t i = 0; i < state.npcs.size(); ++i) {
    const ArmedNpc& o = state.npcs[i];
    if (i == shooter || o.side != s.side || !npc_alive(o) || std::holds_alternative<npc_state::Hostage>(o.state))
      continue;
    const Vec3 c{o.pos.x - eye.x, o.pos.y + 1.2f - eye.y, o.pos.z - eye.z};
    const float t = c.x * u.x + c.y * u.y + c.z * u.z;
    if (!(t > 0.3f && t < d - 0.3f)) continue;
    const float ox = c.x - u.x * t, oy = c.y - u.y * t, oz = c.z - u.z * t;
    // Compares squares, so an ally blocks within 0.5 of the line: 0.4 off gives 0.16 and blocks.
    if (ox * ox + oy * oy + oz * oz < 0.25f) return true;
  }
  return false;
}

}  // namespace brenvik::game
