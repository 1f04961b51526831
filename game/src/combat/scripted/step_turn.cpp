/*
 * Runs the per-frame work around scripted NPCs: it gathers a shared context, settles whom an NPC
 * watches, lets the step logic decide, and applies the results. The context from script_context
 * and the target from scripted_target both feed scripted_decide, which collects noises and
 * commands in the lists. finish_scripted applies those lists after the NPCs have decided, since it
 * can remove NPCs and so shift the indices the other functions take. stuck_glide needs the
 * position from before the body moved and the controls that moved it.
 */
#include "brenvik/game/combat/scripted/step_turn.hpp"

#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/holds.hpp"
#include "brenvik/game/combat/scripted/route_check.hpp"
#include "brenvik/game/combat/scripted/scripted_step.hpp"
#include "brenvik/game/combat/state/cover.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/state/fire.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

// Halfway between the capsule's two end points: ends at heights 1.6 and 1.8 give 1.7. Applied to
// an NPC's first capsule, it yields the point that sight tests aim at.
Vec3 midpoint(const Capsule& c) { return {(c.a.x + c.b.x) * 0.5f, (c.a.y + c.b.y) * 0.5f, (c.a.z + c.b.z) * 0.5f}; }

// A scripted NPC whose route can be walked, alive.
bool live_scripted(const ArmedNpc& npc) { return npc.script && route_walkable(*npc.script) && npc_alive(npc); }

// An NPC that a scripted NPC may keep as its target.
bool may_be_target(const ArmedNpc& n) {
  // An NPC without a script qualifies only with ally slot 0. Frozen, dead, held or arrested NPCs
  // do not, so one that enters such a state is also lost as an existing target.
  return npc_alive(n) && !n.frozen && (n.script || n.ally_slot == 0) &&
         !std::holds_alternative<npc_state::Hostage>(n.state) && !std::holds_alternative<npc_state::Arrested>(n.state);
}

// Returns null when the id is gone or its NPC no longer qualifies. The index self keeps an NPC
// from finding itself. The pointer goes into state.npcs and is good only until that vector
// changes.
const ArmedNpc* target_npc(const CombatState& state, std::uint32_t id, std::size_t self) {
  for (std::size_t i = 0; i < state.npcs.size(); ++i)
    if (i != self && state.npcs[i].id == id && may_be_target(state.npcs[i])) return &state.npcs[i];
  return nullptr;
}

// The relation to the player: 2 or more hostile.
int player_relation(const CombatState& state, const ArmedNpc& npc, bool aimed_at) {
  // Aiming adds 3, so even an allied -1 becomes 2 and counts as hostile.
  int r = relation(state, npc.faction, state.player_faction) + (aimed_at ? 3 : 0);
  // Only the conditional relation depends on provocation. A conditional 1 that is aimed at is
  // already 4 and skips this.
  if (r == 1) {
    const bool provoked = shows_weapon(state.player) || state.relation_flags[0] || state.focus_npc ||
                          (npc.faction != 0 && npc.att == Attitude::Alerted) || npc.hostile;
    // Faction 1 stays at 1, not hostile, even when provoked, until relation flag 1 is set. The
    // other factions go to 2 at once.
    if (provoked) r = npc.faction == 1 && !state.relation_flags[1] ? 1 : 2;
  }
  return r;
}

ScriptSense player_sense(const CombatState& state, const ArmedNpc& npc, bool hostile, bool aimed_at, bool has_turn) {
  const PlayerView& p = state.player;
  ScriptSense s;
  s.player_health_pct = health_percent(p.vitals);
  s.player_faction = state.player_faction;
  s.hostile = hostile;
  s.aimed_at = aimed_at;
  s.narrow_notice = p.flags[1] != 0;
  s.alarm = p.flags[7] != 0;
  s.loud = state.player_loudness > 0.2f;
  s.look_turn_now = has_turn;
  s.weapon_threat = shows_weapon(p);
  // An empty weapon is still a threat but does not count as shown.
  s.weapon_shown = s.weapon_threat && p.weapon && p.weapon->rounds != 0;
  const ArmedNpc* focus = nullptr;
  // The NPC itself is left out, so being the focus does not make it react to itself. A focus id
  // that matches nobody leaves the pointer null.
  if (state.focus_npc)
    for (const ArmedNpc& o : state.npcs)
      if (o.id == *state.focus_npc && &o != &npc) focus = &o;
  s.focus_other = focus != nullptr;
  // The focus must be of the same faction. Faction 1 accepts any rank; others need at least equal
  // seniority, and one more if this NPC is hostile: a hostile NPC of seniority 3 needs a focus of
  // 4.
  s.focus_superior = focus && focus->faction == npc.faction &&
                     (npc.faction == 1 || focus->seniority >= npc.seniority + (npc.hostile ? 1 : 0));
  s.player_faction_one = state.player_faction == 1;
  return s;
}

// The target choice of the NPC holding the perception turn.
void choose_target(CombatState& state, std::size_t index, const TargetView& player_view, const ScriptSense& sense,
                   const FrameCollision& collision) {
  ArmedNpc& npc = state.npcs[index];
  const Vec3 eye = npc_eye(npc);
  // Stays empty when there is no target or the kept NPC no longer qualifies. The distance limit
  // then falls away and any visible candidate may compete.
  std::optional<Vec3> current;
  if (npc.target) {
    if (npc.target_kind == 1) {
      if (const ArmedNpc* t = target_npc(state, npc.target_id, index)) current = midpoint(t->capsules.capsules[0]);
    } else {
      current = player_view.sight_point;
    }
  }
  const float current_d = current ? distance(*current, eye) : 0;
  struct Candidate {
    std::uint32_t kind, id;
    Vec3 point;
  };
  std::vector<Candidate> candidates;
  const PlayerView& p = state.player;
  const float player_d = distance(player_view.sight_point, eye);
  // The player must be alive, nearer than the current target and in view. Beyond 3 units, either
  // noise or an alert time above 19.8 is also needed.
  if (p.vitals.health > 0 && (!current || player_d < current_d) &&
      view_test(npc, npc.body.yaw, eye, player_view.sight_point, sense.narrow_notice) &&
      (sense.loud || npc.alert_time > 19.8f || player_d <= 3.0f)) {
    bool takes = false;
    if (npc.weapon) {
      takes = sense.hostile;
    } else {
      // Being aimed at overrides all these restraints. Otherwise an unarmed NPC ignores a player
      // of its own faction, a faction 1 player if it is of faction 0, and a player 50 or more
      // units away.
      const bool held_back = !sense.aimed_at && (state.player_faction == npc.faction ||
                                                 (state.player_faction == 1 && npc.faction == 0) ||
                                                 distance(p.position, npc.pos) >= 50.0f);
      takes = (sense.weapon_threat || sense.focus_other) && !held_back;
    }
    if (takes) candidates.push_back({0, 0, player_view.sight_point});
  }
  for (std::size_t j = 0; j < state.npcs.size(); ++j) {
    const ArmedNpc& o = state.npcs[j];
    if (j == index || !may_be_target(o)) continue;
    if (npc.target && npc.target_kind == 1 && o.id == npc.target_id) continue;
    const Vec3 sight = midpoint(o.capsules.capsules[0]);
    const float d = distance(sight, eye);
    // A candidate at the same distance does not replace the current target, which prevents
    // switching between equals.
    if (current && !(d < current_d)) continue;
    if (!view_test(npc, npc.body.yaw, eye, sight, sense.narrow_notice)) continue;
    const NpcSnapshot snap = npc_snapshot(state, npc, o, true);
    bool takes;
    if (npc.weapon) {
      takes = snap.sense.hostile;
    } else {
      // An unarmed NPC takes someone already engaged: either that NPC targets it, or it is of
      // another faction and within 50 units. Faction 0 disregards faction 1 in the second case.
      takes = npc_engaged(o) && (npc_targets(o, npc) || (o.faction != npc.faction && !(npc.faction == 0 && o.faction == 1) &&
                                                         distance(o.pos, npc.pos) < 50.0f));
    }
    if (takes) candidates.push_back({1, o.id, sight});
  }
  if (candidates.empty()) return;
  // The player is already the target, so nothing would change. Leaving here also spares a random
  // draw.
  if (candidates.size() == 1 && candidates[0].kind == 0 && npc.target_kind == 0) return;
  // The pick is random among all candidates, not the nearest. The list cannot be empty here, so
  // the modulo is valid.
  const Candidate& pick = candidates[state.rng.next() % candidates.size()];
  // The line test runs once, on the pick alone. If it is blocked the old target stays and no other
  // candidate is tried this turn.
  if (!line_clear(collision, eye, pick.point)) return;
  npc.target_kind = pick.kind;
  npc.target_id = pick.id;
}

}  // namespace

ScriptContext script_context(CombatState& state) {
  // Ranking comes before the routes are handed to the context, so the steps work with ranks for
  // the player's present position.
  rank_routes(state.routes, state.player.position);
  ScriptContext c;
  c.routes = state.routes;
  // This is a pointer into the state, so the context must not outlive it, and flags raised later
  // in the frame are visible through it.
  c.raised_flags = &state.raised_flags;
  c.player = state.player.position;
  for (const ArmedNpc& n : state.npcs) {
    if (npc_alive(n))
      c.others.push_back({n.id, n.pos});
    else
      c.corpses.push_back(n.pos);
    // Occupancy, taken covers and mates count living NPCs on walkable routes only, so a dead NPC
    // frees its cover and its place.
    if (!live_scripted(n)) continue;
    const Route& r = *n.script;
    if (n.goal)
      if (const auto* cover = std::get_if<route_node::Cover>(&n.goal->node))
        c.taken_covers.push_back({n.id, r.id, cover->step});
    // One entry per route id: three NPCs on route 7 give a single entry with count 3.
    bool counted = false;
    for (RouteOccupancy& o : c.occupancy)
      if (o.route_id == r.id) {
        ++o.count;
        counted = true;
      }
    if (!counted) c.occupancy.push_back({r.id, 1});
    c.mates.push_back({route_progress(r), n.id, r.dir, r.id, r.offset, r.group, n.pos, n.squad, n.squad_rank,
                       n.gait != 0});
  }
  return c;
}

ScriptedTarget scripted_target(CombatState& state, std::size_t index, const TargetView& player_view, bool has_turn,
                               const FrameCollision& collision) {
  ArmedNpc& npc = state.npcs[index];
  // A route that cannot be walked counts as none: the NPC stands and nothing of it changes.
  if (!npc.script || !route_walkable(*npc.script)) return {player_view, ScriptSense{}, false};
  const bool aimed_at = player_aims_at(state, npc);
  const bool hostile = player_relation(state, npc, aimed_at) >= 2;
  npc.side = hostile ? 1 : 2;
  ScriptedTarget out{player_view, player_sense(state, npc, hostile, aimed_at, has_turn), false};
  // Choosing comes before the kind is read, so a new pick already shapes the view returned by this
  // call.
  if (has_turn) choose_target(state, index, player_view, out.sense, collision);
  if (npc.target_kind == 1) {
    if (const ArmedNpc* t = target_npc(state, npc.target_id, index)) {
      const NpcSnapshot snap = npc_snapshot(state, npc, *t, has_turn);
      out.view = snap.view;
      out.sense = snap.sense;
      out.other_npc = true;
    } else {
      // The target was lost. The result still holds the player's view and sense set above, so the
      // NPC falls back to the player.
      npc.target_kind = 0;
      npc.target = false;
    }
  }
  return out;
}

void scripted_decide(CombatState& state, std::size_t index, const ScriptedTarget& target, const ScriptContext& context,
                     const FrameCollision& collision, float dt, ScriptedLists& lists, NpcControls& out) {
  ArmedNpc& npc = state.npcs[index];
  npc.can_act = state.action_cooldown == 0;
  std::vector<IssuedCommand> issued;
  scripted_npc_step(out, npc, target.view, target.sense, context, collision, state.rng, dt, issued);
  if (npc.reported) lists.noises.push_back({npc.id, npc.pos});
  // Bark code 8 is dropped when the target is another NPC; the other codes become events.
  for (std::uint8_t code : npc.barks)
    if (!(code == 8 && target.other_npc)) state.events.push_back({combat_event::bark, BarkEvent{npc.id, code}});
  // Without the clear, the same barks would be sent again on the next call.
  npc.barks.clear();
  for (const IssuedCommand& c : issued) lists.commands.push_back({npc.id, c.kind, c.value});
}

bool stuck_glide(ArmedNpc& npc, const Vec3& before, const NpcControls& controls, float dt) {
  if (!npc.script || !route_walkable(*npc.script)) return false;
  const Route& route = *npc.script;
  const float l = route.length;
  // Standing still on purpose must not count as being stuck, so the clock restarts without
  // movement input, and also for a zero time step or an empty route.
  if (!(dt > 0) || (controls.move_x == 0 && controls.move_z == 0) || !(l > 0)) {
    npc.stuck_clock = 0;
    return false;
  }
  float expected = route_speed(health_percent(npc.vitals), npc.gait == 0 ? 1 : npc.gait);
  if (npc.body.speed_limit) expected = core::fmin(expected, *npc.body.speed_limit);
  // The threshold is a quarter of the expected distance: speed 2 over 0.1 seconds gives 0.05.
  expected *= 0.25f * dt;
  const float moved = std::hypot(npc.pos.x - before.x, npc.pos.z - before.z);
  // The slow steps must follow one another; a single step at or above the threshold restarts the
  // count towards 0.4 seconds.
  if (moved < expected) npc.stuck_clock += dt;
  else npc.stuck_clock = 0;
  if (!(npc.stuck_clock >= 0.4f)) return false;
  // Turns 3 units of route length into a parameter range: a length of 60 searches 0.05 to either
  // side of route.t. The floor of 0.01 bounds the division.
  const float w = 3 / core::fmax(l, 0.01f);
  const float tq = route_nearest_t(route, before.x, before.z, route.t - w, route.t + w).first;
  const Vec3 p = route_offset_point(route, tq);
  // Gliding needs a body still within 0.6 of the route and a gap of at least 0.05 units along it
  // between the body and route.t.
  if (!(std::hypot(p.x - before.x, p.z - before.z) < 0.6f) || !(l * std::abs(route.t - tq) >= 0.05f)) return false;
  // The blocked step is undone in both copies of the position before follow_route applies the same
  // controls again from there.
  npc.pos = before;
  npc.body.position = before;
  npc.glide = route.t;
  static const core::log::Logger log(scripted_log_target);
  log.debug("DBGNPC ActorId({}) path 0x{:x} glide starts at ({:.2f}, {:.2f}, {:.2f}) t {:.3f} -> {:.3f}", npc.id, route.id,
            before.x, before.y, before.z, tq, route.t);
  follow_route(npc, controls.move_x, controls.move_z, dt);
  return true;
}

void shout_barks(CombatState& state, float dt) {
  const float before = state.shout_clock;
  state.shout_clock = before - dt;
  // Fires once, on the step that crosses 8: from 8.01 with a step of 0.02 to 7.99. It cannot fire
  // again until the clock is set above 8.
  if (!(before > 8.0f && state.shout_clock <= 8.0f)) return;
  for (const ArmedNpc& n : state.npcs)
    if (live_scripted(n)) state.events.push_back({combat_event::bark, BarkEvent{n.id, 4}});
}

void finish_scripted(CombatState& state, const ScriptedLists& lists) {
  // Noises go first, so an NPC removed by a command below is still there to hear them.
  for (const PlacedNpc& n : lists.noises) hear_noise(state.npcs, n.position, 0.36f, n.id);
  for (const ScriptCommand& c : lists.commands) {
    if (c.kind == 1) {
      // Removal waits until here because erasing shifts the later NPCs down, which would upset
      // indices held during the decisions.
      std::erase_if(state.npcs, [&](const ArmedNpc& n) { return n.id == c.npc; });
      if (state.focus_npc == c.npc) state.focus_npc.reset();
    }
    // Every command is also passed on through the state, including the removals just carried out.
    state.script_commands.push_back(c);
  }
}

}  // namespace brenvik::game
