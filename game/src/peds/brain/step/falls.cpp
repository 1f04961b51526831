/*
 * Advances a pedestrian by one step while it is knocked down, lying, getting up, dead, diving,
 * pressed flat or leaving a car. Each handler holds or moves the body, then either writes the
 * activity back with its new time or passes on to the next one. A fall runs from Knocked through
 * settle_body to Dead or Down, and from Down through GetUp back to the feet. Apart from
 * handle_dead, the handlers read their activity with std::get, which throws if the pedestrian is
 * in a different one.
 */
#include "brenvik/game/peds/brain/step/falls.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

constexpr float ragdoll_limit = 35.0f;
constexpr float flight_limit = 6.0f;
// Applied for about 1.67 s of getting up, which carries the body about 0.61 m forward.
constexpr float rise_speed = 0.365269f;
constexpr float corpse_clip_end = 1.75f;
constexpr float corpse_drop_after = 4.9722223f;

// A fall comes to rest: dead, or down for 2 to 4 s.
void settle_body(PedsState& state, Ped& p) {
  p.vel = {};
  if (p.vitals.health <= 0) enter_activity(p, activity::Dead{});
  else enter_activity(p, activity::Down{2 + 2 * state.rng.uniform()});
}

void drop_body(PedsState& state, std::size_t index) {
  Ped& p = state.peds[index];
  enter_activity(p, activity::Dead{});
  state.events.push_back(sim_event::Dropped{p.id, p.pos, {}});
}

}  // namespace

HandlerEnd handle_knocked(const BrainCall& call) {
  PedsState& state = call.state;
  const float dt = call.dt;
  Ped& p = call.ped();
  float t = std::get<activity::Knocked>(p.state).timer;
  // While claimed, the body is not moved here and only its time runs, until it is released or the
  // limit passes.
  if (p.claimed) {
    t += dt;
    if (t > ragdoll_limit || p.released) {
      p.claimed = 0;
      p.vel = {};
      settle_body(state, p);
    } else {
      p.state = activity::Knocked{t};
    }
    return HandlerEnd::contact;
  }
  follow_ground(p, call.input.collision, dt);
  // Velocity changes before position, so gravity already acts within this step.
  p.vel.y -= 10 * dt;
  p.pos = add(p.pos, scale(p.vel, dt));
  bool settles = false;
  if (p.ground && *p.ground >= p.pos.y) {
    p.pos.y = *p.ground;
    // Cancels downward speed alone; the upward throw of a hit that starts on the ground survives.
    p.vel.y = core::fmax(p.vel.y, 0.0f);
    const float s = std::hypot(p.vel.x, p.vel.z);
    // Friction takes 6 m/s off per second: at 3 m/s with a step of 0.05 s the factor is 0.9,
    // leaving 2.7 m/s. The floor of 0.5 avoids dividing by zero near rest.
    const float f = core::fmax(1 - 6 * dt / core::fmax(s, 0.5f), 0.0f);
    p.vel.x *= f;
    p.vel.z *= f;
    // A body starts on the ground, so the short wait keeps the landing sound from playing at the
    // moment of the hit, and landed lets it play once.
    if (t > 0.15f && !p.landed) {
      p.landed = 1;
      ped_push_sound(state, call.index, p.vitals.health <= 0 ? "NPC_HITCAR_SPLAT" : "BODYFALL");
    }
    t += dt;
    const float slid = std::hypot(p.vel.x, p.vel.z);
    settles = (slid < 0.3f && t > 0.6f) || t > flight_limit;
  } else {
    t += dt;
    // Without ground below, the time limit is what ends the fall.
    settles = t > flight_limit;
  }
  if (settles) settle_body(state, state.peds[call.index]);
  else p.state = activity::Knocked{t};
  return HandlerEnd::contact;
}

HandlerEnd handle_down(const BrainCall& call) {
  Ped& p = call.ped();
  p.vel = {};
  if (p.vitals.health <= 0) {
    enter_activity(p, activity::Dead{});
    return HandlerEnd::contact;
  }
  const float timer = std::get<activity::Down>(p.state).timer - call.dt;
  if (timer > 0) p.state = activity::Down{timer};
  else enter_activity(p, activity::GetUp{2.77f});
  return HandlerEnd::contact;
}

HandlerEnd handle_get_up(const BrainCall& call) {
  Ped& p = call.ped();
  p.vel = {};
  float timer = std::get<activity::GetUp>(p.state).timer;
  // The timer starts at 2.77, so the body lies still for the first second, then creeps forward
  // until 0.1 s remain.
  if (timer > 0.1f && timer <= 1.77f) {
    p.pos = add(p.pos, scale(facing(p.heading), rise_speed * call.dt));
    follow_ground(p, call.input.collision, call.dt);
  }
  timer -= call.dt;
  if (timer > 0) p.state = activity::GetUp{timer};
  else back_on_feet(p, footways_of(call.state), 8.0f);
  return HandlerEnd::contact;
}

HandlerEnd handle_dead(const BrainCall& call) {
  Ped& p = call.ped();
  if (p.claimed && (p.released || p.state_time > ragdoll_limit)) p.claimed = 0;
  p.vel = {};
  return HandlerEnd::contact;
}

HandlerEnd handle_dive(const BrainCall& call) {
  Ped& p = call.ped();
  const float dt = call.dt;
  auto dive = std::get<activity::Dive>(p.state);
  p.pos = add(p.pos, scale(p.vel, dt));
  // Stopping the factor at 0 keeps a step longer than 0.4 s from reversing the motion.
  p.vel = scale(p.vel, core::fmax(1 - 2.5f * dt, 0.0f));
  dive.timer -= dt;
  if (dive.timer > 0) {
    p.state = dive;
  } else {
    p.vel = {};
    back_on_feet(p, footways_of(call.state), 8.0f);
  }
  follow_ground(p, call.input.collision, dt);
  return HandlerEnd::contact;
}

HandlerEnd handle_flatten(const BrainCall& call) {
  Ped& p = call.ped();
  p.vel = {};
  const float timer = std::get<activity::Flatten>(p.state).timer - call.dt;
  if (timer > 0) p.state = activity::Flatten{timer};
  else back_on_feet(p, footways_of(call.state), 8.0f);
  return HandlerEnd::contact;
}

HandlerEnd handle_out_of_car(const BrainCall& call) {
  PedsState& state = call.state;
  const float dt = call.dt;
  Ped& p = call.ped();
  p.vel = {};
  // A copy: clip_advance changes its motion, so it has to be written back to p.state or the clip
  // would not progress.
  auto out = std::get<activity::OutOfCar>(p.state);
  if (!out.corpse) {
    if (clip_advance(out.motion, state.clips, dt, p.pos, p.heading)) {
      snap_to_footway(p, footways_of(state), 15.0f);
      enter_activity(p, activity::Flee{out.from});
    } else {
      p.state = out;
    }
    return HandlerEnd::contact;
  }
  if (out.motion.time < corpse_clip_end) {
    const float left = corpse_clip_end - out.motion.time;
    // Plays at 1.8 times normal speed but not past the end mark, so the corpse reaches its final
    // pose after about 0.97 s.
    const float step = std::isnan(left) ? 1.8f * dt : core::fmin(1.8f * dt, left);
    const bool ended = clip_advance(out.motion, state.clips, step, p.pos, p.heading);
    // Rounding can leave the time a hair short of the end; snapping it stops further tiny steps.
    if (out.motion.time >= 1.7499f) out.motion.time = corpse_clip_end;
    if (ended) {
      drop_body(state, call.index);
      return HandlerEnd::contact;
    }
  }
  // Until then the corpse holds its last pose, and afterwards it becomes Dead with a Dropped
  // event.
  if (p.state_time > corpse_drop_after) drop_body(state, call.index);
  else p.state = out;
  return HandlerEnd::contact;
}

}  // namespace brenvik::game
