/*
 * Chooses an ally's target, tests whether the player stands between the ally and a point, and
 * fills the ally's controls for one step. ally_target notes the choice on the NPC and returns it
 * as the kind of view that ally_decide passes to ally_step along with the orders.
 */
#include "brenvik/game/combat/ally/ally_turn.hpp"

#include <cmath>

#include "brenvik/game/combat/ally/ally.hpp"

namespace brenvik::game {

std::optional<TargetView> ally_target(CombatState& state, std::size_t index, const FrameCollision& collision) {
  ArmedNpc& ally = state.npcs[index];
  const std::optional<std::size_t> hostile = nearest_visible_hostile(state.npcs, index, collision);
  if (!hostile) {
    // Only the kind is cleared; target_id keeps its last value, so it has meaning only while
    // target_kind is 1.
    ally.target_kind = 0;
    return std::nullopt;
  }
  ally.target_kind = 1;
  ally.target_id = state.npcs[*hostile].id;
  return view_of_npc(state.npcs[*hostile]);
}

bool player_in_line(const CombatState& state, std::size_t index, const Vec3& target) {
  const ArmedNpc& a = state.npcs[index];
  const Vec3 eye{a.pos.x, a.pos.y + 1.4f, a.pos.z};
  const Vec3 ray{target.x - eye.x, target.y - eye.y, target.z - eye.z};
  const float d = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
  if (!(d >= 0.001f)) return false;
  const Vec3& p = state.player.position;
  const Vec3 c{p.x - eye.x, p.y + 1.2f - eye.y, p.z - eye.z};
  const float t = (c.x * ray.x + c.y * ray.y + c.z * ray.z) / d;
  // The player counts only when more than 0.3 from both ends: for d = 10, t must lie between 0.3
  // and 9.7. The negated test also turns away NaN.
  if (!(t > 0.3f && t < d - 0.3f)) return false;
  const float ex = c.x - ray.x / d * t, ey = c.y - ray.y / d * t, ez = c.z - ray.z / d * t;
  return std::sqrt(ex * ex + ey * ey + ez * ez) < 0.5f;
}

void ally_decide(CombatState& state, std::size_t index, const std::optional<TargetView>& view,
                 const FrameCollision& collision, float dt, NpcControls& out) {
  ArmedNpc& ally = state.npcs[index];
  ally.can_act = state.action_cooldown == 0;
  const AllyOrders orders = ally.ally.value_or(AllyOrders{});
  ally_step(out, ally, view, orders.move, orders.speed, orders.run, collision, state.rng, dt);
}

}  // namespace brenvik::game
