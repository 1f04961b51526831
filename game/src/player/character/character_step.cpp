// One step of an on-foot character: controls, behaviour, then fixed sub-steps of movement,
// wall and ground collision and facing.

#include <atomic>
#include <chrono>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/peds/brain/wall_contact.hpp"
#include "brenvik/game/player/character.hpp"
#include "player/character/behaviour.hpp"
#include "player/character/vec_ops.hpp"

namespace brenvik::game {
namespace {

using namespace player_ops;
using core::fmax;
using core::fmin;

const core::log::Logger& logger() {
  static const core::log::Logger log("brenvik_game::player");
  return log;
}

// The non-finite reset is logged at most once a second across all characters.
bool may_log_non_finite() {
  // The minimum value stands for "nothing logged yet". It is compared for equality before the
  // subtraction, because now minus that minimum would overflow.
  static std::atomic<std::int64_t> last{std::numeric_limits<std::int64_t>::min()};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t seen = last.load();
  // A failed exchange reloads seen, so when another thread has just logged, the repeated test
  // finds less than 1000 ms elapsed and returns false. A spurious failure simply tries again.
  while (seen == std::numeric_limits<std::int64_t>::min() || now - seen >= 1000)
    if (last.compare_exchange_weak(seen, now)) return true;
  return false;
}

float body_height(const CharacterState& s) { return s.heights[s.crouched ? 1 : 0]; }

float probe_step(const CharacterState& s) {
  return s.ground_kind == 1 ? fmax(s.step_height, 0.75f) : s.step_height;
}

// Steps 6.1 to 6.3: the target speed of the stick under the stance's cap.
float target_speed(const CharacterState& s) {
  // Two straight pieces meet at walk_speed. With run_threshold 0.5, walk 2 and run 6, a stick of
  // 0.25 gives 1 and a stick of 0.75 gives 4. run_threshold must stay below 1, or a full stick
  // divides zero by zero.
  float speed = s.stick < s.run_threshold
                    ? s.stick / s.run_threshold * s.walk_speed
                    : s.walk_speed + (s.stick - s.run_threshold) / (1 - s.run_threshold) * (s.run_speed - s.walk_speed);
  // The cap stays zero while an action runs, and in a cover stance whose cover_mode is not 2, so
  // the stick gives no speed there. Root motion can still move the character in steer.
  float cap = 0;
  if (!s.action.running()) {
    if (s.stance == 2) {
      if (s.crouched) {
        cap = s.crouch_speed;
      } else if (s.walk_mode) {
        cap = s.walk_speed;
      } else if (s.sprint_latched && s.sprint_allowed && !s.sprint_blocked && s.ground_kind != 0 && !s.speed_limit) {
        // Sprinting treats the stick as at least 0.6 and returns before the surface table and the
        // final clamp, so a speed_scale above 1 takes effect here.
        return fmax(s.stick, 0.6f) * s.sprint_speed * s.speed_scale;
      } else {
        cap = s.run_speed;
      }
    } else if (s.stance == 3) {
      cap = s.aim_speed;
    } else if (s.cover_mode == 2) {
      // Movement along cover has one fixed speed per stance, whatever the stick's deflection.
      return core::fclamp(s.speed_scale, 0.0f, 1.0f) * s.cover_speeds[s.stance];
    }
  }
  if (s.walk_capped) cap = fmin(cap, s.walk_speed);
  if (s.speed_limit) cap = fmin(cap, fmax(*s.speed_limit, 0.0f));
  speed = fmin(speed, cap);
  if (s.ground_kind == 0) {
    // Ground kind 0 replaces walk and run speeds by a pair chosen by whether the character faces
    // along surface_dir. Both branches give pair[0] at walk_speed, so there is no jump. With walk
    // 2, run 6 and the pair 1 and 3, a speed of 1 becomes 0.5 and a speed of 4 becomes 2.
    const float* pair = s.surface_speeds[dot(forward(s.yaw), s.surface_dir) > 0 ? 1 : 0];
    if (speed <= s.walk_speed) {
      speed = pair[0] * speed / fmax(s.walk_speed, 0.1f);
    } else {
      speed = pair[0] + fmin((speed - s.walk_speed) / fmax(s.run_speed - s.walk_speed, 0.1f), 1.0f) * (pair[1] - pair[0]);
    }
  }
  return speed * core::fclamp(s.speed_scale, 0.0f, 1.0f);
}

// Step 7 without the cover and lean parts: the horizontal velocity toward d at speed s.
void steer(CharacterState& st, bool desired, const Vec3& d, float speed, float h) {
  Vec3 v = flat(st.velocity);
  // Root motion replaces the horizontal velocity outright, with no acceleration limit. The cover
  // and lean corrections below still apply to it.
  if (st.root_motion_active) {
    v = flat(st.root_motion_velocity);
  } else if (desired && speed > 0) {
    const float vl = length(v);
    // Near standstill there is no usable heading, so it starts at d and the character sets off
    // without turning first.
    Vec3 u = d;
    if (vl > 0.001f) u = scale(v, 1 / vl);
    const float angle = std::acos(core::fclamp(dot(u, d), -1.0f, 1.0f));
    // A sharp turn at speed moves the velocity vector straight toward the target instead of
    // swinging it round in an arc. Each sub-step changes it by at most deceleration times h, so a
    // reversal passes through low speeds first.
    if (vl > 0.3f && angle > st.sharp_turn_angle) {
      const Vec3 target = scale(d, speed);
      const Vec3 diff = sub(target, v);
      const float dl = length(diff);
      if (dl > st.deceleration * h) {
        v = add(v, scale(diff, st.deceleration * h / dl));
      } else if (!(dl < 1e-6f)) {
        v = target;
      }
    } else {
      // Turn the heading toward d by at most turn_rate h, then move the speed toward s.
      const float cur = std::atan2(u.x, u.z);
      // Wrapping the difference makes the turn take the short way round when the two headings lie
      // either side of plus or minus pi.
      const float delta = wrap_angle(std::atan2(d.x, d.z) - cur);
      const float turn = core::fclamp(delta, -st.turn_rate * h, st.turn_rate * h);
      const Vec3 heading = forward(cur + turn);
      float new_speed = vl;
      if (speed > vl) {
        new_speed = fmin(vl + st.acceleration * h, speed);
      } else {
        new_speed = fmax(vl - st.deceleration * h, speed);
      }
      v = scale(heading, new_speed);
    }
  } else {
    const float vl = length(v);
    const float drop = st.deceleration * h;
    // The first test stops the character exactly at zero instead of letting the drop reverse its
    // direction; the second avoids dividing by a tiny length.
    v = vl <= drop || vl < 1e-6f ? Vec3{} : scale(v, (vl - drop) / vl);
  }
  if (st.stance <= 1) {
    const Vec3 n = st.wall_normal;
    const float dist = dot(sub(st.position, st.wall_point), n);
    const float along = dot(v, n);
    // In cover the velocity's component along the wall normal is replaced by a pull toward a gap
    // of radius plus 0.02. With radius 0.3 and a distance of 0.42 the pull is -1, toward the wall.
    // The clamp limits it to 3 either way.
    const float pull = core::fclamp(-10 * (dist - (st.radius + 0.02f)), -3.0f, 3.0f);
    v = add(v, scale(n, pull - along));
  }
  if (behaviour::idle_leaning(st)) {
    const Vec3 target = add(st.lean_point, scale(st.lean_direction, st.lean_offset));
    // Leaning discards the velocity built above and heads for the lean target in proportion to the
    // distance left, at no more than 2.
    v = scale(flat(sub(target, st.position)), st.lean_gain);
    const float vl = length(v);
    if (vl > 2) v = scale(v, 2 / vl);
  }
  // The vertical component is left alone; land_or_fall and follow_ground own it.
  st.velocity.x = v.x;
  st.velocity.z = v.z;
}

struct Probe {
  float height;
};

// Keeps triangles that overlap the body above step height. With feet at 0 and a step of 0.3, a
// kerb whose top is at 0.25 is dropped here, so it does not block and the ground probe can lift
// the character onto it.
bool considered(const WallContact& t, float feet, float step, float height) {
  const float top = fmax(fmax(t.vertices[0].y, t.vertices[1].y), t.vertices[2].y);
  const float bottom = fmin(fmin(t.vertices[0].y, t.vertices[1].y), t.vertices[2].y);
  return top > feet + step && bottom < feet + height;
}

// Step 8.3: pushes p out of the considered triangles, at most four passes.
void push_out_of_walls(CharacterState& s, const std::vector<const WallContact*>& tris, const std::array<float, 3>& probes,
                       const Vec3& p0, Vec3& p) {
  const float r = s.radius;
  // Leaving one triangle can push p into another, as in a corner, so the passes repeat until one
  // finds nothing to move.
  for (int pass = 0; pass < 4; ++pass) {
    bool moved = false;
    for (const WallContact* t : tris)
      for (float hgt : probes) {
        // The sweep starts at p0 and ends at the current p, so each test sees the pushes made
        // before it.
        const auto c = segment_contact(add(p0, {0, hgt, 0}), add(p, {0, hgt, 0}), r, *t);
        if (!c) continue;
        const float l = flat_length(c->normal);
        // A mostly vertical normal belongs to a floor or ceiling, and dividing by its small flat
        // length would throw the character far sideways.
        if (!(l >= 0.2f)) continue;
        const Vec3 nh{c->normal.x / l, 0, c->normal.z / l};
        // The push is horizontal only, so the depth is stretched to clear a tilted surface: depth
        // 0.03 with a flat length of 0.6 needs 0.05. The small extra keeps p from resting exactly
        // on the contact.
        const float push = c->depth / l + 0.0001f;
        p.x += nh.x * push;
        p.z += nh.z * push;
        // Only the part of the velocity going into the wall is removed, which leaves the character
        // sliding along it.
        const float into = dot(s.velocity, nh);
        if (into < 0) {
          s.velocity.x -= nh.x * into;
          s.velocity.z -= nh.z * into;
        }
        moved = true;
      }
    if (!moved) break;
  }
}

// Step 8.4: the wall normals at p, merged; a deep contact with a steep wall cancels the move.
void collect_wall_normals(CharacterState& s, const std::vector<const WallContact*>& tris,
                          const std::array<float, 3>& probes, const Vec3& p0, Vec3& p) {
  const float r = s.radius;
  auto& normals = s.wall_normals;
  // The list outlives this call: the next sub-step uses it to remove the into-wall part of the
  // stick direction.
  normals.clear();
  for (const WallContact* t : tris)
    for (float hgt : probes) {
      const Vec3 centre = add(p, {0, hgt, 0});
      const Vec3 q = closest_point_on_triangle(centre, t->vertices[0], t->vertices[1], t->vertices[2]);
      const Vec3 away = sub(centre, q);
      // The 0.03 margin still finds a wall that push_out_of_walls has just moved the character
      // clear of.
      if (!(dot(away, away) < (r + 0.03f) * (r + 0.03f))) continue;
      Vec3 n;
      if (!try_normalise(flat(away), n)) continue;
      bool known = false;
      // Several probe heights and triangles of one flat wall give nearly the same normal, which is
      // stored once.
      for (const Vec3& m : normals) known = known || dot(m, n) > 0.999f;
      if (!known) normals.push_back(n);
    }
  for (std::size_t i = 0; i < normals.size(); ++i)
    for (std::size_t j = i + 1; j < normals.size();) {
      Vec3 sum;
      // Normals less than about 75 degrees apart become one averaged direction, while a
      // right-angled corner keeps both. The last entry moves into slot j, so j must not advance
      // until that entry has been tested too.
      if (dot(normals[i], normals[j]) > 0.26f && try_normalise(add(normals[i], normals[j]), sum)) {
        normals[i] = sum;
        normals[j] = normals.back();
        normals.pop_back();
      } else {
        ++j;
      }
    }
  if (normals.empty()) return;
  for (const WallContact* t : tris)
    for (float hgt : probes) {
      const Vec3 centre = add(p, {0, hgt, 0});
      // A segment of zero length tests for overlap at the final position. If more than 0.02
      // remains after the pushes, the character goes back to where the sub-step began.
      const auto c = segment_contact(centre, centre, r, *t);
      if (c && c->depth > 0.02f && std::abs(c->normal.y) < 0.9f) {
        p.x = p0.x;
        p.z = p0.z;
        s.velocity.x = 0;
        s.velocity.z = 0;
        return;
      }
    }
}

void land_or_fall(CharacterState& s, const FrameCollision& collision, float h, Vec3& p) {
  const float before = p.y;
  // Gravity is applied before the move, so the height changes by the new velocity, already limited
  // to the maximum fall speed.
  s.velocity.y = fmax(s.velocity.y - s.gravity * h, -s.max_fall_speed);
  p.y += s.velocity.y * h;
  const auto ground = ground_probe(collision, p, 0.05f, 0.0f, s.radius, s.heights[0]);
  if (ground && *ground >= p.y) {
    p.y = *ground;
    s.ground_height = *ground;
    // The event carries the downward speed at impact, so it must be pushed before the velocity is
    // cleared.
    s.events.push_back({4, -s.velocity.y});
    s.velocity.y = 0;
    s.grounded = true;
  } else if (!ground && !collision.frame_ground_height({p.x, before, p.z}, 1000.0f)) {
    // No ground anywhere below: hold the height rather than fall out of the world.
    p.y = before;
    s.velocity.y = 0;
  }
}

void follow_ground(CharacterState& s, const FrameCollision& collision, const Vec3& p0, Vec3& p) {
  const StairsHeight stairs = collision.frame_box_query(p);
  // A height counts only within reach of a step or the snap distance, so stairs far above or below
  // do not pull the character to them. The resulting ground_kind also sets the speed and probe
  // height of the next sub-step.
  const bool counts = stairs.kind != 2 && std::abs(stairs.height - p.y) <= fmax(s.step_height, s.ground_snap);
  if (counts) {
    s.ground_height = stairs.height;
    s.surface_dir = stairs.direction;
    s.ground_kind = stairs.kind;
  } else {
    s.ground_kind = 2;
  }
  if (counts && stairs.kind == 0) {
    p.y = stairs.height;
    s.velocity.y = 0;
    return;
  }
  const auto here = ground_probe(collision, p, probe_step(s), s.ground_snap, s.radius, s.heights[0]);
  if (here) {
    // ground_probe can return ground lower than the snap distance. That means a drop, so grounded
    // is cleared and substep runs land_or_fall in the same sub-step.
    if (*here >= p.y - s.ground_snap) {
      p.y = *here;
      s.ground_height = *here;
      s.velocity.y = 0;
    } else {
      s.grounded = false;
    }
    return;
  }
  // No usable ground here but some at the start means a step too high or an edge with nothing
  // below, so the horizontal move is undone. If the start has none either, the move stands, since
  // undoing it would pin the character in place.
  if (ground_probe(collision, p0, probe_step(s), s.ground_snap, s.radius, s.heights[0])) {
    logger().trace("blocked by a ledge at {}", debug_text(p));
    p.x = p0.x;
    p.z = p0.z;
    s.velocity.x = 0;
    s.velocity.z = 0;
  }
}

void face(CharacterState& s, const behaviour::FacingTarget& target, float h) {
  const float cap = s.stance != 2 ? s.cover_facing_max_rate : s.facing_max_rate;
  const float delta = wrap_angle(target.yaw - s.yaw);
  // The exponential closes the same share of the gap over a given time however it is split into
  // sub-steps, until the rate cap applies. With smoothing 10, h of 1/120 and a gap of 1 radian the
  // turn is about 0.08; a cap of 6 cuts it to 0.05.
  s.yaw = wrap_angle(s.yaw + core::fclamp((1 - std::exp(-target.smoothing * h)) * delta, -cap * h, cap * h));
}

void substep(CharacterState& s, const CharacterControls& c, const FrameCollision& collision,
             const std::vector<const WallContact*>& all, float h) {
  // 6: the desired movement.
  float speed = target_speed(s);
  behaviour::Desired stick = behaviour::desired_direction(c);
  Vec3 d = stick.direction;
  bool desired = stick.present && s.stick > 0;
  if (desired) {
    // These normals come from the previous sub-step. A stick at 45 degrees into a wall keeps a
    // length of 0.7071, which then scales the speed, so pressing harder into the wall slides more
    // slowly. Below 0.05 it counts as no input.
    for (const Vec3& n : s.wall_normals) {
      const float into = dot(d, n);
      if (into < 0) d = sub(d, scale(n, into));
    }
    const float dl = length(d);
    if (dl < 0.05f) {
      desired = false;
    } else if (dl < 0.999f) {
      d = scale(d, 1 / dl);
      speed *= dl;
    }
  }
  if (desired && s.stance <= 1) {
    const float out = dot(d, s.wall_normal);
    // Pointing clearly away from the wall leaves cover. Otherwise the direction is projected onto
    // the wall and must keep 0.7071 of its length, so a stick more than 45 degrees off the wall
    // line brakes instead of sliding.
    if (out > 0.6f) {
      if (!s.action.running() && s.cover_mode == 2) behaviour::leave_cover(s);
    } else {
      d = sub(d, scale(s.wall_normal, out));
      Vec3 along;
      desired = length(d) >= 0.7071f && try_normalise(d, along);
      if (desired) d = along;
    }
  }
  // 7: the velocity.
  steer(s, desired, d, speed, h);
  // 8: move and collide.
  const Vec3 p0 = s.position;
  Vec3 p = add(p0, scale(flat(s.velocity), h));
  collide_with_points(p0, p, s.velocity, s.avoid_points);
  const float H = body_height(s);
  const float r = s.radius;
  const float step = probe_step(s);
  // The lowest probe sits a radius above step height so that its sphere clears anything that can
  // be stepped on. For a short body it is held down to the top probe's height, keeping the three
  // in order.
  const float low = fmin(step + r, H - r), top = H - r;
  const std::array<float, 3> probes = {low, (low + top) / 2, top};
  std::vector<const WallContact*> tris;
  for (const WallContact* t : all)
    if (considered(*t, p0.y, step, H)) tris.push_back(t);
  // Normals are gathered after the push so that they describe the resolved position, and ground is
  // probed last, at the final horizontal place.
  push_out_of_walls(s, tris, probes, p0, p);
  collect_wall_normals(s, tris, probes, p0, p);
  behaviour::probe_cover_edges(s, collision, p0, p);
  if (s.grounded) follow_ground(s, collision, p0, p);
  if (!s.grounded) land_or_fall(s, collision, h, p);
  s.position = p;
  // 9: the facing.
  if (const auto target = behaviour::facing_target(s, c, {d, desired}, desired)) face(s, *target, h);
}

}  // namespace

int substep_count(const CharacterState& s, float dt) {
  // Half the sprint speed is assumed as a minimum, because a character starting from rest can
  // speed up within the step. At dt 0.02, speed 25 and radius 0.3, time asks for 3 sub-steps and
  // travel for 4, keeping each move under half a radius.
  const float travel = fmax(flat_length(s.velocity), s.sprint_speed * 0.5f) * dt;
  const float by_time = std::ceil(dt * 120);
  const float by_travel = std::ceil(travel / (s.radius * 0.5f));
  const int n = core::saturate_cast<int>(fmax(by_time, by_travel));
  return n < 1 ? 1 : (n > 64 ? 64 : n);
}

std::optional<float> ground_probe(const FrameCollision& collision, const Vec3& point, float rise, float drop,
                                  float radius, float fallback_rise) {
  const auto centre = collision.frame_ground_height(point, rise);
  if (centre && *centre >= point.y - drop) return centre;
  // Ground found only with the larger rise is a ledge too high to step onto, so the result is none
  // and the side samples are not tried.
  if (!centre && collision.frame_ground_height(point, fallback_rise)) return std::nullopt;
  std::optional<float> best = centre;
  const float o = 0.7f * radius;
  // The highest side sample keeps a character supported when its centre has passed an edge but
  // part of its footprint has not. The result may lie below point.y minus drop, so callers compare
  // it themselves.
  for (const Vec3 offset : {Vec3{o, 0, 0}, Vec3{-o, 0, 0}, Vec3{0, 0, o}, Vec3{0, 0, -o}}) {
    const auto h = collision.frame_ground_height(add(point, offset), rise);
    if (h && (!best || *h > *best)) best = h;
  }
  return best;
}

void collide_with_points(const Vec3& start, Vec3& end, Vec3& velocity, const std::vector<Vec3>& points) {
  constexpr float r2 = 0.49f;  // 0.7 m
  for (const Vec3& q : points) {
    if (!(std::abs(q.y - start.y) <= 1.0f)) continue;
    const Vec3 d = flat(sub(end, start));
    // Without horizontal movement there is nothing to block, and the quadratic below would divide
    // by zero.
    if (!(dot(d, d) >= 1e-10f)) continue;
    const Vec3 r = flat(sub(start, q));
    Vec3 n;
    float u = 0;
    // A start already inside the circle keeps u at zero: movement further in is removed, while
    // movement outward passes, so the character can walk free.
    if (dot(r, r) < r2) {
      if (!try_normalise(r, n)) continue;
    } else {
      // Solves for the fraction of the move at which the circle is entered, taking the smaller
      // root. From 1 m away, moving 0.5 straight at the point, a is 0.25, b is -1 and c is 0.51,
      // giving u of 0.6 and a stop at 0.7 m.
      const float a = dot(d, d), b = 2 * dot(r, d), c = dot(r, r) - r2;
      const float disc = b * b - 4 * a * c;
      if (disc < 0) continue;
      u = (-b - std::sqrt(disc)) / (2 * a);
      if (!(u >= 0 && u <= 1)) continue;
      if (!try_normalise(add(r, scale(d, u)), n)) continue;
    }
    Vec3 remaining = scale(d, 1 - u);
    const float into = dot(remaining, n);
    if (u == 0 && into >= 0) continue;  // moving away
    if (into < 0) remaining = sub(remaining, scale(n, into));
    const Vec3 moved = add(add(start, scale(d, u)), remaining);
    // Writing end back lets each later point test the path as already bent by earlier ones.
    end.x = moved.x;
    end.z = moved.z;
    const float vin = dot(flat(velocity), n);
    if (vin < 0) {
      velocity.x -= n.x * vin;
      velocity.z -= n.z * vin;
    }
  }
}

void character_step(CharacterState& s, const CharacterControls& raw, const FrameCollision& collision, float dt) {
  s.events.clear();
  if (!(dt > 0) || !std::isfinite(dt)) return;
  // A velocity that is not finite would carry the position with it (an airborne character has no
  // ledge check to undo the move), so it is reset before moving and the position is kept.
  if (!finite(s.velocity)) {
    if (may_log_non_finite()) logger().error("player state went non-finite; resetting velocity");
    s.velocity = {};
  }
  CharacterControls c = raw;
  if (!std::isfinite(c.move_x) || !std::isfinite(c.move_z)) c.move_x = c.move_z = 0;
  if (!std::isfinite(c.view_yaw)) c.view_yaw = 0;
  const float m = fmin(std::hypot(c.move_x, c.move_z), 1.0f);
  const float dz = s.stick_deadzone;
  // Rescaling past the dead zone makes the stick start from zero: with a dead zone of 0.2, a
  // deflection of 0.6 gives 0.5. Testing dz first also avoids a zero divisor when dz is 1.
  s.stick = dz >= m ? 0.0f : fmin((m - dz) / (1 - dz), 1.0f);
  if (c.walk_toggle) s.walk_mode = !s.walk_mode;
  dt = fmin(dt, 0.25f);

  // A press latches sprint. Releasing after a short tap leaves it latched, while releasing after
  // longer than sprint_hold_time ends it. A stick below 0.25 drops the latch in either case.
  if (c.sprint && !s.sprint_prev) {
    s.sprint_latched = true;
    s.sprint_hold = dt;
    s.walk_mode = false;
  } else if (c.sprint) {
    s.sprint_hold += dt;
  } else if (s.sprint_prev && s.sprint_hold > s.sprint_hold_time) {
    s.sprint_latched = false;
  }
  s.sprint_prev = c.sprint;
  if (s.stick < 0.25f) s.sprint_latched = false;

  behaviour::update(s, c, collision, dt);

  // Counted after the behaviour update, which can change the velocity this depends on.
  const int n = substep_count(s, dt);
  const float h = dt / static_cast<float>(n);
  const float H = body_height(s);
  const float travel = fmax(flat_length(s.velocity), s.sprint_speed * 0.5f) * dt;
  // The buffer is borrowed from the character to reuse its capacity. kept holds pointers into it,
  // so it must not grow or be moved back until the last sub-step is done.
  std::vector<WallContact> contacts = std::move(s.contact_scratch);
  contacts.clear();
  // One query serves all sub-steps, so its radius covers the body plus the step's estimated travel
  // and a margin.
  collision.frame_sphere_contacts(add(s.position, {0, H / 2, 0}), H / 2 + s.radius + travel + 0.5f, contacts);
  std::vector<const WallContact*> kept;
  for (const WallContact& t : contacts) {
    if (t.kind == 2 && (t.attributes & (1u << 19))) continue;
    // The stance is read once here, so triangles skipped for cover stay skipped for the rest of
    // this step even if a sub-step leaves cover.
    if (t.kind == 2 && s.stance <= 1 && (t.attributes & (1u << 21))) continue;
    kept.push_back(&t);
  }
  const float yaw0 = s.yaw;
  for (int i = 0; i < n; ++i) substep(s, c, collision, kept, h);
  s.contact_scratch = std::move(contacts);
  s.yaw_rate = wrap_angle(s.yaw - yaw0) / dt;

  const float diff = s.position.y - s.smoothed_height;
  // A jump of more than 1 or being airborne snaps the smoothed height to the real one. Otherwise
  // it eases after it, more slowly upward than downward; a rise of 0.2 at dt 1/60 moves it by
  // about 0.04.
  if (std::abs(diff) > 1 || !s.grounded) {
    s.smoothed_height = s.position.y;
  } else {
    s.smoothed_height += (1 - std::exp(dt * (diff > 0 ? -14.0f : -22.0f))) * diff;
  }

  if (finite(s.position) && finite(s.velocity) && std::isfinite(s.yaw)) return;
  if (may_log_non_finite()) logger().error("player state went non-finite; resetting velocity");
  // Only a position or yaw that is itself not finite is replaced, so a bad velocity alone does not
  // send the character to the origin. The smoothed height is copied again because it was computed
  // from the bad state.
  s.velocity = {};
  if (!finite(s.position)) s.position = {};
  if (!std::isfinite(s.yaw)) s.yaw = 0;
  s.smoothed_height = s.position.y;
}

}  // namespace brenvik::game
