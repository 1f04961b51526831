/*
 * Advances combat by one step. NPCs that are alive, not frozen and not carried or moved by a clip
 * get controls from the ally, scripted or plain decider; melee, move and fire_and_capsules then
 * run in that order on the same controls, each able to cancel what the next would do. Shots, blows
 * and weapon drops are collected in StepLists and applied after the loop, when the NPCs have moved
 * and their hit capsules are rebuilt. The path budget is shared by the plain NPCs of the step.
 */
#include "brenvik/game/combat/step/combat_step.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <variant>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/ally/ally_turn.hpp"
#include "brenvik/game/combat/hitbox/aim.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/step_turn.hpp"
#include "brenvik/game/combat/state/damage.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/state/fire.hpp"
#include "brenvik/game/combat/state/npc_paths.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

// Rows by health tier: walk, run and sprint speeds of the body.
constexpr float gait_speeds[3][3] = {{1.79f, 2.83f, 5.2f}, {1.33f, 2.7f, 2.7f}, {1.58f, 1.58f, 1.58f}};

// Muzzle, weapon and direction are stored as they were at the trigger pull, since the shot is
// fired after the loop.
struct Shot {
  std::uint32_t shooter = 0;
  Vec3 muzzle;
  WeaponIndex weapon = 0;
  Vec3 direction;
};
// The weapon stays empty when the NPC has no blow_weapon, even if the damage came from the weapon
// it holds.
struct Blow {
  std::uint32_t npc = 0;
  float damage = 0;
  std::optional<WeaponIndex> weapon;
};
struct Drop {
  std::uint32_t npc = 0;
  std::uint32_t ammo = 0;
  WeaponIndex weapon = 0;
  Vec3 point;
};

// What the NPCs of one step hand to the work after the loop.
struct StepLists {
  std::vector<Shot> shots;
  std::vector<Blow> blows;
  std::vector<Drop> drops;
};

template <class... S>
bool in_state(const ArmedNpc& npc) {
  return (std::holds_alternative<S>(npc.state) || ...);
}

// This pose counts as standing when the muzzle height and the hit capsules are chosen.
bool crouched_aim(const ArmedNpc& npc) { return npc.stance == 5 && npc.stance_blend > 0.5f; }

// The body's running action is a cover peek, or a move or turn while it holds a cover mode.
bool short_reach(const CharacterState& body) {
  if (!body.action.running()) return false;
  return body.action.kind == 3 || (body.action.kind <= 1 && body.cover_mode != 2);
}

void health_clocks(Vitals& v, float m) {
  v.since_hit += m;
  v.stagger = core::fmax(v.stagger - m, 0.0f);
  if (v.regen > 0) v.health = core::fmin(v.health + v.regen * m, v.max_health);
  v.taken = 0;
}

bool player_protected(const CombatState& state) {
  // The negated test makes a NaN health count as protected, along with a dead player.
  return !(state.player.vitals.health > 0) || state.focus_npc || state.player.flags[4] != 0 ||
         state.player.flags[6] != 0;
}

// A special blow weapon goes before the held one, and the tuning value serves unarmed NPCs.
float blow_damage(const ArmedNpc& npc, const CombatState& state) {
  if (npc.blow_weapon) return weapon_def(*npc.blow_weapon).melee_damage;
  if (npc.weapon) return weapon_def(npc.weapon->weapon).melee_damage;
  return state.combat_tuning.blow_damage;
}

void zero_movement(NpcControls& c) {
  c.move_x = 0;
  c.move_z = 0;
}

// Runs a blow in two parts: one step starts it with a wind-up of 0.3, and a later one lands it
// when the wind-up runs out.
void melee(CombatState& state, ArmedNpc& npc, NpcControls& controls, float dt, StepLists& lists) {
  // Falling at 2.5 per second, the 1 set below lasts 0.4 seconds, longer than the wind-up.
  npc.melee_countdown = core::fmax(npc.melee_countdown - 2.5f * dt, 0.0f);
  const Vec3& player = state.player.position;
  const bool safe = player_protected(state);
  if (npc.melee.pending) {
    npc.melee.wind_up -= dt;
    if (npc.melee.wind_up <= 0) {
      npc.melee.pending = false;
      const float h = npc.body.yaw;
      // Projects the offset to the player onto the facing; a negative value means the player is
      // behind. Position and protection are tested again here because both may have changed during
      // the wind-up, and a miss still uses up the blow.
      const float ahead = std::sin(h) * (player.x - npc.pos.x) + std::cos(h) * (player.z - npc.pos.z);
      if (ahead >= 0 && distance(npc.pos, player) <= 1.2f && !safe)
        lists.blows.push_back({npc.id, blow_damage(npc, state), npc.blow_weapon});
    }
  }
  // This is the distance for starting a blow; landing one needs 1.2, so a blow begun at 1.5 misses
  // unless the gap closes.
  const float reach = short_reach(npc.body) ? 1.0f : 1.5f;
  const bool held =
      in_state<npc_state::HitReact, npc_state::Hostage, npc_state::Surrender, npc_state::Arrested, npc_state::Dead>(npc);
  bool may = state.player.flags[7] == 0 && !safe && !held && distance(npc.pos, player) <= reach &&
             (npc.side == 1 || npc.may_strike);
  if (may) {
    // A scripted NPC must have been alerted past its patience and target kind 0; a plain or ally
    // one need just have left Idle, unless may_strike is set.
    if (npc.script)
      may = npc.target_kind == 0 && npc.att == Attitude::Alerted && npc.raised && npc.alert_time > 0 &&
            npc.alerted_time > npc.alert_patience && npc.script->flags == 0;
    else
      may = !in_state<npc_state::Idle>(npc) || npc.may_strike;
  }
  // Comparing with exactly 0 works because the countdown is floored at 0 above.
  if (may && (npc.weapon || npc.blow_weapon) && npc.melee_countdown == 0 && !npc.melee.pending && npc.pause == 0) {
    npc.melee_countdown = 1.0f;
    npc.melee = {true, 0.3f};
  }
  // Holds the NPC still and its gun silent from the step that starts the blow until the countdown
  // ends.
  if (npc.melee_countdown > 0) {
    zero_movement(controls);
    controls.fire = 0;
  }
}

// Rebuilds the list from nothing. The living player is added at any distance, other living NPCs
// within 6; those earlier in the loop are already at their new positions.
void keep_away_points(CombatState& state, std::size_t index) {
  const Vec3 at = state.npcs[index].pos;
  std::vector<Vec3>& points = state.npcs[index].body.avoid_points;
  points.clear();
  if (state.player.vitals.health > 0) points.push_back(state.player.position);
  for (std::size_t i = 0; i < state.npcs.size(); ++i)
    if (i != index && npc_alive(state.npcs[i]) && distance(state.npcs[i].pos, at) <= 6.0f)
      points.push_back(state.npcs[i].pos);
}

void body_tuning(ArmedNpc& npc) {
  const std::uint32_t pct = health_percent(npc.vitals);
  // 51 percent is still tier 0, 50 and 21 are tier 1, and 20 is tier 2; at 50 the run speed is
  // thus 2.7.
  const int tier = pct < 21 ? 2 : pct < 51 ? 1 : 0;
  CharacterState& b = npc.body;
  b.walk_speed = gait_speeds[tier][0];
  b.run_speed = gait_speeds[tier][1];
  b.sprint_speed = gait_speeds[tier][2];
  // 3 pi radians is 540 degrees, one and a half turns.
  b.turn_rate = b.facing_max_rate = b.cover_facing_max_rate = 3 * pi;
  b.sharp_turn_angle = std::numeric_limits<float>::infinity();
  b.lean_gain = 0;
}

// Lets a surrendering NPC drop its weapon, overrides the controls in helpless states, then moves
// the body and begins a reload if asked.
void move(CombatState& state, std::size_t index, NpcControls& controls, const FrameCollision& collision, float dt,
          BodyStep body_step, StepLists& lists) {
  ArmedNpc& npc = state.npcs[index];
  if (in_state<npc_state::Surrender>(npc) && npc.yields) {
    // Cleared at once so that the drop happens a single time.
    npc.yields = false;
    if (npc.weapon) {
      const float h = npc.body.yaw;
      // The drop carries a full magazine whatever the weapon had left, and lies 0.6 ahead of the
      // NPC.
      lists.drops.push_back({npc.id, weapon_def(npc.weapon->weapon).magazine, npc.weapon->weapon,
                             {npc.pos.x + 0.6f * std::sin(h), npc.pos.y, npc.pos.z + 0.6f * std::cos(h)}});
      // Must follow the push, which reads the weapon; with it gone, no reload or shot can follow
      // in this step.
      npc.weapon.reset();
    }
  }
  if (in_state<npc_state::HitReact, npc_state::Hostage, npc_state::Surrender, npc_state::Arrested>(npc)) {
    // Replaces the whole decision, including fire and reload, and keeps the NPC turned to its
    // facing.
    controls = NpcControls{};
    controls.yaw = npc.facing;
  }
  if (!in_state<npc_state::Hostage>(npc)) {
    if (!npc.script && npc.ally_slot == 255) keep_away_points(state, index);
    body_tuning(npc);
    // Taken before the movement, as stuck_glide needs the old position to compare with the new.
    const Vec3 before = npc.pos;
    // When follow_route returns true it takes the place of the body step.
    if (!follow_route(npc, controls.move_x, controls.move_z, dt)) npc_body_step(npc, controls, collision, dt, body_step);
    if (npc.script) stuck_glide(npc, before, controls, dt);
  }
  if (controls.reload != 0 && npc.weapon && start_reload(*npc.weapon))
    state.events.push_back({combat_event::reload_begun, NpcWeaponEvent{npc.id, npc.weapon->weapon}});
}

Vec3 muzzle_point(const ArmedNpc& npc) {
  // A known hand point wins; the estimate below sits 0.5 ahead and 0.12 to the side, so at yaw 0
  // it is x - 0.12 and z + 0.5.
  if (npc.hand_point) return *npc.hand_point;
  const float h = npc.body.yaw;
  const float e = npc.crouch && !crouched_aim(npc) ? 0.95f : 1.38f;
  return {npc.pos.x + 0.5f * std::sin(h) - 0.12f * std::cos(h), npc.pos.y + e,
          npc.pos.z + 0.5f * std::cos(h) + 0.12f * std::sin(h)};
}

void fire_and_capsules(CombatState& state, ArmedNpc& npc, const NpcControls& controls, StepLists& lists) {
  if (npc.melee_countdown == 0 && npc.weapon && controls.fire != 0) {
    // Cleared before the pull, so that a held trigger from an earlier step does not count as still
    // held.
    npc.weapon->trigger_held = false;
    if (pull_trigger(*npc.weapon, true) == TriggerResult::fired) {
      // The cooldown is shared: decide_plain lets an NPC act just at zero, so a shot here holds
      // back the plain NPCs later in this loop.
      state.action_cooldown = 1.0f / 30.0f;
      const Vec3 muzzle = muzzle_point(npc);
      Vec3 d{controls.fire_at.x - muzzle.x, controls.fire_at.y - muzzle.y, controls.fire_at.z - muzzle.z};
      const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // A target at the muzzle or an overflowing distance gives no direction, so the shot goes
      // where the body faces.
      if (length > 0 && std::isfinite(length))
        d = {d.x / length, d.y / length, d.z / length};
      else
        d = {std::sin(npc.body.yaw), 0, std::cos(npc.body.yaw)};
      npc.recoil = 1.0f;
      d = deviate_aim(d, controls.spread, weapon_def(npc.weapon->weapon).cone, state.rng.state);
      // Bloom fades by 1 per second in age, so four quick shots reach the cap of 3.
      npc.bloom = core::fmin(npc.bloom + 0.75f, 3.0f);
      lists.shots.push_back({npc.id, muzzle, npc.weapon->weapon, d});
    }
  }
  // Built after the movement, so the shots fired once the loop ends meet the capsules at the new
  // position.
  const bool crouched = npc.body.crouched && !crouched_aim(npc);
  npc.capsules = hit_capsules(npc.pos, npc.body.yaw, crouched, short_reach(npc.body), 1.0f);
}

// The health clocks, the seen corpse, the weapon and the bloom of an alive NPC.
void age(CombatState& state, ArmedNpc& npc, float dt) {
  health_clocks(npc.vitals, dt);
  if (npc.corpse_seen) {
    npc.corpse_seen->clock -= dt;
    if (npc.corpse_seen->clock <= 0) npc.corpse_seen.reset();
  }
  if (npc.weapon && weapon_state_step(*npc.weapon, dt))
    state.events.push_back({combat_event::reload_finished, NpcWeaponEvent{npc.id, npc.weapon->weapon}});
  npc.bloom = core::fmax(npc.bloom - dt, 0.0f);
}

// True when the NPC's step ends here (carried NPCs and root-motion clips).
bool carried_or_clip(CombatState& state, ArmedNpc& npc, float dt) {
  // Slots other than 0 and 255 mark carried NPCs: their capsules follow the position and a dodge
  // is cancelled, but they neither decide nor move themselves.
  if (npc.ally_slot != 0 && npc.ally_slot != 255) {
    npc.capsules = hit_capsules(npc.pos, npc.body.yaw, false, false, 1.0f);
    if (npc.dodge != 0) {
      npc.dodge = 0;
      if (npc.action && npc.action->mode == 1) npc.action.reset();
    }
    return true;
  }
  if (!npc.clip_motion) return false;
  Vec3 p = npc.pos;
  float heading = npc.body.yaw;
  const bool ended = clip_advance(*npc.clip_motion, state.clip_map, dt, p, heading);
  npc.pos = p;
  // The position is held in both the NPC and its body, so both are written, and the velocity is
  // zeroed because the clip did the moving.
  npc.body.position = p;
  npc.body.ground_height = p.y;
  npc.body.yaw = heading;
  npc.body.velocity = {};
  reset_body_motion(npc.body);
  if (ended) npc.clip_motion.reset();
  npc.clip_ended = ended;
  // Facing runs opposite to yaw: a yaw of 0 gives pi, and a yaw of pi gives 0.
  npc.facing = wrap_heading(pi - heading);
  return true;
}

// For a plain NPC: the line of fire, the path toward its goal and the decision.
void decide_plain(CombatState& state, std::size_t index, const TargetView& view, const FrameCollision& collision,
                  float dt, std::uint32_t& budget, NpcControls& controls) {
  ArmedNpc& npc = state.npcs[index];
  npc.friend_in_line = npc.weapon ? friend_in_line(state, index, view.aim_point) : false;
  npc.can_act = state.action_cooldown == 0;
  if (!npc.frozen) {
    // Advance heads for the last seen point, and Idle for the target of its order if it has one.
    // Without a goal the path is reset, so old points are not followed later.
    std::optional<Vec3> goal;
    if (std::holds_alternative<npc_state::Advance>(npc.state)) {
      goal = npc.last_seen;
    } else if (std::holds_alternative<npc_state::Idle>(npc.state)) {
      if (std::holds_alternative<npc_order::Approach>(npc.order)) goal = state.player.position;
      if (const auto* go = std::get_if<npc_order::GoTo>(&npc.order)) goal = go->point;
    }
    if (goal)
      update_path(npc.path, collision, npc.pos, *goal, dt, budget);
    else
      npc.path = NpcPath{};
  }
  // Comes last, once the line of fire, the right to act and the path are set for this step.
  npc_decide(controls, npc, view, collision, state.rng, dt);
}

// The clocks and the fall of an NPC that is not alive.
void age_down(ArmedNpc& npc, float dt) {
  npc.since_death += dt;
  // An NPC down at zero health gathers down time; one in the Dead state with health left runs the
  // health clocks and may regenerate.
  if (npc.vitals.health <= 0)
    npc.vitals.down_time += dt;
  else if (std::holds_alternative<npc_state::Dead>(npc.state))
    health_clocks(npc.vitals, dt);
  if (npc.fall.falling) {
    // The fall uses the speed from before this step's gain: at speed 4 and dt 0.1 it drops 0.4,
    // then the speed becomes 4.8. The ground stops it.
    const float y = core::fmax(npc.pos.y - dt * npc.fall.speed, npc.fall.ground);
    npc.pos.y = y;
    npc.body.position.y = y;
    npc.fall.speed += 8 * dt;
  }
}

void land_blows(CombatState& state, const std::vector<Blow>& blows) {
  const Vec3 point = player_target_view(state).aim_point;
  for (const Blow& b : blows) {
    // Kept when the attacker is not found or its distance is zero or not finite.
    Vec3 d{0, 0, -1};
    for (const ArmedNpc& npc : state.npcs) {
      if (npc.id != b.npc) continue;
      // Measured from 1.3 above the attacker's feet to the player's aim point.
      const Vec3 r{point.x - npc.pos.x, point.y - (npc.pos.y + 1.3f), point.z - npc.pos.z};
      const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
      if (length > 0 && std::isfinite(length)) d = {r.x / length, r.y / length, r.z / length};
      break;
    }
    state.events.push_back({combat_event::player_blow, PlayerBlowEvent{b.weapon, b.npc, 0, b.damage}});
    damage_npc(state, 0, b.npc, 1, b.damage, point, d);
  }
}

void drop_weapons(CombatState& state, const std::vector<Drop>& drops) {
  for (const Drop& d : drops) {
    const std::uint32_t pickup = add_pickup(state, 0, d.weapon, d.ammo, d.point);
    // Sent even if no pickup could be added, since the NPC has lost the weapon either way; an id
    // of 0 from add_pickup means there was no room.
    state.events.push_back({combat_event::weapon_let_go, NpcWeaponEvent{d.npc, d.weapon}});
    if (pickup != 0)
      state.events.push_back({combat_event::pickup_appeared, PickupAppearedEvent{d.npc, pickup, d.weapon}});
  }
}

void age_pickups(CombatState& state, float dt) {
  for (Pickup& p : state.pickups) {
    p.age += dt;
    p.timer = core::fmax(p.timer - dt, 0.0f);
  }
  const float lifetime = state.combat_tuning.pickup_lifetime;
  // Pinned pickups stay whatever their age.
  std::erase_if(state.pickups, [lifetime](const Pickup& p) { return !p.pinned && p.age >= lifetime; });
}

}  // namespace

void combat_step(CombatState& state, const FrameCollision& collision, float raw_dt, BodyStep body_step) {
  // Commands from the step before are dropped here, before the deciders run.
  state.script_commands.clear();
  const float dt = combat_dt(raw_dt);
  // Taken once, so the plain and scripted NPCs decide against the same view of the player.
  const TargetView view = player_target_view(state);
  state.action_cooldown = core::fmax(state.action_cooldown - dt, 0.0f);
  const ScriptContext context = script_context(state);
  const std::optional<std::uint32_t> turn = perception_turn(state, dt);
  // Runs before the loop, so weapons dropped in this step are not aged until the next.
  age_pickups(state, dt);

  StepLists lists;
  ScriptedLists script_lists;
  // NPCs earlier in the list draw on it first; when it is spent, the others keep the path they
  // have.
  std::uint32_t budget = path_plan_budget;
  for (std::size_t i = 0; i < state.npcs.size(); ++i) {
    ArmedNpc& npc = state.npcs[i];
    // Ticks before the checks below, so dead and frozen NPCs keep this clock running.
    if (npc.state_clock) *npc.state_clock += dt;
    if (!npc_alive(npc)) {
      age_down(npc, dt);
      continue;
    }
    if (npc.frozen) {
      // For a frozen NPC just recoil and the hit mark go on; at 6 per second a recoil of 1 fades
      // in a sixth of a second.
      npc.recoil = core::fmax(npc.recoil - 6 * dt, 0.0f);
      if (npc.hit_mark.part != 255) npc.hit_mark.clock += dt;
      continue;
    }
    age(state, npc, dt);
    if (carried_or_clip(state, npc, dt)) continue;

    NpcControls controls;
    if (npc.ally_slot == 0) {
      const std::optional<TargetView> target = ally_target(state, i, collision);
      // Allies also hold the player as a friend in the line, and that test applies even without a
      // weapon.
      npc.friend_in_line = target && ((npc.weapon && friend_in_line(state, i, target->aim_point)) ||
                                      player_in_line(state, i, target->aim_point));
      ally_decide(state, i, target, collision, dt, controls);
    } else if (npc.script) {
      // At most one NPC id matches the turn, and an empty turn matches none.
      const ScriptedTarget target = scripted_target(state, i, view, turn == npc.id, collision);
      npc.friend_in_line = npc.weapon && friend_in_line(state, i, target.view.aim_point);
      scripted_decide(state, i, target, context, collision, dt, script_lists, controls);
    } else {
      decide_plain(state, i, view, collision, dt, budget, controls);
    }
    // Goes before move and fire_and_capsules because it zeroes the movement and fire controls they
    // read.
    melee(state, npc, controls, dt, lists);
    move(state, i, controls, collision, dt, body_step, lists);
    fire_and_capsules(state, npc, controls, lists);
  }

  // Shots come before blows and new pickups last of these, so both kinds of hit are dealt before a
  // dropped weapon enters the world.
  for (const Shot& s : lists.shots) npc_fire(state, s.shooter, s.weapon, s.muzzle, s.direction, collision);
  land_blows(state, lists.blows);
  shout_barks(state, dt);
  drop_weapons(state, lists.drops);
  finish_scripted(state, script_lists);
}

}  // namespace brenvik::game
