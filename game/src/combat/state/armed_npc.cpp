/*
 * Creates an armed NPC from a spawn request and moves an existing one when the world origin
 * shifts. Creation copies the request and derives side, facing, capsules and starting state from
 * it. Rebasing subtracts the offset from the world positions the NPC stores, so a new field
 * holding one must be added there, or it will stay behind by the offset.
 */
#include "brenvik/game/combat/state/armed_npc.hpp"

#include <numbers>

#include "brenvik/game/combat/hitbox/shift_character.hpp"

namespace brenvik::game {
namespace {

void shift(Vec3& p, const Vec3& o) {
  p.x -= o.x;
  p.y -= o.y;
  p.z -= o.z;
}

bool police_order(const NpcOrder& order) {
  return std::holds_alternative<npc_order::Passive>(order) || std::holds_alternative<npc_order::Approach>(order) ||
         std::holds_alternative<npc_order::GoTo>(order);
}

}  // namespace

ArmedNpc new_armed_npc(std::uint32_t id, const NpcSpawnRequest& request) {
  ArmedNpc npc;
  npc.id = id;
  npc.model = request.model;
  npc.order = request.order;
  // The three orders accepted by police_order give side 2, every other order side 1.
  npc.side = police_order(request.order) ? 2 : 1;
  npc.ally_slot = request.ally_slot;
  // Slot 255 means no ally orders; any other slot, 0 included, starts with default ones.
  if (npc.ally_slot != 255) npc.ally = AllyOrders{};
  npc.engage = request.engage;
  npc.hold_fire = request.hold_fire;
  npc.may_strike = request.may_strike;

  npc.body.position = request.position;
  npc.body.yaw = wrap_heading(request.heading);
  npc.body.ground_height = request.position.y;
  npc.pos = request.position;
  // The facing is mirrored against the body's yaw: a heading of 0 gives pi, while pi/2 stays pi/2.
  npc.facing = wrap_heading(std::numbers::pi_v<float> - request.heading);
  npc.capsules = hit_capsules(request.position, request.heading, false, false, 1.0f);

  // The id spreads the gain over ten values from 0.91 to 0.937, without a random draw: id 17 gives
  // 0.931.
  npc.alert_gain = 0.91f + static_cast<float>(id % 10) * 0.003f;
  if (std::holds_alternative<npc_order::Aggressive>(request.order)) npc.state = npc_state::Alerted{0.2f};

  npc.weapon = request.weapon;
  npc.blow_weapon = request.blow_weapon;
  npc.vitals = request.vitals ? *request.vitals : npc_vitals();
  return npc;
}

void rebase_npc(ArmedNpc& npc, const Vec3& offset) {
  shift_character(npc.body, offset);
  shift(npc.pos, offset);
  if (auto* patrol = std::get_if<npc_order::Patrol>(&npc.order)) {
    for (Vec3& p : patrol->points) shift(p, offset);
  } else if (auto* go = std::get_if<npc_order::GoTo>(&npc.order)) {
    shift(go->point, offset);
  }
  if (auto* s = std::get_if<npc_state::MoveToCover>(&npc.state)) {
    shift(s->cover.hide, offset);
    shift(s->cover.peek, offset);
  } else if (auto* c = std::get_if<npc_state::InCover>(&npc.state)) {
    shift(c->cover.hide, offset);
    shift(c->cover.peek, offset);
  }
  shift_capsules(npc.capsules, offset);
  if (npc.last_seen) shift(*npc.last_seen, offset);
  if (npc.shot_origin) shift(*npc.shot_origin, offset);
  if (npc.heard_at) shift(*npc.heard_at, offset);
  if (npc.hand_point) shift(*npc.hand_point, offset);
  if (npc.corpse_seen) shift(npc.corpse_seen->point, offset);
  // The floor is a height alone, so only the vertical part of the offset applies.
  if (npc.clip_motion) npc.clip_motion->floor -= offset.y;
  // The NPC's route is shifted here, separately from the routes that rebase_combat shifts in the
  // state.
  if (npc.script) shift_route(*npc.script, offset);
  for (Vec3& p : npc.path.points) shift(p, offset);
  if (npc.path.has_goal) shift(npc.path.goal, offset);
  if (npc.path.watch_active == 1) shift(npc.path.watch_position, offset);
  // The cached cover is discarded instead of shifted.
  npc.cover_cache.valid = false;
}

}  // namespace brenvik::game
