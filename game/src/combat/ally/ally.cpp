/*
 * Runs one allied NPC for a step and picks its targets. ally_step updates timers and state, then
 * lets ally_sidestep begin a slide and ally_action_step carry it on; aiming, firing and walking
 * are handled only when no slide holds the step. The slide is tracked in dodge: 0 is in place, 1
 * is sliding out or waiting there, 2 is returning. nearest_visible_hostile and view_of_npc turn
 * other NPCs into targets.
 */
#include "brenvik/game/combat/ally/ally.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/scripted/scripted_step.hpp"
#include "brenvik/game/combat/state/cover.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float pi = 3.14159265f;

Vec3 midpoint(const Capsule& c) { return {(c.a.x + c.b.x) * 0.5f, (c.a.y + c.b.y) * 0.5f, (c.a.z + c.b.z) * 0.5f}; }

Vec3 eye_of(const ArmedNpc& npc) { return {npc.pos.x, npc.pos.y + 1.6f, npc.pos.z}; }

// Someone held, surrendering, arrested or fleeing is not picked as a target.
bool fights(const ArmedNpc& npc) {
  return !std::holds_alternative<npc_state::Hostage>(npc.state) &&
         !std::holds_alternative<npc_state::Surrender>(npc.state) &&
         !std::holds_alternative<npc_state::Arrested>(npc.state) && !std::holds_alternative<npc_state::Flee>(npc.state);
}

bool dead_or_reacting(const ArmedNpc& npc) {
  return std::holds_alternative<npc_state::Dead>(npc.state) || std::holds_alternative<npc_state::HitReact>(npc.state);
}

// A side point is free when the cast toward it meets nothing and ground lies within 1 m of the
// probe point half a metre above the ally's height there.
bool side_free(const ArmedNpc& ally, const Vec3& offset, const FrameCollision& collision) {
  const Vec3 from{ally.pos.x, ally.pos.y + 0.25f, ally.pos.z};
  const float l = std::hypot(offset.x, offset.z);
  // An offset too short to give a direction skips the cast, which would otherwise divide by almost
  // zero.
  if (l >= 0.001f && collision.frame_segment_cast(from, {offset.x / l, 0, offset.z / l}, l).hit()) return false;
  const Vec3 side{ally.pos.x + offset.x, ally.pos.y + 0.5f, ally.pos.z + offset.z};
  const std::optional<float> ground = collision.frame_ground_height(side, 1.0f);
  return ground && std::abs(*ground - side.y) <= 1.0f;
}

// Replaces the current action with a new one of mode 1, the mode that ally_action_step carries
// out.
void start_slide(ArmedNpc& ally, std::uint8_t side) {
  ScriptAction a;
  a.arrived = true;
  a.mode = 1;
  a.side = side;
  a.parameter = weapon_class(ally);
  a.code = 4;
  ally.action = a;
}

}  // namespace

// Gathers live, fighting, unfrozen NPCs of side 1 within sight range, then casts rays from nearest
// to farthest and stops at the first clear one. The stable sort lets the lower index win at equal
// distance.
std::optional<std::size_t> nearest_visible_hostile(std::span<const ArmedNpc> npcs, std::size_t n,
                                                   const FrameCollision& collision) {
  const ArmedNpc& ally = npcs[n];
  const Vec3 eye = eye_of(ally);
  struct Candidate {
    std::size_t index;
    float distance;
    Vec3 point;
  };
  std::vector<Candidate> kept;
  for (std::size_t j = 0; j < npcs.size(); ++j) {
    const ArmedNpc& o = npcs[j];
    if (j == n || !npc_alive(o) || o.side != 1 || !fights(o) || o.frozen) continue;
    const Vec3 c = midpoint(o.capsules.capsules[0]);
    const float d = distance(c, eye);
    if (ally.tuning.sight_range >= d) kept.push_back({j, d, c});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  for (const Candidate& k : kept) {
    // At almost no distance there is no direction to cast along, so the target counts as seen.
    if (k.distance < 0.001f) return k.index;
    const Vec3 dir{(k.point.x - eye.x) / k.distance, (k.point.y - eye.y) / k.distance, (k.point.z - eye.z) / k.distance};
    // The ray stops 5 cm short, so a surface right at the target point does not hide it.
    if (!collision.frame_raycast(eye, dir, core::fmax(k.distance - 0.05f, 0.0f)).hit()) return k.index;
  }
  return std::nullopt;
}

TargetView view_of_npc(const ArmedNpc& n) {
  TargetView v;
  v.position = n.pos;
  v.sight_point = midpoint(n.capsules.capsules[0]);
  v.aim_point = midpoint(n.capsules.capsules[1]);
  v.velocity = n.body.velocity;
  v.heading = n.body.yaw;
  v.present = n.vitals.health > 0 && !std::holds_alternative<npc_state::Dead>(n.state);
  v.vulnerable = n.vitals.health > 0 && n.vitals.since_hit >= n.vitals.recover_delay;
  // Stance 5 cancels the crouch once it is more than half blended in.
  const bool crouched = n.crouch && !(n.stance == 5 && n.stance_blend > 0.5f);
  const auto* cover = std::get_if<npc_state::InCover>(&n.state);
  if (crouched || (cover && !cover->peeking)) {
    v.posture = 1;
  } else {
    const float s = std::hypot(n.body.velocity.x, n.body.velocity.z);
    // Graded by ground speed: 0.1 gives 0, 1 gives 1, 3 gives 2 and 5 gives 3.
    v.posture = s < 0.2f ? 0 : s < 2.0f ? 1 : s < 4.5f ? 2 : 3;
  }
  // An action in progress overrides the posture chosen above.
  if (n.action && n.action->mode == 2) v.posture = 1;
  if (n.action && n.action->mode == 1) v.posture = n.dodge == 2 ? 3 : 2;
  return v;
}

// Starts a slide out of the line of fire, or the slide back. Nothing begins while another action
// runs or while the ally is dead or reacting to a hit.
void ally_sidestep(ArmedNpc& ally, bool has_target, bool standing, const FrameCollision& collision) {
  if (ally.action || !(ally.vitals.health > 0) || dead_or_reacting(ally)) return;
  if (ally.dodge == 1) {
    // Having stepped aside, the ally stays there as long as it has a target, then returns by the
    // opposite side, 6 for 2 and 2 for 6.
    if (has_target) return;
    const std::uint8_t side = ally.dodge_kind == 6 ? 2 : 6;
    ally.dodge = 2;
    ally.dodge_kind = side;
    start_slide(ally, side);
    return;
  }
  if (ally.dodge != 0 || !has_target || !standing || !ally.friend_in_line) return;
  // Looks 1.2 m to either side, across the body's yaw. At yaw 0, side 2 lies towards -x and side 6
  // towards +x; side 2 is preferred when both are free.
  const float h = ally.body.yaw, c = 1.2f * std::cos(h), s = 1.2f * std::sin(h);
  std::uint8_t side = 0;
  if (side_free(ally, {-c, 0, s}, collision)) side = 2;
  else if (side_free(ally, {c, 0, -s}, collision)) side = 6;
  if (side == 0) return;
  ally.dodge = 1;
  ally.dodge_kind = side;
  start_slide(ally, side);
}

// Advances a slide by one step. Returns true while it continues; on the last step it still moves
// the body but returns false, so ally_step can aim in that same step.
bool ally_action_step(ArmedNpc& ally, const FrameCollision& collision, float dt, NpcControls& out) {
  if (!ally.action || ally.action->mode != 1) return false;
  ScriptAction& a = *ally.action;
  const float duration = a.timed ? a.duration : 0.57f;
  const float e = a.elapsed + dt;
  // The offset is measured from the start of the slide and start holds the part already covered,
  // so only the difference moves the body. Capping the time at duration makes a long step end
  // exactly at the curve's end.
  const auto [ox, oz] = a.has_offset ? std::pair{a.offset[0], a.offset[1]} : slide_curve(a.side, core::fmin(e, duration));
  slide_body(ally, ox - a.start[0], oz - a.start[1], collision);
  out.aim = ally.weapon ? 1 : 0;
  out.yaw = wrap_heading(pi - ally.body.yaw);
  // The reset destroys the object that a refers to, so a must not be used after it. Only a
  // returning slide sets dodge back to 0; one going out leaves it at 1.
  if (e >= duration) {
    ally.action.reset();
    if (ally.dodge == 2) ally.dodge = 0;
    return false;
  }
  a.elapsed = e;
  a.start[0] = ox;
  a.start[1] = oz;
  return true;
}

void ally_step(NpcControls& out, ArmedNpc& ally, const std::optional<TargetView>& view, const Vec3& move, float speed,
               bool run, const FrameCollision& collision, core::XorShift64Star& rng, float dt) {
  out = NpcControls{};
  // Recoil falls by 6 per second and stops at zero, so a step of 0.05 takes off 0.3.
  ally.recoil = core::fmax(ally.recoil - 6 * dt, 0.0f);
  if (ally.hit_mark.part != 255) ally.hit_mark.clock += dt;
  ally.pause = core::fmax(ally.pause - dt, 0.0f);

  // A hit reaction runs until its timer is used up. Any other state except death is put back to
  // idle on each step.
  if (auto* react = std::get_if<npc_state::HitReact>(&ally.state); react && react->timer > dt)
    react->timer -= dt;
  else if (!std::holds_alternative<npc_state::Dead>(ally.state))
    ally.state = npc_state::Idle{};
  // A hit or death cancels the slide and forgets the way back, so the ally carries on from where
  // it stands.
  if (dead_or_reacting(ally)) {
    ally.dodge = 0;
    if (ally.action && ally.action->mode == 1) ally.action.reset();
  }

  const Vec3 eye = eye_of(ally);
  if (view) {
    ally.alerted_time += dt;
    ally.seen_time += dt;
    ally.last_seen = view->position;
    ally.since_seen = 0;
  } else {
    ally.alerted_time = 0;
    ally.seen_time = 0;
  }

  const float m2 = move.x * move.x + move.y * move.y + move.z * move.z;
  // An ally that has stepped aside ignores move until it is back. standing leaves dodge out, since
  // ally_sidestep checks that itself.
  const bool moving = m2 > 1e-6f && speed > 0 && ally.dodge == 0;
  const bool standing = !(m2 > 1e-6f) || !(speed > 0);

  ally_sidestep(ally, view.has_value(), standing, collision);
  if (!ally_action_step(ally, collision, dt, out)) {
    if (view) {
      const bool los = line_clear(collision, eye, view->sight_point);
      // Only the firing fields are taken from scratch. Aim and yaw stay as they were, so the ally
      // can face along its path and still run.
      if (moving && !ally.fires_moving) {
        NpcControls scratch;
        aim_and_fire(ally, *view, los, eye, rng, dt, scratch);
        out.fire = scratch.fire;
        out.fire_at = scratch.fire_at;
        out.spread = scratch.spread;
        out.reload = scratch.reload;
      } else {
        aim_and_fire(ally, *view, los, eye, rng, dt, out);
      }
    }
    // Without aim the ally faces where it walks, or keeps its body's yaw. This must come before
    // steer_local, which expresses the movement relative to out.yaw.
    if (!out.aim) out.yaw = wrap_heading(pi - (moving ? std::atan2(move.x, move.z) : ally.body.yaw));
    if (moving) {
      std::tie(out.move_x, out.move_z) = steer_local({move.x, 0, move.z}, out.yaw, core::fclamp(speed, 0.0f, 1.0f));
      out.run = run && !out.aim ? 1 : 0;
    }
  }
  ally.facing = out.yaw;
}

}  // namespace brenvik::game
