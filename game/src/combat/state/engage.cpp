/*
 * Turns the will to fight into controls: where to look, whether to aim, fire or reload, and how to
 * walk. Firing is held back by a chain of conditions and by counters kept on the NPC between
 * calls, namely the shot timer, the rounds left in the burst and the pause after it. The choice
 * between attacking and taking cover is made here too, with the cover search as its source.
 * Movement is given relative to the requested yaw, so the yaw has to be written before the
 * steering.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/state/cover.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"

namespace brenvik::game {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

float horizontal_speed(const Vec3& v) { return std::hypot(v.x, v.z); }

void face_point(const Vec3& point, const Vec3& eye, NpcControls& out) {
  // Control yaw has z negated, unlike body.yaw, whose forward direction is (sin, cos). A point
  // straight along +z gives pi here but a body heading of 0.
  out.yaw = std::atan2(point.x - eye.x, -(point.z - eye.z));
}

// The spread in degrees of the next shot.
float shot_spread(const ArmedNpc& npc, const TargetView& view, const WeaponDef& def, const Vec3& eye) {
  const NpcTuning& t = npc.tuning;
  float spread = t.aim_spread + def.inaccuracy;
  if (horizontal_speed(npc.body.velocity) >= 0.2f) spread += 0.25f;
  // Posture adds up to one degree: 0 adds nothing, and 3 or more adds 1.
  spread += static_cast<float>(std::min<std::uint8_t>(view.posture, 3)) / 3.0f;
  if (npc.bloom >= 1.5f) spread += 0.25f;
  // The extra spread shrinks evenly while the target stays in sight. With settle_time 2,
  // settle_spread 4 and 0.5 seen so far, it is 1.5 / 2 * 4 = 3 degrees.
  if (t.settle_time > 0 && npc.seen_time < t.settle_time)
    spread += (t.settle_time - core::fmax(npc.seen_time, 0.0f)) / t.settle_time * t.settle_spread;
  const float toward = (view.position.x - eye.x) * std::sin(view.heading) + (view.position.z - eye.z) * std::cos(view.heading);
  if (view.facing_known && toward > 0) spread += 3.0f;  // the target faces away
  return spread;
}

}  // namespace

// Turns a world direction into sideways and forward parts for the given control yaw. Moving
// exactly where the yaw points gives (0, speed), and a zero or infinite direction gives no
// movement.
std::pair<float, float> steer_local(const Vec3& d, float yaw, float speed) {
  const float len = std::hypot(d.x, d.z);
  float gx = 0, gz = 0;
  if (len > 0 && std::isfinite(len)) {
    gx = d.x / len;
    gz = d.z / len;
  }
  const float sy = std::sin(yaw), cy = std::cos(yaw);
  const float r = core::fclamp(speed, 0.0f, 1.0f);
  return {(sy * gz + cy * gx) * r, (gx * sy - cy * gz) * r};
}

void aim_and_fire(ArmedNpc& npc, const TargetView& view, bool allowed, const Vec3& eye, core::XorShift64Star& rng,
                  float dt, NpcControls& out) {
  const float dx = view.aim_point.x - eye.x, dz = view.aim_point.z - eye.z;
  out.yaw = std::atan2(dx, -dz);
  out.aim = npc.weapon ? 1 : 0;
  if (!npc.weapon) return;
  if (npc.weapon->rounds == 0) {
    out.reload = 1;
    return;
  }
  // The timer runs down just while this function is called with a loaded weapon, so time spent
  // elsewhere does not count.
  npc.fire_timer -= dt;
  // Tests the real body heading, not the yaw requested above, so a shot waits until the body has
  // turned to within 45 degrees.
  const bool facing = std::abs(wrap_heading(std::atan2(dx, dz) - npc.body.yaw)) <= pi / 4;
  if (!(facing && allowed && !view.no_fire && view.present && view.vulnerable && npc.fire_timer <= 0 &&
        npc.alerted_time >= npc.alert_patience && npc.pause <= 0 && !npc.friend_in_line && npc.can_act &&
        !npc.hold_fire))
    return;
  const WeaponDef& def = weapon_def(npc.weapon->weapon);
  if (npc.burst_left == 0) {
    // A burst has at least one round, and the upper bound cannot fall below the lower, which keeps
    // the modulus above zero. With 2 and 4 the draw gives 2, 3 or 4.
    const std::uint32_t lo = std::max<std::uint32_t>(def.burst.fewest, 1);
    const std::uint32_t hi = std::max<std::uint32_t>(lo, def.burst.most);
    npc.burst_left = lo + static_cast<std::uint32_t>(rng.next() % (hi - lo + 1));
  }
  out.fire = 1;
  out.fire_at = view.aim_point;
  out.spread = shot_spread(npc, view, def, eye);
  npc.burst_left -= 1;
  npc.fire_timer = def.fire_interval;
  if (npc.burst_left == 0) {
    // Against an evasive target on the move the next burst follows without a pause.
    if (view.evasive && horizontal_speed(view.velocity) > 0.25f)
      npc.pause = 0;
    else if (npc.no_pause)
      npc.pause = 0;
    else
      npc.pause = rng.uniform(npc.tuning.pause_min, npc.tuning.pause_max);
  }
}

void face_or_fire(ArmedNpc& npc, const TargetView& view, bool allowed, const Vec3& eye, core::XorShift64Star& rng,
                  float dt, NpcControls& out) {
  if (npc.raised) {
    aim_and_fire(npc, view, allowed, eye, rng, dt, out);
    return;
  }
  face_point(view.aim_point, eye, out);
  out.aim = npc.weapon ? 1 : 0;
}

NpcState choose_engagement(ArmedNpc& npc, const TargetView& view, const FrameCollision& collision,
                           core::XorShift64Star& rng) {
  // An aggressive NPC skips the cover search in about 70 percent of cases; other orders draw no
  // random number here.
  if (std::holds_alternative<npc_order::Aggressive>(npc.order) && rng.uniform() >= 0.3f) return npc_state::Attack{};
  if (auto cover = find_cover_cached(npc, collision, npc.pos, view.sight_point))
    return npc_state::MoveToCover{*cover, 5.0f};
  return npc_state::Attack{};
}

void approach_target(ArmedNpc& npc, const TargetView& view, float distance, const Vec3& eye, NpcControls& out) {
  const float r = std::hypot(view.position.x - npc.pos.x, view.position.z - npc.pos.z);
  face_point(view.aim_point, eye, out);
  out.aim = npc.weapon && r < 12 ? 1 : 0;
  auto& points = npc.path.points;
  std::size_t reached = 0;
  // Drops the leading waypoints already within 0.35 and stops at the first that is farther, so the
  // order of the path is kept.
  while (reached < points.size() &&
         std::hypot(points[reached].x - npc.pos.x, points[reached].z - npc.pos.z) < 0.35f)
    ++reached;
  points.erase(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(reached));
  const Vec3 steer = points.empty() ? view.position : points.front();
  // Remaining waypoints are followed even inside the wanted distance; without them the NPC stops
  // there.
  if (r > distance || !points.empty()) {
    const Vec3 d{steer.x - npc.pos.x, steer.y - npc.pos.y, steer.z - npc.pos.z};
    std::tie(out.move_x, out.move_z) = steer_local(d, out.yaw, r > 6 ? 1.0f : 0.5f);
    out.run = !out.aim && r > 12 ? 1 : 0;
  }
  npc.crouch = false;
}

}  // namespace brenvik::game
