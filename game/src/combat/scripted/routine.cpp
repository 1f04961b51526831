/*
 * Decides what an NPC does on its route while no alert is running, by trying holds, waits,
 * actions, junctions and finally the patrol in that order. The first one that applies writes the
 * controls and returns, so a hold suspends everything below it. The branches share route.t, the
 * NPC's place on the route as a fraction, and pin it to the step they stop at so that the patrol
 * later resumes from there. Reaches come from the previous step's gait, because the caller has
 * already cleared the current one.
 */
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/holds.hpp"
#include "brenvik/game/combat/scripted/route_check.hpp"
#include "brenvik/game/combat/scripted/movement.hpp"
#include "brenvik/game/combat/scripted/scripted_step.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

// The reach of the routine's steps by gait.
float rest_reach(std::uint8_t gait) {
  constexpr float reach[4] = {1.0f, 0.5f, 1.1f, 1.7f};
  return reach[gait < 3 ? gait : 3];
}

void steer_to(ArmedNpc& npc, const Vec3& p, NpcControls& out) {
  const Vec3 d{p.x - npc.pos.x, 0, p.z - npc.pos.z};
  // Within 0.3 m the controls stay untouched, which stops the NPC from jittering around the point.
  // The gait is left to the caller.
  if (!(std::hypot(d.x, d.z) >= 0.3f)) return;
  out.yaw = std::atan2(d.x, -d.z);
  std::tie(out.move_x, out.move_z) = steer_local(d, out.yaw, walk_factor(npc.body));
  out.run = 0;
}

// Turns to the facing of the first Face step for the attitude within reach, if any.
void face_step(ArmedNpc& npc, const Route& route, std::uint8_t a, float reach, float dt) {
  for (const RouteStep& s : route.steps)
    if (const auto* f = std::get_if<script_step::Face>(&s.step))
      if (f->attitude == a && flat_distance(npc.pos, route_offset_point(route, s.at)) < reach) {
        turn_toward(npc, f->facing, dt);
        return;
      }
}

}  // namespace

void route_routine(ArmedNpc& npc, Route& route, std::uint32_t player_health_pct, std::uint8_t previous_gait,
                   const ScriptContext& context, core::XorShift64Star& rng, float dt, NpcControls& out) {
  const auto a = static_cast<std::uint8_t>(npc.att);
  if (a > 2) return;
  const RoutePatrol& patrol = route.patrol[a];
  // With no patrol enabled for this attitude the NPC stays where it is, and holds and waits are
  // not looked at either.
  if (!patrol.enabled) return;
  const float reach = rest_reach(previous_gait);
  auto within = [&](float at) { return flat_distance(npc.pos, route_offset_point(route, at)) < reach; };

  // 1. Hold at a hold-condition step that holds.
  for (std::size_t i = 0; i < route.steps.size(); ++i) {
    const RouteStep& s = route.steps[i];
    if (!is_hold_condition(s.step) || !within(s.at)) continue;
    if (!step_holds(npc, route, s.step, s.at, player_health_pct, context)) continue;
    route.t = s.at;
    npc.hold = i;
    steer_to(npc, route_offset_point(route, s.at), out);
    npc.gait = 0;
    // Facing a mate goes before a Face step. The first FaceMates step in reach that finds a mate
    // on the same route decides, and without one face_step takes over.
    for (const RouteStep& m : route.steps) {
      const auto* fm = std::get_if<script_step::FaceMates>(&m.step);
      if (!fm || !within(m.at)) continue;
      const ScriptMate* nearest = nullptr;
      float best = 0;
      for (const ScriptMate& mate : context.mates) {
        if (mate.id == npc.id || mate.route_id != route.id) continue;
        const float d = distance(mate.position, npc.pos);
        if (d < fm->radius && (!nearest || d < best)) {
          nearest = &mate;
          best = d;
        }
      }
      if (nearest) {
        turn_toward(npc, std::atan2(nearest->position.x - npc.pos.x, nearest->position.z - npc.pos.z), dt);
        return;
      }
    }
    face_step(npc, route, a, reach, dt);
    return;
  }
  npc.hold.reset();

  // 2. A wait in progress.
  if (route.waiting && *route.waiting < route.steps.size() && route.wait_clock > 0 &&
      within(route.steps[*route.waiting].at)) {
    const float at = route.steps[*route.waiting].at;
    route.wait_clock = core::fmax(route.wait_clock - dt, 0.0f);
    route.t = at;
    steer_to(npc, route_offset_point(route, at), out);
    npc.gait = 0;
    face_step(npc, route, a, reach, dt);
    return;
  }
  route.waiting.reset();
  route.wait_clock = 0;

  // 3. A new wait.
  for (std::size_t i = 0; i < route.steps.size(); ++i) {
    const RouteStep& s = route.steps[i];
    const auto* w = std::get_if<script_step::Wait>(&s.step);
    // last_wait keeps a finished wait from starting again on the spot. With waits at 0.2 and 0.8,
    // the one at 0.2 is skipped until the one at 0.8 has begun.
    if (!w || w->attitude != a || !(w->seconds > 0) || (route.last_wait && *route.last_wait == s.at) || !within(s.at))
      continue;
    route.waiting = i;
    route.wait_clock = w->seconds;
    route.last_wait = s.at;
    route.t = s.at;
    steer_to(npc, route_offset_point(route, s.at), out);
    npc.gait = 0;
    return;
  }

  // 4. Actions at rest.
  for (std::size_t i = 0; i < route.steps.size(); ++i) {
    const RouteStep& s = route.steps[i];
    const auto* act = std::get_if<script_step::Act>(&s.step);
    if (!act) continue;
    // Calm steps also fire in the Alert attitude, and Alert steps fire in Alerted. Steps marked
    // Alerted are started by the step update instead, while the alert clock runs.
    const bool applies = (act->when == Attitude::Calm && npc.att != Attitude::Alerted) ||
                         (act->when == Attitude::Alert && npc.att == Attitude::Alerted);
    if (!applies || !within(s.at) || !act_may_fire(route, i, act->repeat)) continue;
    route.step_clocks[i] = route.clock;
    route.t = s.at;
    ScriptAction action;
    action.code = static_cast<std::uint8_t>(act->action);
    // play_action has already had its turn in this step, so the action starts playing in the next
    // one.
    npc.action = action;
    const Vec3 p = route_offset_point(route, s.at);
    walk_toward(npc, p.x, p.z, out);
    return;
  }

  // 5. The entry point is forgotten 2 m away from it.
  if (route.entered_at && distance(npc.pos, *route.entered_at) >= 2.0f) route.entered_at.reset();

  // 6. Junctions at rest.
  for (const RouteJunction& link : route.junctions) {
    const float u = link.t;
    if (!(u >= patrol.lo && u <= patrol.hi)) continue;
    const Vec3 p = route_offset_point(route, u);
    // Skips the junction the NPC has just come through, which would otherwise send it straight
    // back.
    if (route.entered_at && distance(*route.entered_at, p) < 0.1f) continue;
    if (!(flat_distance(npc.pos, p) < gait_reach(previous_gait))) continue;
    if (link.usable != 1) continue;
    const Route* target = context_route(context, link.route_id);
    if (!target || (target->flags & 1) != 0 || !route_has_room(context, *target) || target->rest_entry[a] != 1)
      continue;
    // link points into route.junctions and take_junction receives route as mutable, so the
    // junction is copied first and stays valid for the direction choice below.
    const RouteJunction taken = link;
    const Route copy = *target;
    take_junction(npc, route, copy, taken, context);
    const float v = taken.target_t;
    const RoutePatrol& there = copy.patrol[a];
    // Heads inward from an end of the new route or of its patrol stretch, and picks a random
    // direction in between. With a stretch of 0.2 to 0.8, arriving at 0.9 gives -1 and arriving at
    // 0.5 draws from rng.
    if (v <= 0) route.dir = 1;
    else if (v >= 1) route.dir = -1;
    else if (there.enabled && v <= there.lo) route.dir = 1;
    else if (there.enabled && v >= there.hi) route.dir = -1;
    else route.dir = rng.uniform() < 0.5f ? 1.0f : -1.0f;
    return;
  }

  // 7. The patrol of the stretch.
  const float m = 1 / core::fmax(route.length, 0.01f);
  const float lo = patrol.lo, hi = patrol.hi;
  float target;
  std::uint8_t most = 1;
  bool wrap = false;
  if (hi - lo <= 0.5f * m) {
    target = lo;
  } else if (route.t < lo - 1.5f * m || route.t > hi + 1.5f * m) {
    target = core::fclamp(route.t, lo, hi);
    most = route.route_gait;
  } else if (lo <= 0.001f && hi >= 0.999f && route.looped) {
    target = -1;
    wrap = true;
  } else {
    float end = route.dir > 0 ? hi : lo;
    // Both the route position and the body must have reached the end, or the NPC would turn back
    // while still short of it. The target switches in the same step, so there is no idle step at
    // the turn.
    if (std::abs(route.t - end) <= 0.0001f &&
        flat_distance(npc.pos, route_offset_point(route, end)) < gait_reach(previous_gait)) {
      route.dir = -route.dir;
      end = route.dir > 0 ? hi : lo;
    }
    target = end;
  }
  move_along(npc, route, target, most, wrap, false, out);
}

}  // namespace brenvik::game
