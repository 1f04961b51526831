/*
 * Drives an NPC along its route in combat, turning its goal into stick, yaw and fire controls and
 * an NPC state. advance_on_route first tries a junction hand-over, then renews the goal, measures
 * how far it is and derives a gait, and ends in one branch: walking and firing, acting at a cover,
 * standing to aim, or moving on. move_along shifts route.t ahead of the NPC and steers to that
 * point. The route is the NPC's own working copy, which take_junction replaces as a whole.
 */
#include "brenvik/game/combat/scripted/movement.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/goal.hpp"
#include "brenvik/game/combat/scripted/scripted_step.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

// Steers the stick toward p at `factor` of full speed.
void steer_to(const ArmedNpc& npc, const Vec3& p, float factor, NpcControls& out) {
  const Vec3 d{p.x - npc.pos.x, 0, p.z - npc.pos.z};
  // Yaw 0 looks along -z. It has to be set before the next line, which expresses the stick
  // relative to it.
  out.yaw = std::atan2(d.x, -d.z);
  std::tie(out.move_x, out.move_z) = steer_local(d, out.yaw, factor);
}

// The lateral lanes a route change picks from: 0, 0.5, -0.5, 1.0, -1.0, .. 3.5, -3.5, 4.0.
float lane_value(int i) {
  // Odd indexes give the positive side: 3 gives 1.0, 4 gives -1.0 and 15 gives 4.0.
  const float v = static_cast<float>(i / 2 + i % 2) * 0.5f;
  return i % 2 == 0 ? -v : v;
}

bool is_attack(const ArmedNpc& npc) { return npc.alert_time > 30.0f * npc.alert_gain; }

NpcState pressing_state(const ArmedNpc& npc) {
  if (is_attack(npc)) return npc_state::Attack{};
  return npc_state::Advance{npc.alert_time};
}

}  // namespace

float walk_factor(const CharacterState& body) {
  const float w = body.stick_deadzone;
  // The threshold applies to the part of the stick beyond the deadzone: a deadzone of 0.2 and a
  // threshold of 0.5 give 0.6.
  return core::fclamp(w + (1 - w) * body.run_threshold, 0.0f, 1.0f);
}

float gait_reach(std::uint8_t gait) {
  constexpr float reach[4] = {1.0f, 0.5f, 0.6f, 0.9f};
  return reach[gait < 3 ? gait : 3];
}

void walk_toward(ArmedNpc& npc, float x, float z, NpcControls& out) {
  // Closer than 0.3 the controls are left as they were, so the NPC does not jitter around the
  // point.
  if (std::hypot(x - npc.pos.x, z - npc.pos.z) >= 0.3f) {
    steer_to(npc, {x, npc.pos.y, z}, walk_factor(npc.body), out);
    out.run = 0;
  }
  npc.gait = 0;
}

void move_along(ArmedNpc& npc, Route& route, float target, std::uint8_t most, bool wrap, bool steer,
                NpcControls& out) {
  // The route asks for at least a walk and the caller's limit has the last word, so a limit of 0
  // means no steering, although route.t may still advance.
  std::uint8_t g = std::min<std::uint8_t>(std::max<std::uint8_t>(route.route_gait, 1), most);
  if (route.stairs_state != 0) g = std::min<std::uint8_t>(g, 2);
  if (steer)
    route_push_toward(route, npc.pos, target, gait_reach(g));
  else
    route_lead(route, npc.pos, target, wrap);
  const Vec3 p = route_offset_point(route, route.t);
  const float d = flat_distance(p, npc.pos);
  // At the end of the way the controls and npc.gait are left untouched.
  if (!wrap && std::abs(route.t - target) <= 0.0001f && d < 0.5f) return;
  if (g == 0 || d < 0.3f) return;
  const float factor = g == 1 ? walk_factor(npc.body) : 1.0f;
  steer_to(npc, p, factor, out);
  out.run = g >= 3 ? 1 : 0;
  npc.gait = std::min<std::uint8_t>(g, 3);
}

void take_junction(ArmedNpc& npc, Route& route, const Route& target, const RouteJunction& link,
                   const ScriptContext& context) {
  // Saved first, because the assignment below overwrites the whole route, direction included.
  const float dir = route.dir;
  route = target;
  route.dir = dir;
  route.t = link.target_t;
  route.entered_at = route_offset_point(route, link.target_t);
  route.offset = 0;
  for (int i = 0; i < 16; ++i) {
    // The lane nearest the centre that no mate on the target route uses is taken; if all 16 are in
    // use the offset stays 0.
    const float v = lane_value(i);
    bool used = false;
    for (const ScriptMate& m : context.mates)
      if (m.id != npc.id && m.route_id == target.id && std::abs(m.lane_offset - v) < 0.001f) used = true;
    if (!used) {
      route.offset = v;
      break;
    }
  }
  // Goal, hold and wait refer to places on the old route and would point at the wrong steps on the
  // new one.
  npc.goal.reset();
  npc.arrived = false;
  npc.hold.reset();
  npc.stop_wait.reset();
}

// Meant to run once per time step. previous_gait sizes the reach at a junction because the gait
// for this step is worked out only later.
void advance_on_route(ArmedNpc& npc, Route& route, const TargetView& view, const ScriptSense& sense, bool sees,
                      bool ready, const Vec3& eye, std::uint8_t previous_gait, const ScriptContext& context,
                      core::XorShift64Star& rng, float dt, NpcControls& out) {
  const Vec3 threat = npc.heard_at ? *npc.heard_at : view.position;

  // 1. The hand-over at a junction goal.
  if (npc.goal)
    if (const auto* j = std::get_if<route_node::Junction>(&npc.goal->node))
      if (j->junction < route.junctions.size() &&
          flat_distance(npc.pos, route_offset_point(route, npc.goal->t)) < gait_reach(previous_gait)) {
        // Copied, since take_junction overwrites the route whose junction list holds it.
        const RouteJunction link = route.junctions[j->junction];
        // The junction is tested again on arrival, as the route may have closed or filled up since
        // the goal was chosen; in that case the NPC stays on its present route.
        const Route* target = link.usable == 1 ? context_route(context, link.route_id) : nullptr;
        if (target && (target->flags & 1) == 0 && route_count(context, target->id) < target->capacity)
          take_junction(npc, route, *target, link, context);
      }

  // 2. A new goal while no cover holds the NPC.
  if (npc.cover_clock <= 0) choose_goal(npc, route, threat, sense.player_health_pct, context, rng);

  // 3. The goal's point and how far along the route it lies.
  const route_node::Cover* cover_goal = npc.goal ? std::get_if<route_node::Cover>(&npc.goal->node) : nullptr;
  // A stale step index, or a step that is not a cover, turns the goal into a plain parameter.
  if (cover_goal && cover_goal->step >= route.steps.size()) cover_goal = nullptr;
  const script_step::Cover* cover =
      cover_goal ? std::get_if<script_step::Cover>(&route.steps[cover_goal->step].step) : nullptr;
  if (!cover) cover_goal = nullptr;
  const float q = cover_goal ? route.steps[cover_goal->step].at : npc.goal ? npc.goal->t : route.t;
  // A wait belongs to one cover and ends when the goal moves to another.
  if (npc.stop_wait && (!cover_goal || npc.stop_wait->step != cover_goal->step)) npc.stop_wait.reset();
  const Vec3 g_point = route_offset_point(route, q);
  const float l = core::fmax(route.length, 0.01f);
  const float tn = route_nearest_t(route, npc.pos.x, npc.pos.z, route.t - 3 / l, route.t + 3 / l).first;
  float e = std::abs(tn - q);
  // On a loop the shorter way round counts: 0.9 becomes 0.1.
  if (route.looped) e = core::fmin(e, 1 - e);
  const float e_metres = e * route.length;

  // 4. Arrival and gait.
  const float to_goal = flat_distance(npc.pos, g_point);
  std::uint8_t gait = 0;
  // Arrival needs 0.5 units but is lost only beyond 1.0, so small shifts at the goal do not set
  // the NPC moving again.
  if (!npc.goal) npc.arrived = false;
  else npc.arrived = to_goal < (npc.arrived ? 1.0f : 0.5f);
  if (npc.arrived) {
    route.t = q;
  } else {
    const bool junction = npc.goal && std::holds_alternative<route_node::Junction>(npc.goal->node);
    // Beyond 4 along the route it runs, above 2 it uses gait 2, and nearer it walks until within
    // 0.5 of the point. A junction is approached at gait 3 from any distance.
    if (junction || e_metres > 4) gait = 3;
    else if (e_metres > 2) gait = 2;
    else gait = to_goal >= 0.5f ? 1 : 0;
  }
  // An armed NPC within 3 units of the threat stands still rather than follow a goal that brings
  // it no farther away.
  if (npc.weapon && flat_distance(npc.pos, threat) < 3.0f && distance(npc.pos, threat) >= distance(g_point, threat))
    gait = 0;

  // The cover's facing direction (toward the threat when it has none).
  float fx = 0, fz = 1;
  if (cover) {
    if (cover->facing) {
      fx = std::sin(*cover->facing);
      fz = std::cos(*cover->facing);
    } else {
      const float dx = threat.x - g_point.x, dz = threat.z - g_point.z, len = std::hypot(dx, dz);
      if (len > 0 && std::isfinite(len)) {
        fx = dx / len;
        fz = dz / len;
      }
    }
  }
  const CoverSpot spot{g_point, g_point, {-fx, 0, -fz}};

  // 5. Firing on the move.
  if (sees && ready && route.stairs_state == 0 && npc.fires_moving && gait > 0 && npc.cover_clock <= 0 &&
      npc.hit_clock <= 0) {
    // The limit of 1 keeps the NPC at a walk while it fires.
    move_along(npc, route, q, 1, false, true, out);
    // Aiming may turn the yaw, and the stick is relative to it. The direction is therefore kept in
    // world terms and converted back afterwards, so the NPC still walks along the route while it
    // looks at the target.
    const float old_yaw = out.yaw;
    // The stick in the world: forward is (sin yaw, -cos yaw), right is (cos yaw, sin yaw).
    const float wx = out.move_z * std::sin(old_yaw) + out.move_x * std::cos(old_yaw);
    const float wz = -out.move_z * std::cos(old_yaw) + out.move_x * std::sin(old_yaw);
    aim_and_fire(npc, view, true, eye, rng, dt, out);
    const float len = std::hypot(wx, wz);
    std::tie(out.move_x, out.move_z) = steer_local({wx, 0, wz}, out.yaw, core::fmin(len, 1.0f));
    if (cover) npc.state = npc_state::MoveToCover{spot, 5.0f};
    else npc.state = pressing_state(npc);
    return;
  }

  // While hiding or reacting to a hit, an NPC with a cover goal does not move on, even if the gait
  // asks for it.
  const bool moving_on = gait > 0 && !(cover && (npc.cover_clock > 0 || npc.hit_clock > 0));
  if (cover && !moving_on && distance(npc.pos, g_point) <= 1.0f) {
    // 6. At the cover.
    const std::size_t index = cover_goal->step;
    // A running wait is counted down. Otherwise the first Wait step with attitude 0 at the cover's
    // parameter starts a new one, which should_stop reads when the next goal is chosen.
    if (npc.stop_wait && npc.stop_wait->step == index) {
      npc.stop_wait->seconds = core::fmax(npc.stop_wait->seconds - dt, 0.0f);
    } else {
      npc.stop_wait.reset();
      for (const RouteStep& s : route.steps)
        if (const auto* w = std::get_if<script_step::Wait>(&s.step))
          if (w->attitude == 0 && std::abs(s.at - q) < 0.000001f) {
            npc.stop_wait = StopWait{index, w->seconds};
            break;
          }
    }
    // While this clock runs the NPC stays hidden without aiming, tops up a magazine that is not
    // full, and keeps its goal, since no new one is chosen until the clock is down.
    if (npc.cover_clock > 0) {
      npc.cover_clock -= dt;
      set_crouch(npc, cover->crouch);
      if (npc.weapon && npc.weapon->rounds < weapon_def(npc.weapon->weapon).magazine) out.reload = 1;
      // A crouching cover with a facing is turned to that facing; at others the NPC turns the
      // opposite way.
      if (cover->facing && cover->crouch) turn_toward(npc, *cover->facing, dt);
      else turn_toward(npc, std::atan2(-fx, -fz), dt);
      npc.state = npc_state::InCover{spot, false, npc.cover_clock};
      return;
    }
    const bool fresh_hit = npc.hit_mark.part != 255 && npc.hit_mark.clock < 0.6f;
    const bool empty = npc.weapon && npc.weapon->rounds == 0;
    // Hiding needs a visible target or a high alert, plus one reason: a hit within the last 0.6
    // seconds, an empty magazine, a pause in firing, or being aimed at, the last two only where
    // the cover asks for it.
    if ((sees || is_attack(npc)) &&
        (fresh_hit || empty || (cover->hide_in_pause && npc.pause > 0) || (cover->hide_when_aimed && sense.aimed_at))) {
      // A draw of 0.5 gives 3 seconds in hiding; the varying length keeps NPCs from reappearing
      // together.
      npc.cover_clock = 2 + 2 * rng.uniform();
      npc.state = npc_state::InCover{spot, false, npc.cover_clock};
      return;
    }
    npc.state = npc_state::InCover{spot, true, 0};
    aim_at_point(npc, view, sees, ready, eye, rng, dt, threat.x, threat.z, out);
    return;
  }
  if (!moving_on) {
    // 7 and 8. Standing away from a cover, or with no cover goal.
    npc.state = pressing_state(npc);
    aim_at_point(npc, view, sees, ready, eye, rng, dt, threat.x, threat.z, out);
    return;
  }
  // 9. Moving on toward the goal.
  move_along(npc, route, q, gait, false, true, out);
  if (sees && ready) {
    const float mx = out.move_x, mz = out.move_z;
    aim_and_fire(npc, view, true, eye, rng, dt, out);
    out.move_x = mx;
    out.move_z = mz;
  }
  if (cover) npc.state = npc_state::MoveToCover{spot, 5.0f};
  else npc.state = pressing_state(npc);
}

}  // namespace brenvik::game
