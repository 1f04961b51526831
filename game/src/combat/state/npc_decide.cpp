/*
 * Runs one decision step of an NPC: it updates the timers, checks whether the target is seen,
 * readies the weapon, and lets the current state choose the controls and the next state. The state
 * handlers are methods of a short-lived struct that refers to the NPC, the target view and the
 * controls. Each handler returns the state to store, and npc_decide writes it back at the end.
 * Sight, memory and weapon readiness are settled before the handlers run, because these decide on
 * them.
 */
#include <cmath>
#include <tuple>
#include <utility>
#include <variant>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/state/cover.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/state/npc_paths.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

// 255 in pending.kind means that no weapon change is under way.
constexpr std::uint8_t no_draw = 255, draw_raise = 2, draw_lower = 3;

// Rows by health tier, columns by speed class (still, walk, jog, run).
constexpr float draw_table[3][4] = {
    {1.77f, 0.9f, 0.72f, 0.585f}, {2.67f, 1.83f, 1.17f, 1.17f}, {3.6f, 1.29f, 1.29f, 1.29f}};

float flat_length(float x, float z) { return std::hypot(x, z); }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float yaw_toward(const Vec3& from, const Vec3& to) { return std::atan2(to.x - from.x, -(to.z - from.z)); }

// Reads out.yaw, so the caller must set the yaw first or the movement goes the wrong way.
void steer(NpcControls& out, const Vec3& direction, float speed) {
  std::tie(out.move_x, out.move_z) = steer_local(direction, out.yaw, speed);
}

// Whether the NPC sees the view's sight point from its eye.
bool sees(const ArmedNpc& npc, const TargetView& view, const Vec3& eye, const FrameCollision& collision) {
  if (!view.present) return false;
  const Vec3 d = minus(view.sight_point, eye);
  const float range = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(range <= npc.tuning.sight_range)) return false;
  // An idle NPC notices a distant target just inside its view cone. In any other state, or within
  // notice_range, the direction does not matter.
  bool noticed = !std::holds_alternative<npc_state::Idle>(npc.state) || range <= npc.tuning.notice_range;
  if (!noticed) {
    const float flat = flat_length(d.x, d.z);
    float cosine = 1;  // a target straight above or below counts as straight ahead
    if (flat > 0 && std::isfinite(flat))
      cosine = (std::sin(npc.body.yaw) * d.x + std::cos(npc.body.yaw) * d.z) / flat;
    noticed = std::acos(core::fclamp(cosine, -1.0f, 1.0f)) <= npc.tuning.view_half_angle;
  }
  // The ray is cast last, after the cheaper tests have passed.
  return noticed && line_clear(collision, eye, view.sight_point);
}

void remember(ArmedNpc& npc, const TargetView& view, bool seen, float dt) {
  if (seen) {
    npc.last_seen = view.position;
    npc.since_seen = 0;
    npc.seen_time += dt;
    return;
  }
  // One step without sight sets seen_time back to zero, and with it the settling of the aim starts
  // again.
  npc.seen_time = 0;
  // The time since the last sight means nothing until there has been one.
  if (npc.last_seen) npc.since_seen += dt;
}

bool relaxed_state(const NpcState& s) {
  return std::holds_alternative<npc_state::Idle>(s) || std::holds_alternative<npc_state::Alerted>(s) ||
         std::holds_alternative<npc_state::Flee>(s);
}

void start_draw(ArmedNpc& npc, std::uint8_t kind, float time) {
  npc.pending.kind = kind;
  npc.pending.elapsed = 0;
  npc.pending.duration = time;
}

void ready_weapon(ArmedNpc& npc, bool seen, float dt) {
  if (!npc.weapon) {
    npc.raised = false;
    npc.pending.kind = no_draw;
    return;
  }
  const bool handgun = weapon_def(npc.weapon->weapon).handgun;
  // Long guns count as raised at once, so the timed draw matters for handguns.
  npc.raised = npc.raised || !handgun;
  if (npc.pending.kind != no_draw) {
    // With duration 0.9, elapsed 0.85 and dt 0.1 the draw ends in this step, and the code below
    // may already start the next one.
    if (npc.pending.duration > npc.pending.elapsed + dt) {
      npc.pending.elapsed += dt;
      return;
    }
    npc.raised = npc.pending.kind == draw_raise ? true : !handgun;
    npc.pending.kind = no_draw;
  }
  const bool approach = std::holds_alternative<npc_order::Approach>(npc.order);
  // In a relaxed state the weapon comes up just for an approach order that allows firing on a seen
  // target; the other states want it up regardless.
  const bool want = relaxed_state(npc.state) ? approach && npc.engage && !npc.hold_fire && seen : true;
  const float time = draw_time(health_percent(npc.vitals), flat_length(npc.body.velocity.x, npc.body.velocity.z));
  if (want && !npc.raised)
    start_draw(npc, draw_raise, time);
  else if (std::holds_alternative<npc_state::Idle>(npc.state) && !approach && npc.raised && handgun)
    start_draw(npc, draw_lower, time);
}

// Lives for a single call and holds references, so it must not outlast the arguments of
// npc_decide. While its methods run, npc.state is a placeholder, and the real state is the one
// passed to run.
struct Decision {
  ArmedNpc& npc;
  const TargetView& view;
  const FrameCollision& collision;
  core::XorShift64Star& rng;
  float dt;
  NpcControls& out;
  Vec3 pos, eye;
  bool seen;

  NpcState leave_alert() {
    // Side 2 and the unarmed run away; a draw of 0.5 gives a flight timer of 6.
    if (npc.side == 2 || !npc.weapon) return npc_state::Flee{4.0f + 4.0f * rng.uniform()};
    return choose_engagement(npc, view, collision, rng);
  }

  NpcState idle() {
    // Seeing the target interrupts the orders of side 1 alone; the others carry on with theirs.
    if (npc.side == 1 && seen) return npc_state::Alerted{rng.uniform(npc.tuning.alert_min, npc.tuning.alert_max)};
    if (auto* patrol = std::get_if<npc_order::Patrol>(&npc.order)) {
      const std::size_t n = patrol->points.size();
      if (n == 0) return npc_state::Idle{};
      // The modulus keeps an index left from a longer patrol within the present list.
      const Vec3 d = minus(patrol->points[npc.patrol_index % n], pos);
      if (flat_length(d.x, d.z) < 0.6f) {
        npc.patrol_index = (npc.patrol_index + 1) % n;
      } else {
        out.yaw = std::atan2(d.x, -d.z);
        steer(out, d, 0.4f);
      }
    } else if (auto* approach = std::get_if<npc_order::Approach>(&npc.order)) {
      approach_target(npc, view, approach->distance, eye, out);
      if (npc.engage && !npc.hold_fire && npc.weapon && seen) {
        // npc_decide does not count alerted_time for idle NPCs, so it is counted here; without
        // this the patience test in aim_and_fire could hold back the fire for good.
        npc.alerted_time += dt;
        face_or_fire(npc, view, true, eye, rng, dt, out);
      }
    } else if (auto* go = std::get_if<npc_order::GoTo>(&npc.order)) {
      const float d = flat_distance(go->point, pos);
      if (d > 0.15f) {
        // Running stops 1.5 before the goal, so the last stretch is walked.
        const float speed = go->run && d > 1.5f ? 1.0f : 0.4f;
        const Vec3 w = next_waypoint(npc.path, pos, go->point);
        out.yaw = yaw_toward(pos, w);
        steer(out, minus(w, pos), speed);
      }
      set_crouch(npc, false);
    }
    return npc_state::Idle{};
  }

  NpcState attack() {
    if (!view.present) return npc_state::Idle{};
    // After 2 without sight the NPC goes to look at the last known place.
    if (!seen && npc.last_seen && npc.since_seen > 2.0f) return npc_state::Advance{6.0f};
    const bool empty = npc.weapon && npc.weapon->rounds == 0;
    // Scaling by dt keeps the rate of cover searches independent of the step length: a dt of 0.02
    // gives a chance of 0.003. An empty magazine forces the search and draws no random number.
    if (empty || rng.uniform() < 0.15f * dt)
      if (auto cover = find_cover_cached(npc, collision, pos, view.sight_point))
        return npc_state::MoveToCover{*cover, 5.0f};
    // Passing seen as the permission lets the NPC keep aiming at a hidden target without firing.
    face_or_fire(npc, view, seen, eye, rng, dt, out);
    return npc_state::Attack{};
  }

  NpcState move_to_cover(const npc_state::MoveToCover& s) {
    const Vec3 d = minus(s.cover.hide, pos);
    const float length = flat_length(d.x, d.z);
    // A timeout counts as arrival too; the hiding handler then steers the rest of the way.
    if (length < 0.35f || s.timer - dt <= 0)
      return npc_state::InCover{s.cover, false, rng.uniform(npc.tuning.hide_min, npc.tuning.hide_max)};
    out.yaw = std::atan2(d.x, -d.z);
    steer(out, d, 1.0f);
    out.run = length > 3 ? 1 : 0;
    set_crouch(npc, false);
    return npc_state::MoveToCover{s.cover, s.timer - dt};
  }

  NpcState peeking(const npc_state::InCover& s, float t) {
    set_crouch(npc, false);
    if (!view.present) return npc_state::Idle{};
    out.yaw = yaw_toward(eye, view.aim_point);
    out.aim = 1;
    // The NPC moves to the peek spot while facing the target, and starts firing within 0.2 of it.
    if (flat_distance(s.cover.peek, pos) > 0.2f)
      steer(out, minus(s.cover.peek, pos), 0.8f);
    else
      face_or_fire(npc, view, seen, eye, rng, dt, out);
    if (t > 0) return npc_state::InCover{s.cover, true, t};
    return npc_state::InCover{s.cover, false, rng.uniform(npc.tuning.hide_min, npc.tuning.hide_max)};
  }

  NpcState hiding(const npc_state::InCover& s, float t, bool was_reloading) {
    if (!view.present) return npc_state::Idle{};
    // The same head height as in find_cover, so a spot is judged here by the rule that chose it.
    const Vec3 head{s.cover.hide.x, s.cover.hide.y + 0.9f, s.cover.hide.z};
    if (line_clear(collision, view.sight_point, head)) {
      set_crouch(npc, false);
      auto cover = find_cover_cached(npc, collision, pos, view.sight_point);
      if (cover) {
        const Vec3 moved = minus(cover->hide, s.cover.hide);
        // A spot within 1 unit of the exposed one would hardly help, so the NPC fights in the open
        // instead.
        if (std::sqrt(moved.x * moved.x + moved.y * moved.y + moved.z * moved.z) > 1.0f)
          return npc_state::MoveToCover{*cover, 5.0f};
      }
      return npc_state::Attack{};
    }
    // Faces against the wall normal, toward the cover itself.
    out.yaw = std::atan2(-s.cover.normal.x, s.cover.normal.z);
    if (flat_distance(s.cover.hide, pos) > 0.2f) steer(out, minus(s.cover.hide, pos), 0.8f);
    set_crouch(npc, true);
    // Reloads below half a magazine: with 30 rounds that means 14 or fewer, and with 7 the integer
    // half is 3, so 2 or fewer.
    if (npc.weapon && !npc.weapon->reloading && npc.weapon->rounds < weapon_def(npc.weapon->weapon).magazine / 2u)
      out.reload = 1;
    // A reload in progress keeps the NPC down even after the hide timer has run out.
    if (was_reloading || t > 0) return npc_state::InCover{s.cover, false, t};
    // The next peek starts with a newly drawn burst instead of the rest of the old one.
    npc.burst_left = 0;
    return npc_state::InCover{s.cover, true, rng.uniform(npc.tuning.peek_min, npc.tuning.peek_max)};
  }

  NpcState advance(const npc_state::Advance& s) {
    if (seen) return choose_engagement(npc, view, collision, rng);
    // Gives up when there is no place to go, the timer ends, or the NPC stands within 1 unit of
    // that place.
    if (!npc.last_seen || s.timer - dt <= 0 || flat_distance(*npc.last_seen, pos) < 1.0f) return npc_state::Idle{};
    const Vec3 w = next_waypoint(npc.path, pos, *npc.last_seen);
    out.yaw = yaw_toward(pos, w);
    out.aim = 1;
    steer(out, minus(w, pos), 0.9f);
    return npc_state::Advance{s.timer - dt};
  }

  NpcState flee(const npc_state::Flee& s) {
    Vec3 a{pos.x - view.position.x, 0, pos.z - view.position.z};
    const float length = flat_length(a.x, a.z);
    if (length > 0 && std::isfinite(length)) {
      a.x /= length;
      a.z /= length;
    } else {
      // With the target straight above or below there is no direction away from it, so the NPC
      // runs where it faces.
      a = {std::sin(npc.body.yaw), 0, std::cos(npc.body.yaw)};
    }
    out.yaw = std::atan2(a.x, -a.z);
    steer(out, a, 1.0f);
    out.run = 1;
    set_crouch(npc, false);
    if (s.timer - dt > 0) return npc_state::Flee{s.timer - dt};
    return npc_state::Idle{};
  }

  // Timers of alerted, hit and cover states are reduced here; the other handlers reduce their own.
  // A result of zero or less ends the state in the same step.
  NpcState run(NpcState s, bool was_reloading) {
    if (std::holds_alternative<npc_state::Idle>(s)) return idle();
    if (auto* alerted = std::get_if<npc_state::Alerted>(&s)) {
      const float t = alerted->timer - dt;
      if (npc.last_seen) {
        out.yaw = yaw_toward(eye, *npc.last_seen);
        out.aim = npc.weapon ? 1 : 0;
      }
      if (t > 0) return npc_state::Alerted{t};
      return leave_alert();
    }
    if (auto* react = std::get_if<npc_state::HitReact>(&s)) {
      const float t = react->timer - dt;
      if (t > 0) return npc_state::HitReact{t};
      return leave_alert();
    }
    if (std::holds_alternative<npc_state::Attack>(s)) return attack();
    if (auto* m = std::get_if<npc_state::MoveToCover>(&s)) return move_to_cover(*m);
    if (auto* c = std::get_if<npc_state::InCover>(&s)) {
      const float t = c->timer - dt;
      return c->peeking ? peeking(*c, t) : hiding(*c, t, was_reloading);
    }
    if (auto* a = std::get_if<npc_state::Advance>(&s)) return advance(*a);
    if (auto* f = std::get_if<npc_state::Flee>(&s)) return flee(*f);
    if (std::holds_alternative<npc_state::Arrested>(s)) set_crouch(npc, true);
    return s;  // Hostage, Surrender, Arrested and Dead stay as they are
  }
};

}  // namespace

Vec3 npc_eye(const ArmedNpc& npc) {
  // Stance 5, once more than half blended in, puts the eye at standing height although the NPC is
  // crouched.
  const bool crouched_aim = npc.stance == 5 && npc.stance_blend > 0.5f;
  const float e = npc.crouch && !crouched_aim ? 1.05f : 1.6f;
  return {npc.pos.x, npc.pos.y + e, npc.pos.z};
}

void set_crouch(ArmedNpc& npc, bool crouch) {
  // The decision flag and the body flag have to change together, or the eye height and the body
  // would disagree.
  npc.crouch = crouch;
  npc.body.crouched = crouch;
}

float draw_time(std::uint32_t health_pct, float speed) {
  // At 40 percent health and speed 3 this picks row 1 and column 2, which is 1.17. The limits are
  // exclusive, so exactly 2.0 already counts as a jog.
  const int tier = health_pct < 21 ? 2 : health_pct < 51 ? 1 : 0;
  const int column = speed < 0.2f ? 0 : speed < 2.0f ? 1 : speed < 4.5f ? 2 : 3;
  return draw_table[tier][column];
}

void npc_decide(NpcControls& out, ArmedNpc& npc, const TargetView& view, const FrameCollision& collision,
                core::XorShift64Star& rng, float dt) {
  // Controls from the previous step are cleared, so fire and reload have to be asked for anew each
  // time.
  out = NpcControls{};
  const Vec3 pos = npc.pos;
  npc.recoil = core::fmax(npc.recoil - 6 * dt, 0.0f);
  if (npc.hit_mark.part != 255) npc.hit_mark.clock += dt;
  npc.pause = core::fmax(npc.pause - dt, 0.0f);
  if (!std::holds_alternative<npc_state::Idle>(npc.state)) npc.alerted_time += dt;

  const Vec3 eye = npc_eye(npc);
  const bool seen = sees(npc, view, eye, collision);
  remember(npc, view, seen, dt);
  ready_weapon(npc, seen, dt);

  const bool was_reloading = npc.weapon && npc.weapon->reloading;
  // The old state is moved out, which is why sees and ready_weapon, both of which read npc.state,
  // run before this.
  NpcState current = std::exchange(npc.state, npc_state::Idle{});
  Decision decision{npc, view, collision, rng, dt, out, pos, eye, seen};
  NpcState next = decision.run(std::move(current), was_reloading);

  // A yaw that is not finite falls back to the last good one, so it cannot spread into facing.
  if (!std::isfinite(out.yaw)) out.yaw = npc.facing;
  npc.facing = out.yaw;
  npc.state = std::move(next);
}

}  // namespace brenvik::game
