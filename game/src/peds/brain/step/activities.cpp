/*
 * Runs one time step of a pedestrian's current activity, with one handler for each. A handler
 * typically copies its activity out of the ped's state, advances the timer, moves or turns the
 * ped, and then either stores the copy back or enters another activity. Where std::get is used,
 * the ped must hold that very activity, or it throws. The returned HandlerEnd tells the caller
 * whether contact is handled afterwards; only the start of a dive skips it.
 */
#include "brenvik/game/peds/brain/step/activities.hpp"

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/peds/brain/step/alarm.hpp"
#include "brenvik/game/peds/brain/step/danger.hpp"
#include "brenvik/game/peds/brain/step/footway_walk.hpp"
#include "brenvik/game/peds/mod/activity_rules.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/original/walk_original.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

using namespace peds_math;

namespace {

constexpr float run_speed = 3.2f;
constexpr float brisk_speed = 2.0f;

bool alt_walker(const BrainCall& call) { return call.state.config.alt_walker != 0; }

// Walks toward a point at a speed: steer, then follow the ground.
void walk_toward(const BrainCall& call, const Vec3& point, float speed) {
  Ped& p = call.ped();
  steer_ped(p, velocity_toward(p.pos, point, speed), call.dt, footways_of(call.state));
  follow_ground(p, call.input.collision, call.dt);
}

// The end of a wary episode: walk on (lane-following walker) or back to the footway.
void calm_down(const BrainCall& call) {
  if (alt_walker(call)) enter_activity(call.ped(), activity::Walk{});
  else return_to_footway(call.state, call.index, false, call.input);
}

// Rule 3 of ToPavement: the direction of the next waypoint.
Vec3 detour_direction(const BrainCall& call, const activity::ToPavement& walk) {
  Ped& p = call.ped();
  const Vec3 d0 = unit_2d(walk.to.x - p.pos.x, walk.to.z - p.pos.z).value_or(facing(p.heading));
  // At a wall the ped slides along it, with detour_side choosing which way, and leans slightly
  // against the contact normal. For the normal (1, 0, 0) and side 0 the direction is about (-0.05,
  // 0, -1).
  if (p.walls.touched) {
    const Vec3 n = p.walls.contact_normal;
    const Vec3 along = p.detour_side ? Vec3{-n.z, 0, n.x} : Vec3{n.z, 0, -n.x};
    const Vec3 hug = sub(along, scale(n, 0.05f));
    return unit_2d(hug.x, hug.z).value_or(d0);
  }
  const float d = distance_2d(walk.to, p.pos);
  if (d < 30.0f) {
    bool seen = true;
    if (call.input.collision) {
      const Vec3 a = add(p.pos, {0, 1, 0}), b = add(walk.to, {0, 1, 0});
      const float l = distance(b, a);
      // The ray runs 1 above both points and stops 0.3 short, so a surface right at the target
      // does not hide it. Without collision data the target counts as seen.
      seen = l < 0.001f || !call.input.collision->frame_segment_cast(a, scale(sub(b, a), 1.0f / l), l - 0.3f).hit();
    }
    if (seen) {
      call.state.rng.step();
      // 29 is odd, so this holds when the low seven bits of the state are zero, and the side then
      // flips for the next wall. The generator belongs to the shared state, so adding or removing
      // a step shifts all later draws.
      if (static_cast<std::uint32_t>(call.state.rng.state) * 29u % 128u == 0) p.detour_side ^= 1;
      return d0;
    }
  }
  // The lane direction is turned round if it points away from the target.
  if (const auto t = lane_direction_behind(call.state, call.index)) return dot_2d(*t, d0) < 0 ? scale(*t, -1) : *t;
  return d0;
}

}  // namespace

HandlerEnd handle_walk(const BrainCall& call) {
  Ped& p = call.ped();
  // Lane-following and scripted peds stay in Walk even when afraid and only pass the threat on to
  // the walk; other peds switch to Flee and do not move until the next step.
  if (alt_walker(call) || p.scripted) {
    const std::optional<Vec3> away = p.fear > 0 ? std::optional<Vec3>(p.threat) : std::nullopt;
    walk_on_footway(call.state, call.index, call.dt, call.input, footways_of(call.state), away, false, p.walk_speed);
  } else if (p.fear > 0) {
    enter_activity(p, activity::Flee{p.threat});
  } else {
    walk_original(call.state, call.index, call.dt, call.input, footways_of(call.state));
  }
  return HandlerEnd::contact;
}

HandlerEnd handle_idle(const BrainCall& call) {
  settle_on_lane(call.state, call.index, call.dt);
  Ped& p = call.ped();
  auto idle = std::get<activity::Idle>(p.state);
  idle.timer -= call.dt;
  if (idle.timer > 0) p.state = idle;
  else enter_activity(p, activity::Walk{});
  return HandlerEnd::contact;
}

HandlerEnd handle_blocked(const BrainCall& call) {
  settle_on_lane(call.state, call.index, call.dt);
  Ped& p = call.ped();
  auto blocked = std::get<activity::Blocked>(p.state);
  const float t = blocked.timer + call.dt;
  if (alt_walker(call)) {
    // For the first half second the ped stands regardless; after that it walks on as soon as
    // nothing is ahead, and after 4 seconds of blockage it turns round.
    const bool still = t <= 0.5f || blocked_ahead(p, call.input.cars);
    if (!still) {
      enter_activity(p, activity::Walk{});
    } else if (t > 4.0f) {
      p.dir = -p.dir;
      enter_activity(p, activity::Walk{});
    } else {
      p.state = activity::Blocked{t, blocked.walking};
    }
    return HandlerEnd::contact;
  }
  // The wait is fixed by the id and lies between 1 and 10 seconds, so peds stopped together can
  // leave at different times. A hash ending in 7 waits 8 seconds.
  if (t > 1.0f + static_cast<float>(ped_hash(p.id.value) % 10)) return_to_footway(call.state, call.index, false, call.input);
  else p.state = activity::Blocked{t, blocked.walking};
  return HandlerEnd::contact;
}

HandlerEnd handle_watch(const BrainCall& call) {
  settle_on_lane(call.state, call.index, call.dt);
  Ped& p = call.ped();
  auto watch = std::get<activity::Watch>(p.state);
  turn_toward_point(p, watch.at, call.dt);
  watch.timer -= call.dt;
  if (watch.timer > 0) p.state = watch;
  else enter_activity(p, activity::Walk{});
  return HandlerEnd::contact;
}

// Works in two phases told apart by curious.watch: while it is empty the ped approaches the point,
// and once set it counts down the time spent looking.
HandlerEnd handle_curious(const BrainCall& call) {
  Ped& p = call.ped();
  auto curious = std::get<activity::Curious>(p.state);
  const std::uint32_t h = ped_hash(p.id.value);
  if (!curious.watch) {
    if (distance(curious.at, p.pos) <= curious.stop) {
      p.vel = {};
      // Looking lasts 3 to 5 seconds at a car and 4 to 7 otherwise, spread by id.
      curious.watch = curious.car ? 3.0f + static_cast<float>(h % 3) : 4.0f + static_cast<float>((p.id.value + 1) % 4);
      p.state = curious;
      return HandlerEnd::contact;
    }
    // Ends an approach that takes too long, for example when something keeps the ped from getting
    // within the stop distance.
    if (p.state_time > 10.0f) {
      return_to_footway(call.state, call.index, false, call.input);
      return HandlerEnd::contact;
    }
    const float speed = p.state_time < 4.0f ? run_speed : brisk_speed;
    steer_ped(p, velocity_toward(p.pos, curious.at, speed), call.dt, footways_of(call.state));
    p.lane.reset();
    follow_ground(p, call.input.collision, call.dt);
    return HandlerEnd::contact;
  }
  settle_on_lane(call.state, call.index, call.dt);
  Ped& q = call.ped();
  // Only one id in four turns toward the point. The finite check keeps a bad position from
  // spoiling the heading.
  if (q.id.value % 4 == 3 && finite(curious.at))
    turn_toward_heading(q, std::atan2(curious.at.x - q.pos.x, curious.at.z - q.pos.z), call.dt);
  *curious.watch -= call.dt;
  if (*curious.watch > 0) {
    q.state = curious;
  } else if (!curious.car && q.woman) {
    snap_to_footway(q, footways_of(call.state), 10.0f);
    enter_activity(q, activity::KeepAway{curious.at, 10});
  } else {
    return_to_footway(call.state, call.index, false, call.input);
  }
  return HandlerEnd::contact;
}

HandlerEnd handle_to_pavement(const BrainCall& call) {
  Ped& p = call.ped();
  auto walk = std::get<activity::ToPavement>(p.state);
  if (distance_2d(walk.to, p.pos) < 1.0f) {
    // Arrival takes over the lane position chosen when the walk began; lane, s and dir belong
    // together and have to be set before Walk starts.
    p.lane = walk.lane;
    p.s = walk.s;
    p.dir = walk.dir;
    p.lat = 0;
    p.pair_side = 0;
    enter_activity(p, activity::Walk{});
    return HandlerEnd::contact;
  }
  const float t = walk.timer + call.dt;
  if (t > (walk.brisk ? 10.0f : 15.0f)) {
    return_to_footway(call.state, call.index, false, call.input);
    return HandlerEnd::contact;
  }
  // A new waypoint is chosen on reaching the old one or after the wall streak gets to 3, so one
  // brief touch does not change the course.
  const bool pressed = p.walls.touched && p.walls.streak >= 3;
  if (pressed || distance_2d(walk.waypoint, p.pos) < (walk.brisk ? 0.6f : 0.5f)) {
    const Vec3 d = detour_direction(call, walk);
    // The steps are short, 1.5 at a wall and 2 in the open, so the direction is judged again
    // often.
    walk.waypoint = add(p.pos, scale(d, p.walls.touched ? 1.5f : 2.0f));
  }
  walk.timer = t;
  // Stored before moving, so the new timer and waypoint are not lost.
  p.state = walk;
  walk_toward(call, walk.waypoint, walk.brisk ? brisk_speed : p.walk_speed);
  return HandlerEnd::contact;
}

HandlerEnd handle_unstick(const BrainCall& call) {
  Ped& p = call.ped();
  auto unstick = std::get<activity::Unstick>(p.state);
  unstick.timer -= call.dt;
  // Arrival and running out of time end alike, so an unreachable waypoint cannot hold the ped
  // here.
  if (unstick.timer <= 0 || distance_2d(unstick.waypoint, p.pos) < 1.0f) {
    return_to_footway(call.state, call.index, false, call.input);
    return HandlerEnd::contact;
  }
  p.state = unstick;
  walk_toward(call, unstick.waypoint, p.walk_speed);
  return HandlerEnd::contact;
}

HandlerEnd handle_keep_away(const BrainCall& call) {
  Ped& p = call.ped();
  auto away = std::get<activity::KeepAway>(p.state);
  away.timer -= call.dt;
  if (away.timer <= 0) {
    // Fear left over when the timer ends turns into flight from the same point.
    if (p.fear > 0) enter_activity(p, activity::Flee{away.from});
    else calm_down(call);
    return HandlerEnd::contact;
  }
  if (alt_walker(call))
    walk_on_footway(call.state, call.index, call.dt, call.input, footways_of(call.state), away.from, true, brisk_speed);
  else
    move_away_from(call.state, call.index, call.dt, call.input.collision, away.from, brisk_speed);
  // The movement call may have put the ped into another activity, so the timer is written back
  // only if KeepAway is still the current one.
  if (auto* still = std::get_if<activity::KeepAway>(&call.ped().state)) still->timer = away.timer;
  return HandlerEnd::contact;
}

HandlerEnd handle_flee(const BrainCall& call) {
  Ped& p = call.ped();
  const Vec3 from = std::get<activity::Flee>(p.state).from;
  if (p.fear <= 0) {
    calm_down(call);
    return HandlerEnd::contact;
  }
  if (alt_walker(call))
    walk_on_footway(call.state, call.index, call.dt, call.input, footways_of(call.state), from, true, run_speed);
  else
    move_away_from(call.state, call.index, call.dt, call.input.collision, from, run_speed);
  Ped& q = call.ped();
  const std::uint32_t h = ped_hash(q.id.value);
  // Cowering is for ids whose hash is divisible by 7, and only within 3 of the threat. The negated
  // comparison also turns away a distance that is not a number.
  if (!(distance_2d(from, q.pos) < 3.0f) || h % 7 != 0) return HandlerEnd::contact;
  const Vec3 to_from{from.x - q.pos.x, 0, from.z - q.pos.z};
  const float health = core::fclamp(q.vitals.health / q.vitals.max_health, 0.0f, 1.0f);
  // The ped must be facing the threat and be unhurt. The hash 14 passes the test above and gives
  // 0.4 * (20 + 4) = 9.6 seconds; the range is 8 to 9.6.
  if (dot_2d(facing(q.heading), to_from) > 0 && health == 1.0f) {
    q.vel = {};
    enter_activity(q, activity::Cower{from, 0.4f * static_cast<float>(20 + h % 5)});
  }
  return HandlerEnd::contact;
}

HandlerEnd handle_cower(const BrainCall& call) {
  settle_on_lane(call.state, call.index, call.dt);
  Ped& p = call.ped();
  auto cower = std::get<activity::Cower>(p.state);
  turn_toward_point(p, cower.from, call.dt);
  cower.timer -= call.dt;
  if (cower.timer > 0) p.state = cower;
  else if (p.fear > 0) enter_activity(p, activity::Flee{cower.from});
  else enter_activity(p, activity::Walk{});
  return HandlerEnd::contact;
}

HandlerEnd handle_hands_up(const BrainCall& call) {
  settle_on_lane(call.state, call.index, call.dt);
  Ped& p = call.ped();
  const auto player = nearest_player(call.input, p.pos);
  // With no player found, the ped's own position stands in, and it also becomes the threat below.
  const Vec3 at = player ? player->position : p.pos;
  turn_toward_point(p, at, call.dt);
  auto up = std::get<activity::HandsUp>(p.state);
  up.timer -= call.dt;
  if (up.timer > 0) {
    p.state = up;
    return HandlerEnd::contact;
  }
  // Fear has to be set before Flee is entered, because handle_flee calms a ped that has none.
  p.fear = 30 * p.timidity;
  p.threat = at;
  enter_activity(p, activity::Flee{at});
  return HandlerEnd::contact;
}

HandlerEnd handle_step_aside(const BrainCall& call) {
  Ped& p = call.ped();
  auto aside = std::get<activity::StepAside>(p.state);
  // Dives are at least 10 seconds apart; until then the ped just keeps stepping aside.
  if (p.since_dive >= 10.0f) {
    const bool alt = alt_walker(call);
    for (const NearCar& car : call.input.cars) {
      if (!car_finite(car) || !(car.dynamic || alt)) continue;
      const float v = std::hypot(car.velocity.x, car.velocity.z);
      // Only cars moving at 2 or more and within 17 matter. The speed test also protects the
      // division by v below, and the negated form skips values that are not numbers.
      if (!(v >= 2.0f) || !(distance_2d(p.pos, car.position) <= 17.0f)) continue;
      const Vec3 u{car.velocity.x / v, 0, car.velocity.z / v};
      const Vec3 n{-u.z, 0, u.x};
      const Vec3 rel = sub(p.pos, car.position);
      // The ped has to be in front of the car and inside its lane of travel, widened by 1 on each
      // side.
      if (!(dot_2d(rel, u) > 0) || !(std::fabs(dot_2d(rel, n)) < car.half_width + 1)) continue;
      // The dive goes to the side the ped is already on. For a car at the origin moving along +z
      // and a ped at x = 0.5, z = 5, n is (-1, 0, 0), so e becomes (1, 0, 0) and the ped leaves
      // the path by the shorter way.
      const Vec3 e = scale(n, dot_2d(rel, n) >= 0 ? 1.0f : -1.0f);
      p.vel = {4 * e.x, 0, 4 * e.z};
      p.since_dive = 0;
      // The sign of the cross product of heading and dive direction gives the side: at heading 0 a
      // dive toward +x counts as left.
      const bool left = std::sin(p.heading) * e.z - std::cos(p.heading) * e.x < 0;
      enter_activity(p, activity::Dive{left, 0.9f});
      return HandlerEnd::skip_contact;
    }
  }
  const float d = distance_2d(aside.to, p.pos);
  if (d < 0.2f || aside.timer - call.dt <= 0) {
    p.vel = {};
    back_on_feet(p, footways_of(call.state), 8.0f);
    return HandlerEnd::contact;
  }
  p.state = activity::StepAside{aside.to, aside.timer - call.dt};
  p.lane.reset();
  // Speed falls with the distance left but stays between 2 and run_speed: at 1.2 away it is 2.4.
  walk_toward(call, aside.to, core::fclamp(2 * d, 2.0f, run_speed));
  return HandlerEnd::contact;
}

HandlerEnd handle_go_to(const BrainCall& call) {
  Ped& p = call.ped();
  const auto go = std::get<activity::GoTo>(p.state);
  if (distance_2d(go.target, p.pos) <= 0.4f) {
    p.vel = {};
    enter_activity(p, activity::Hold{});
  } else {
    p.lane.reset();
    steer_ped(p, velocity_toward(p.pos, go.target, go.run ? run_speed : p.walk_speed), call.dt,
              footways_of(call.state));
  }
  // Runs on arrival too, so the ped follows the ground in the step in which it stops.
  follow_ground(p, call.input.collision, call.dt);
  return HandlerEnd::contact;
}

// There is no timer here, so nothing in this handler ends the hold; another activity has to be set
// from outside it.
HandlerEnd handle_hold(const BrainCall& call) {
  settle_on_lane(call.state, call.index, call.dt);
  return HandlerEnd::contact;
}

}  // namespace brenvik::game
