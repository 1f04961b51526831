/*
 * Runs one step of an NPC that follows a scripted route, turning what it perceives into controls,
 * state changes and issued commands. scripted_npc_step takes the route out of the NPC, run_step
 * works on it, and the route is put back afterwards. Inside run_step, perception sets the alert
 * clock and attitude, which then steer surrender, orders, actions, weapon readiness and movement.
 * The order matters, since surrender, hit reactions, actions and startles end the step early and
 * leave the later parts undone.
 */
#include "brenvik/game/combat/scripted/scripted_step.hpp"

#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/angles.hpp"
#include "brenvik/game/combat/scripted/movement.hpp"
#include "brenvik/game/combat/scripted/route_check.hpp"
#include "brenvik/game/combat/state/cover.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float pi = 3.14159265f;

const core::log::Logger& logger() {
  static const core::log::Logger log(scripted_log_target);
  return log;
}

float heading_to(const Vec3& from, const Vec3& to) { return std::atan2(to.x - from.x, to.z - from.z); }

// Seconds to raise or lower a handgun, by health tier and speed class.
float scripted_draw_time(const ArmedNpc& npc, std::uint8_t previous_gait) {
  constexpr float table[3][4] = {{1.77f, 0.9f, 0.72f, 0.585f}, {2.67f, 1.83f, 1.17f, 1.17f}, {3.6f, 1.29f, 1.29f, 1.29f}};
  const std::uint32_t pct = health_percent(npc.vitals);
  // 20 percent falls in the last row, 50 in the middle one and 51 in the first. At 40 percent a
  // standing NPC needs 2.67 s, and one with gait 2 or more needs 1.17 s.
  const int row = pct < 21 ? 2 : pct < 51 ? 1 : 0;
  return table[row][previous_gait < 3 ? previous_gait : 3];
}

// Walks toward the route point p at the walk factor (gait 1) unless within 0.3 m.
void walk_to_point(ArmedNpc& npc, const Vec3& p, NpcControls& out) {
  const Vec3 d{p.x - npc.pos.x, 0, p.z - npc.pos.z};
  if (!(std::hypot(d.x, d.z) >= 0.3f)) return;
  out.yaw = std::atan2(d.x, -d.z);
  std::tie(out.move_x, out.move_z) = steer_local(d, out.yaw, walk_factor(npc.body));
  npc.gait = 1;
}

// Whether the perception gate lets the NPC see the player (or the NPC it targets).
bool sight_gate(const ArmedNpc& npc, const ScriptSense& sense, float d) {
  // An armed NPC asks only about hostility; the faction, distance and weapon tests below apply to
  // unarmed ones.
  if (npc.weapon) return sense.hostile;
  if (npc.faction == sense.player_faction || (npc.faction == 0 && sense.player_faction_one)) {
    // Someone of its own side is noticed only when aiming at the NPC, others also without that
    // when nearer than 50 m.
    if (!sense.aimed_at) return false;
  } else if (d >= 50.0f && !sense.aimed_at) {
    return false;
  }
  return sense.weapon_threat || sense.focus_other;
}

void apply_stairs(ArmedNpc& npc, Route& route, float tn, float l) {
  // Entering stairs takes 0.25 m inside the span, but leaving takes none, so an NPC at the edge
  // does not flip between the two states.
  const float margin = route.stairs_state != 0 ? 0.0f : 0.25f / l;
  npc.body.speed_limit.reset();
  for (const RouteStairs& s : route.stairs)
    if (s.t0 + margin <= tn && tn <= s.t1 - margin) {
      // The state is 1 or 2 by walking direction and the span's flag: with the flag unset, dir 1
      // gives 2 and dir -1 gives 1.
      route.stairs_state = static_cast<std::uint8_t>(2 - (((route.dir <= 0) != s.flag) ? 1 : 0));
      npc.gait = std::min<std::uint8_t>(npc.gait, 2);
      set_crouch(npc, false);
      return;
    }
  route.stairs_state = 0;
}

// True when a corpse in front of the NPC, within 30 m, can be seen from the eye.
void look_for_corpses(ArmedNpc& npc, const Vec3& eye, const ScriptContext& context, const FrameCollision& collision) {
  const float sx = std::sin(npc.body.yaw), sz = std::cos(npc.body.yaw);
  for (const Vec3& c : context.corpses) {
    const float dx = c.x - npc.pos.x, dz = c.z - npc.pos.z;
    // The positive dot product keeps corpses less than 90 degrees from the body's heading.
    if (!(std::hypot(dx, dz) <= 30.0f) || !(dx * sx + dz * sz > 0)) continue;
    const Vec3 target{c.x, c.y + 0.3f, c.z};
    const float l = distance(target, eye);
    // The ray stops 5 cm short so that a surface right at the target does not count as cover. A
    // tiny length skips the cast and with it the division by l.
    const float length = core::fmax(l - 0.05f, 0.0f);
    bool clear = length < 0.001f;
    if (!clear) {
      const Vec3 dir{(target.x - eye.x) / l, (target.y - eye.y) / l, (target.z - eye.z) / l};
      clear = !collision.frame_raycast(eye, dir, length).hit();
    }
    if (clear) {
      npc.att = Attitude::Alerted;
      // The first visible corpse in the list is taken, which need not be the nearest.
      npc.corpse_seen = CorpseSeen{c, 2.0f};
      return;
    }
  }
}

enum class Flow { go_on, end };

// Step 14: a scripted action in play.
Flow play_action(ArmedNpc& npc, Route& route, const FrameCollision& collision, float dt, NpcControls& out) {
  ScriptAction& a = *npc.action;
  if (a.mode == 1 || a.mode == 2) {
    a.elapsed += dt;
    const float duration = a.timed ? a.duration : a.mode == 2 ? 0.42f : 0.57f;
    if (a.mode == 1) {
      // The offset is the total since the slide began and start holds the part already applied, so
      // only the difference moves the body. Limiting the time to the duration keeps a long frame
      // from overshooting: at 0.57 s the curve gives about 0.88 m.
      const auto [ox, oz] = a.has_offset ? std::pair{a.offset[0], a.offset[1]}
                                         : slide_curve(a.side, core::fmin(a.elapsed, duration));
      slide_body(npc, ox - a.start[0], oz - a.start[1], collision);
      a.start[0] = ox;
      a.start[1] = oz;
    }
    out.aim = npc.weapon ? 1 : 0;
    // Converts body yaw to control yaw, since atan2(x, -z) equals pi - atan2(x, z).
    out.yaw = wrap_heading(pi - npc.body.yaw);
    if (a.elapsed < duration) return Flow::end;
    // Ends the lifetime of what a refers to, so a must not be used after this.
    npc.action.reset();
    return Flow::go_on;
  }
  if (a.mode != 0) return Flow::go_on;
  const Vec3 p = route_offset_point(route, route.t);
  // Arrival latches, and the time counts only from then on. An NPC still walking to its place
  // can't run out of time.
  a.arrived = a.arrived || flat_distance(npc.pos, p) < 0.5f;
  if (a.arrived) a.elapsed += dt;
  const float wait = a.timed ? a.duration : 3.0f;
  bool running = a.elapsed < wait;
  // An endless action could never end by time, so a running alert in the Alerted attitude ends it.
  if (a.timed && std::isinf(a.duration)) running = !(npc.att == Attitude::Alerted && npc.alert_time > 0);
  if (!running) {
    npc.action.reset();
    return Flow::go_on;
  }
  walk_to_point(npc, p, out);
  npc.state = npc_state::Idle{};
  return Flow::end;
}

// Step 15: the weapon's readiness; Flow::end while a startle plays.
Flow weapon_readiness(ArmedNpc& npc, std::uint8_t previous_gait, float dt) {
  if (!npc.weapon) {
    npc.raised = false;
    npc.pending.kind = 255;
    return Flow::go_on;
  }
  const bool handgun = weapon_def(npc.weapon->weapon).handgun;
  if (!handgun) npc.raised = true;
  PendingAction& p = npc.pending;
  if (p.kind != 255) {
    // Kinds 0 and 1 are startles and end the step, while kinds 2 and 3 raise and lower a handgun
    // and let the NPC keep moving meanwhile.
    if (p.duration > p.elapsed + dt) {
      p.elapsed += dt;
      if (p.kind == 0 || p.kind == 1) {
        npc.state = npc_state::Alerted{npc.alert_time};
        if (npc.heard_at) turn_toward(npc, heading_to(npc.pos, *npc.heard_at), dt);
        return Flow::end;
      }
      return Flow::go_on;
    }
    // Only kind 2 leaves a handgun raised, so after a startle it is down and the draw can begin
    // just below.
    npc.raised = p.kind == 2 ? true : !handgun;
    p.kind = 255;
  }
  if (npc.att == Attitude::Alerted) {
    if (npc.alerted_time > npc.alert_patience && !npc.raised) p = {2, 0, scripted_draw_time(npc, previous_gait)};
  } else if (npc.raised && handgun) {
    p = {3, 0, scripted_draw_time(npc, previous_gait)};
  }
  return Flow::go_on;
}

// Step 17: a target close ahead on the way stops the NPC.
void check_blocked(ArmedNpc& npc, const Route& route, const TargetView& view, const ScriptSense& sense,
                   NpcControls& out) {
  npc.blocked = false;
  if (out.move_x == 0 && out.move_z == 0) return;
  if (!view.present || !(view.position.y > npc.pos.y - 2 && view.position.y < npc.pos.y + 4)) return;
  // A hostile target stops the NPC only with focus_other, on stairs or during an alarm; a target
  // that is not hostile always may.
  if (!(!sense.hostile || sense.focus_other || route.stairs_state != 0 || sense.alarm)) return;
  const float dx = view.position.x - npc.pos.x, dz = view.position.z - npc.pos.z;
  const float r2 = dx * dx + dz * dz;
  if (!(r2 < 2.25f)) return;
  // Compared with the way to route.t, so this has to run after the movement has chosen it.
  const Vec3 p = route_offset_point(route, route.t);
  const float diff = std::abs(wrap_heading(std::atan2(dx, dz) - heading_to(npc.pos, p)));
  constexpr float deg = pi / 180;
  // The nearer the target, the wider the angle that blocks. At 0.8 m a target 30 degrees off the
  // way blocks, at 1.2 m it does not.
  const bool blocked = diff < 25 * deg || (r2 < 1 && diff < 40 * deg) || (r2 < 0.25f && diff < 75 * deg);
  if (!blocked) return;
  // surrender_score reads this in the next step, since it runs before the movement.
  npc.blocked = true;
  out.move_x = out.move_z = 0;
  out.run = 0;
  npc.gait = 0;
}

// Searches only 3 m to either side of route.t, so the result can't jump to a distant stretch that
// passes close by.
float nearest_t(const Route& route, const ArmedNpc& npc) {
  const float l = core::fmax(route.length, 0.01f);
  return route_nearest_t(route, npc.pos.x, npc.pos.z, route.t - 3 / l, route.t + 3 / l).first;
}

// Steps 3 to 19 on the route taken out of the NPC; an early end returns.
void run_step(NpcControls& out, ArmedNpc& npc, Route& route, const TargetView& view, const ScriptSense& sense,
              const ScriptContext& context, const FrameCollision& collision, core::XorShift64Star& rng, float dt,
              std::vector<IssuedCommand>& commands) {
  const float l = core::fmax(route.length, 0.01f);
  // Comes before previous_gait is read, so the stairs limit on the gait also counts for the
  // reaches used in this step.
  apply_stairs(npc, route, nearest_t(route, npc), l);
  const Vec3 eye = npc_eye(npc);

  // 6. Clocks.
  npc.recoil = core::fmax(npc.recoil - 6 * dt, 0.0f);
  if (npc.hit_mark.part != 255) npc.hit_mark.clock += dt;
  const std::uint8_t previous_gait = npc.gait;
  npc.gait = 0;
  npc.reported = false;
  npc.hit_clock = core::fmax(npc.hit_clock - dt, 0.0f);
  npc.pause = core::fmax(npc.pause - dt, 0.0f);
  npc.targeted_time = npc.weapon && sense.aimed_at ? 20.0f : core::fmax(npc.targeted_time - dt, 0.0f);

  // 7. Perception.
  const float d = distance(view.sight_point, eye);
  bool sees = false;
  if (view.present) {
    const bool gate = sight_gate(npc, sense, d);
    if (!sense.look_turn_now) {
      // Between look turns no ray is cast: an earlier sighting goes on as long as the gate allows
      // it, but a new one has to wait for a turn.
      npc.look_turn += 1;
      sees = gate && npc.target;
    } else {
      npc.look_turn = 0;
      // On a look turn the NPC notices only when it is recently alert, within 3 m or the target is
      // loud. The ray comes last because it is not needed when the view test fails.
      if (gate && (npc.alert_time > 19.8f || d <= 3.0f || sense.loud))
        sees = view_test(npc, npc.body.yaw, eye, view.sight_point, sense.narrow_notice) &&
               line_clear(collision, eye, view.sight_point);
    }
  }
  npc.target = sees;

  // 8. Sighting and the alert clock.
  if (sees) {
    // Must be read before the clock is set to 30 below, as it marks a fresh sighting. A startle
    // needs an armed NPC with no hold, action or pending weapon change.
    if (npc.alert_time <= 0) {
      npc.barks.push_back(8);
      if (npc.startles && !npc.held && npc.weapon && !npc.action && npc.pending.kind == 255)
        npc.pending = {static_cast<std::uint8_t>(sense.weapon_threat ? 1 : 0), 0, 2.67f};
    }
    npc.reported = true;
    npc.att = Attitude::Alerted;
    npc.alert_time = 30.0f;
    npc.heard_at = view.position;
    npc.last_seen = view.position;
    npc.since_seen = 0;
    npc.seen_time += dt;
    npc.alerted_time += dt;
  } else {
    npc.seen_time = 0;
    if (npc.last_seen) npc.since_seen += dt;
    // A running cover clock freezes the alert, so it can't expire while the NPC is in cover.
    if (!(npc.cover_clock > 0)) {
      const bool was = npc.alert_time > 0;
      npc.alert_time = core::fmax(npc.alert_time - dt, 0.0f);
      // On a route with calms at 0, an Alerted NPC gets another second each time the clock runs
      // out and so stays alert.
      if (was && npc.alert_time <= 0 && npc.att == Attitude::Alerted && route.calms == 0) npc.alert_time = 1.0f;
    }
    if (npc.alert_time > 0) npc.alerted_time += dt;
  }

  // 9. Corpses.
  if (npc.att == Attitude::Alert) look_for_corpses(npc, eye, context, collision);

  // 10. Frozen states.
  if (std::holds_alternative<npc_state::Arrested>(npc.state)) set_crouch(npc, true);
  // Returns after perception, so the clocks and the target are still kept up in these states.
  if (std::holds_alternative<npc_state::Hostage>(npc.state) || std::holds_alternative<npc_state::Arrested>(npc.state) ||
      std::holds_alternative<npc_state::Dead>(npc.state))
    return;

  // 11. Surrender and hit reactions.
  if (surrender_score(npc, view, sense, d) >= 100) {
    if (npc.surrender_clock <= 0) npc.barks.push_back(1);
    // The clock is renewed while the score holds and keeps the NPC in surrender for 1 or 1.5 s
    // after it drops. The bark comes only at the start.
    npc.surrender_clock = npc.weapon ? 1.0f : 1.5f;
  } else {
    npc.surrender_clock = core::fmax(npc.surrender_clock - dt, 0.0f);
  }
  if (npc.surrender_clock > 0) {
    npc.state = npc_state::Surrender{};
    turn_toward(npc, heading_to(npc.pos, npc.heard_at ? *npc.heard_at : view.position), dt);
    return;
  }
  if (std::holds_alternative<npc_state::Surrender>(npc.state)) npc.state = npc_state::Idle{};
  if (auto* react = std::get_if<npc_state::HitReact>(&npc.state); react && react->timer > 0) {
    react->timer -= dt;
    // Being hit cancels a startle or a weapon change in progress, which then has to start over.
    npc.pending.kind = 255;
    return;
  }

  // 12. Steps in reach.
  route.clock += dt;
  for (const StepNear& near : route_steps_near(route, nearest_t(route, npc), gait_reach(previous_gait))) {
    const RouteStep& s = route.steps[near.step];
    if (std::holds_alternative<script_step::Exit>(s.step)) {
      // Sent only when the step newly comes in reach, or standing near it would issue the command
      // in every step.
      if (near.newly) commands.push_back({1, 0});
    } else if (std::holds_alternative<script_step::Handover>(s.step)) {
      if (near.newly) commands.push_back({2, 0});
    } else if (const auto* trigger = std::get_if<script_step::Trigger>(&s.step)) {
      if (near.newly) commands.push_back({0, trigger->number});
    } else if (const auto* beh = std::get_if<script_step::Behaviour>(&s.step)) {
      npc.beh = beh->code;
    } else if (const auto* act = std::get_if<script_step::Act>(&s.step)) {
      // One action at a time: the first step that fires blocks the others in this loop, and they
      // keep their chance for later.
      if (act->when == Attitude::Alerted && npc.alert_time > 0 && !npc.action &&
          act_may_fire(route, near.step, act->repeat)) {
        route.step_clocks[near.step] = route.clock;
        route.t = s.at;
        ScriptAction action;
        action.code = static_cast<std::uint8_t>(act->action);
        npc.action = action;
      }
    }
  }

  // 13. Orders from outside.
  apply_order(npc, rng);

  // 14. An action in play.
  if (npc.action && play_action(npc, route, collision, dt, out) == Flow::end) return;

  // 15. Weapon readiness.
  if (weapon_readiness(npc, previous_gait, dt) == Flow::end) return;

  // 16. The movement.
  const bool a = npc.alert_time > 0;
  const bool ready = npc.att == Attitude::Alerted && npc.raised && a && npc.alerted_time > npc.alert_patience &&
                     npc.weapon.has_value();
  const Vec3 threat = npc.heard_at ? *npc.heard_at : view.position;
  if (npc.held) {
    // apply_order releases the NPC on 3 and turns 6 into 9, so these requests are still here only
    // when held_orders is off.
    set_crouch(npc, npc.order_request == 3 || npc.order_request == 6);
    const Vec3 park = route_offset_point(route, route.park);
    walk_to_point(npc, park, out);
    const float at_park = flat_distance(npc.pos, park);
    if (npc.att == Attitude::Alerted && a) {
      if (npc.alert_time > 30.0f * npc.alert_gain) npc.state = npc_state::Attack{};
      else npc.state = npc_state::Advance{npc.alert_time};
      // Aims only once it stands at the park point, because aiming would overwrite the yaw it
      // walks by.
      if (at_park < 0.3f) aim_at_point(npc, view, sees, ready, eye, rng, dt, threat.x, threat.z, out);
    } else {
      npc.state = npc_state::Idle{};
      if (at_park < 0.5f) turn_toward(npc, route.park_heading, dt);
    }
  } else if (npc.att == Attitude::Calm) {
    npc.state = npc_state::Idle{};
  } else if (npc.att == Attitude::Alert && a) {
    npc.state = npc_state::Alerted{npc.alert_time};
    if (npc.heard_at) turn_toward(npc, heading_to(npc.pos, *npc.heard_at), dt);
  } else if (!a) {
    npc.state = npc_state::Idle{};
    // With the alert over, goal and cover are dropped so that the next alert does not resume an
    // old plan.
    npc.goal.reset();
    npc.cover_clock = 0;
    npc.arrived = false;
    route_routine(npc, route, sense.player_health_pct, previous_gait, context, rng, dt, out);
  } else {
    advance_on_route(npc, route, view, sense, sees, ready, eye, previous_gait, context, rng, dt, out);
  }

  // 17. Blocked by the target close ahead.
  check_blocked(npc, route, view, sense, out);

  // 18. Stairs caps.
  npc.body.speed_limit.reset();
  if (route.stairs_state != 0) {
    out.run = 0;
    npc.gait = std::min<std::uint8_t>(npc.gait, 2);
    set_crouch(npc, false);
  }

  // 19. The status line, at most once a second.
  npc.debug_clock -= dt;
  if (npc.debug_clock <= 0) {
    npc.debug_clock = 1.0f;
    if (logger().enabled(core::log::Level::debug))
      logger().debug("{}", scripted_status_line(npc, route, nearest_t(route, npc), sees, out.move_x != 0 || out.move_z != 0,
                                                sense.player_health_pct, context));
  }
}

}  // namespace

void scripted_npc_step(NpcControls& out, ArmedNpc& npc, const TargetView& view, const ScriptSense& sense,
                       const ScriptContext& context, const FrameCollision& collision, core::XorShift64Star& rng,
                       float dt, std::vector<IssuedCommand>& commands) {
  out = NpcControls{};
  // Starting from the last facing keeps the NPC from turning when no part of the step sets a yaw.
  out.yaw = npc.facing;
  if (!npc.script || !route_walkable(*npc.script)) return;
  // npc.script is empty during the step, so called functions must use the route they are given.
  // Each return in run_step leads back here, where the route is restored.
  Route route = std::move(*npc.script);
  npc.script.reset();
  run_step(out, npc, route, view, sense, context, collision, rng, dt, commands);
  npc.script = std::move(route);
  // A yaw that is not finite would otherwise be stored and become the start value of the following
  // steps.
  if (!std::isfinite(out.yaw)) out.yaw = npc.facing;
  npc.facing = out.yaw;
}

}  // namespace brenvik::game
