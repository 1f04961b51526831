/*
 * Applies one hit to whoever it struck and queues the events that tell about it. The target id
 * selects the path: other bodies get just a hit event, 0 is the player, and the rest are looked up
 * among the armed NPCs. For an NPC the health loss comes first, then death or a reaction, then a
 * possible loss of the gun, and last the pickup for whatever was dropped. These steps share the
 * NPC's weapon slot, and emptying it in one step keeps a later one from dropping the same gun
 * twice.
 */
#include "brenvik/game/combat/state/damage.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint8_t arm_part = 4;  // the right arm, which holds the gun
constexpr float side_hit_from = 0.7853982f, side_hit_to = 2.3561945f;

// The result points into state.npcs, so it must not be kept across a change to that list.
ArmedNpc* find_npc(CombatState& state, std::uint32_t id) {
  const auto it = std::find_if(state.npcs.begin(), state.npcs.end(), [&](const ArmedNpc& n) { return n.id == id; });
  return it == state.npcs.end() ? nullptr : &*it;
}

void queue(CombatState& state, std::uint32_t kind, CombatEventPayload payload) {
  state.events.push_back(CombatEvent{kind, std::move(payload)});
}

// True when the shot arrives from the target's side: the angle between its facing and the way
// back along the shot lies from 45 to 135 degrees. A shot without a horizontal part counts as
// from the front.
bool side_hit(float heading, const Vec3& direction) {
  // In double, so that a shot at exactly 45 or 135 degrees lands on the f32 bounds.
  const double bx = -direction.x, bz = -direction.z;
  const double len = std::sqrt(bx * bx + bz * bz);
  if (!(len > 0) || !std::isfinite(len)) return false;
  const double h = heading;
  // Rounding can push the quotient slightly past 1, where acos would give NaN.
  const double dot = core::fclamp((std::sin(h) * bx + std::cos(h) * bz) / len, -1.0, 1.0);
  const auto angle = static_cast<float>(std::acos(dot));
  return angle >= side_hit_from && angle <= side_hit_to;
}

float fraction(float health, float max_health) { return core::fclamp(health / max_health, 0.0f, 1.0f); }

bool down(const ArmedNpc& npc) { return !npc_alive(npc); }

struct Drop {
  WeaponIndex weapon = 0;
  std::uint32_t amount = 0;
  Vec3 position;
};

// A dropped gun is worth a full magazine of its type, whatever number of rounds was left in it.
std::uint32_t magazine_of(const WeaponState& weapon) { return weapon_def(weapon.weapon).magazine; }

void damage_player(CombatState& state, std::uint32_t attacker, std::uint8_t part, float amount, const Vec3& point,
                   const Vec3& direction) {
  PlayerView& player = state.player;
  Vitals& v = player.vitals;
  // A hit that comes before recover_delay has passed is swallowed whole, without an event. The
  // negated tests also reject NaN values.
  if (!(v.health > 0) || v.invulnerable || !(v.since_hit >= v.recover_delay)) return;
  vitals_take_damage(v, amount, part);
  player.last_hit = HitMark{direction, part, 0};
  if (player.flags[6] == 0) player_hit_reaction(state, point.y, direction.x, direction.z);
  queue(state, combat_event::hit, HitEvent{0, attacker, amount, point, direction, part});
  queue(state, combat_event::player_health, PlayerHealthEvent{v.health});
  // The death events follow the hit and health events, so a reader of the queue sees the cause
  // first.
  if (v.health <= 0) {
    queue(state, combat_event::killed, KilledEvent{0, attacker, part});
    queue(state, combat_event::player_killed_by, PlayerKilledEvent{attacker});
    state.focus_npc.reset();
  }
}

// Where the hit came from: the attacker's position if it is the player or a listed NPC, otherwise
// a point 10 units back along the shot.
Vec3 hit_source(CombatState& state, std::uint32_t attacker, const Vec3& point, const Vec3& direction) {
  if (attacker == 0) return state.player.position;
  if (const ArmedNpc* a = find_npc(state, attacker)) return a->pos;
  return {point.x - 10 * direction.x, point.y - 10 * direction.y, point.z - 10 * direction.z};
}

void react_to_hit(CombatState& state, ArmedNpc& npc, std::uint32_t attacker, const Vec3& source) {
  // Hostages and arrested NPCs lose health but keep their state.
  if (std::holds_alternative<npc_state::Hostage>(npc.state) || std::holds_alternative<npc_state::Arrested>(npc.state))
    return;
  npc.action.reset();
  npc.state = npc_state::HitReact{npc.tuning.hit_react_time};
  // Without a script, provoke_npc handles the rest; a scripted NPC is alerted here and turned
  // toward its attacker.
  if (!npc.script) {
    provoke_npc(npc, state.rng);
    return;
  }
  npc.att = Attitude::Alerted;
  npc.alert_time = 30.0f;
  npc.heard_at = source;
  npc.held = false;
  if (npc.script->hit_holds != 0 && !npc.fires_moving) npc.hit_clock = 2.0f;
  // Damage an NPC does to itself must not make it its own target.
  if (attacker != npc.id) {
    npc.target_kind = attacker != 0 ? 1 : 0;
    npc.target_id = attacker;
  }
}

}  // namespace

void damage_npc(CombatState& state, std::uint32_t target, std::uint32_t attacker, std::uint8_t part, float amount,
                const Vec3& point, const Vec3& direction) {
  // Stops NaN, infinite, zero and negative amounts before they can reach any health value.
  if (!(std::isfinite(amount) && amount > 0)) return;
  if (std::any_of(state.bodies.begin(), state.bodies.end(), [&](const OtherBody& b) { return b.id == target; })) {
    queue(state, combat_event::hit, HitEvent{target, attacker, amount, point, direction, part});
    return;
  }
  ArmedNpc* npc = target == 0 ? nullptr : find_npc(state, target);
  // An unknown target has no heading to compare with, and self-inflicted damage gets no side
  // factor.
  if (attacker != target && (target == 0 || npc)) {
    const float heading = target == 0 ? state.player.heading : npc->body.yaw;
    if (side_hit(heading, direction)) amount *= state.combat_tuning.side_hit_factor;
  }
  if (target == 0) {
    damage_player(state, attacker, part, amount, point, direction);
    return;
  }
  if (!npc) return;

  const Vec3 source = hit_source(state, attacker, point, direction);
  // This runs before the checks below, so the faction turns hostile even if the struck NPC is
  // invulnerable or already dead.
  if (attacker == 0 && npc->script)
    for (ArmedNpc& other : state.npcs)
      if (other.script && other.faction == npc->faction) other.hostile = true;

  Vitals& v = npc->vitals;
  if (down(*npc) || v.invulnerable || !(v.since_hit >= v.recover_delay)) return;
  // A frozen NPC shows the hit but loses no health and does not react.
  if (npc->frozen) {
    npc->hit_mark = HitMark{direction, part, 0};
    queue(state, combat_event::hit, HitEvent{target, attacker, amount, point, direction, part});
    return;
  }

  // Kept from before the damage, so that the fall through the bark threshold can be noticed below.
  const float h0 = v.health;
  const bool killed = vitals_take_damage(v, amount, part);
  npc->hit_mark = HitMark{direction, part, 0};
  std::optional<Drop> drop;
  if (killed) {
    queue(state, combat_event::hit, HitEvent{target, attacker, amount, point, direction, part});
    npc->state = npc_state::Dead{};
    npc->crouch = false;
    npc->body.crouched = false;
    queue(state, combat_event::killed, KilledEvent{target, attacker, part});
    // The slot is emptied as the drop is recorded, which also rules out the arm drop further down.
    if (npc->weapon) {
      drop = Drop{npc->weapon->weapon, magazine_of(*npc->weapon), npc->pos};
      npc->weapon.reset();
    } else if (npc->blow_weapon) {
      drop = Drop{*npc->blow_weapon, 1, npc->pos};
      npc->blow_weapon.reset();
    }
  } else {
    // Fires once on the way down: with a maximum of 100, going from 25 to 15 queues the bark, and
    // going on from 15 to 10 does not.
    if (fraction(h0, v.max_health) >= 0.2f && fraction(v.health, v.max_health) < 0.2f)
      queue(state, combat_event::bark, BarkEvent{target, 5});
    queue(state, combat_event::hit, HitEvent{target, attacker, amount, point, direction, part});
    react_to_hit(state, *npc, attacker, source);
  }

  // Reached with a weapon just by a survivor. The random number is drawn only for an arm hit on an
  // armed NPC, so reordering the tests would shift the random sequence.
  if (part == arm_part && npc->weapon && state.rng.uniform() < npc->tuning.drop_chance) {
    const float h = npc->body.yaw;
    const Vec3 at{npc->pos.x + 0.6f * std::sin(h), npc->pos.y, npc->pos.z + 0.6f * std::cos(h)};
    queue(state, combat_event::weapon_let_go, NpcWeaponEvent{target, npc->weapon->weapon});
    drop = Drop{npc->weapon->weapon, magazine_of(*npc->weapon), at};
    npc->weapon.reset();
    // Replaces the state that react_to_hit has just set, so this must stay after it.
    if (!npc->script) npc->state = npc_state::Surrender{};
  }

  if (state.focus_npc == target && down(*npc)) {
    state.focus_npc.reset();
    queue(state, combat_event::focus_npc_down, FocusDownEvent{target, 1});
  }

  if (drop) {
    // A full pickup list of pinned pickups takes nothing: no pickup, no event naming one.
    const std::uint32_t id = add_pickup(state, 0, drop->weapon, drop->amount, drop->position);
    if (id != 0) queue(state, combat_event::pickup_appeared, PickupAppearedEvent{target, id, drop->weapon});
  }
}

}  // namespace brenvik::game
