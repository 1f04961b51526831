/*
 * Supplies the building blocks of a scripted NPC's step: noticing, giving up, turning, sliding,
 * aiming and taking outside orders. An order becomes a ScriptAction on the NPC, and for a mode 1
 * action the step update samples slide_curve and passes the newly gained distance to slide_body.
 * Body yaw points along (sin, cos) in x and z, while the yaw written to NpcControls is measured
 * with z negated, so the two must not be mixed.
 */
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/scripted/angles.hpp"
#include "brenvik/game/combat/scripted/scripted_step.hpp"
#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"

namespace brenvik::game {
namespace {

constexpr float pi = 3.14159265f;

// The slide's sideways travel in centimetres, one value per 1/30 s.
constexpr float slide_cm[20] = {0,    3.2f,  6.5f,  10.2f, 14.6f, 19.9f, 26.4f, 33.4f, 40.3f, 47.0f,
                                53.3f, 61.4f, 68.4f, 74.2f, 78.9f, 82.8f, 85.8f, 87.9f, 89.3f, 89.9f};

ScriptAction order_action(std::uint8_t mode, std::uint8_t side, std::uint8_t parameter, std::uint8_t code,
                          bool arrived) {
  ScriptAction a;
  a.mode = mode;
  a.side = side;
  a.parameter = parameter;
  a.code = code;
  a.arrived = arrived;
  return a;
}

}  // namespace

// An unarmed NPC and a weapon number at or past builtin_weapon_count both get class 0, which keeps
// the table read in range.
std::uint8_t weapon_class(const ArmedNpc& npc) {
  constexpr std::uint8_t classes[builtin_weapon_count] = {0, 1, 2, 3, 4, 0, 4, 0, 0, 0, 0};
  if (!npc.weapon || npc.weapon->weapon >= builtin_weapon_count) return 0;
  return classes[npc.weapon->weapon];
}

bool view_test(const ArmedNpc& npc, float heading, const Vec3& eye, const Vec3& point, bool narrow_notice) {
  constexpr float nears[3] = {6.0f, 3.0f, 1.5f};
  constexpr float fars[3] = {1.8f, 30.0f, 40.0f};
  const auto a = std::min<std::uint8_t>(static_cast<std::uint8_t>(npc.att), 2);
  const float near = narrow_notice ? 0.5f : nears[a];
  const float dx = point.x - eye.x, dy = point.y - eye.y, dz = point.z - eye.z;
  const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A sighting sets the clock to 30, so for about 10 seconds afterwards neither distance nor angle
  // can fail the test.
  if (npc.alert_time > 19.8f) return true;
  if (l <= 1.0f && !npc.no_close_notice) return true;
  if (l > fars[a]) return false;
  const float angle = flat_angle(std::sin(heading), std::cos(heading), dx, dz);
  // At index 1 a point 10 m off is past the 3 m near range and must lie within 45 degrees of the
  // heading, while at 2 m 90 degrees is enough. narrow_notice shrinks the near range to 0.5 m.
  return angle <= (l <= near ? pi / 2 : pi / 4);
}

// The caller acts on 100 or more. Faction, facing and lost health add at most 30 together, so only
// a superior focus within 90 degrees, or an NPC that yields or has no weapon, can reach it.
std::uint32_t surrender_score(const ArmedNpc& npc, const TargetView& view, const ScriptSense& sense, float distance) {
  if (!view.present) return 0;
  if (!npc.target && !(npc.alert_time > 30.0f * npc.alert_gain)) return 0;
  if (!sense.hostile || !(npc.alert_time > 0) || !(sense.focus_other || sense.weapon_shown)) return 0;
  if (!npc.blocked && (npc.beh == 16 || npc.beh == 31)) return 0;
  std::uint32_t score = npc.faction != 0 && sense.player_faction_one ? 10 : 0;
  // Measured from the target's heading to the NPC, so it tells whether the target faces the NPC,
  // not the reverse.
  const float angle = flat_angle(std::sin(view.heading), std::cos(view.heading), npc.pos.x - view.position.x,
                                 npc.pos.z - view.position.z);
  const bool moving = std::hypot(npc.body.velocity.x, npc.body.velocity.z) > 0.2f;
  if (angle <= pi / 4 && (distance > (moving ? 2.0f : 1.5f) || !npc.weapon)) score += 10;
  if (sense.focus_superior && angle <= pi / 2) score += 100;
  const float hurt = 1 - core::fclamp(npc.vitals.health / npc.vitals.max_health, 0.0f, 1.0f);
  score += core::saturate_cast<std::uint32_t>(hurt * 10.0f);
  if (npc.yields || !npc.weapon) score += 100;
  return score;
}

// Turns at most 3 pi radians per second, about 18 degrees in a 1/30 s step. A heading that is not
// finite leaves the yaw as it was.
void turn_toward(ArmedNpc& npc, float heading, float dt) {
  const float limit = 3 * pi * core::fmax(dt, 0.0f);
  const float diff = wrap_heading(heading - npc.body.yaw);
  if (!std::isfinite(diff)) return;
  npc.body.yaw = wrap_heading(npc.body.yaw + core::fclamp(diff, -limit, limit));
}

std::pair<float, float> slide_curve(std::uint8_t side, float t) {
  const float f = core::fmin(core::fmax(t, 0.0f) * 30.0f, 19.0f);
  // The index stops at 18 so that i + 1 stays in the table. For t = 0.05, f is 1.5 and i is 1,
  // giving 3.2 + 0.5 * 3.3 = 4.85 cm, returned as 0.0485 m.
  const int i = std::min(static_cast<int>(std::floor(f)), 18);
  float v = slide_cm[i] + (f - static_cast<float>(i)) * (slide_cm[i + 1] - slide_cm[i]);
  if (side == 2) v = -v;
  return {v * 0.01f, 0.0f};
}

void slide_body(ArmedNpc& npc, float x, float z, const FrameCollision& collision) {
  const float h = npc.body.yaw, c = std::cos(h), s = std::sin(h);
  float wx = x * c + z * s, wz = -x * s + z * c;
  const float r = std::hypot(wx, wz);
  // Rejects NaN as well as tiny moves, and keeps the divisions by r below valid.
  if (!(r >= 0.000001f)) return;
  const float radius = npc.body.radius;
  const Vec3 from{npc.pos.x, npc.pos.y + 1.0f, npc.pos.z};
  // The ray reaches one body radius past the move, so the shortened move leaves the body's edge at
  // the obstacle and not its centre.
  const FrameHit hit = collision.frame_segment_cast(from, {wx / r, 0, wz / r}, r + radius);
  if (hit.hit()) {
    const float keep = core::fmax(hit.distance - radius, 0.0f);
    if (keep < r) {
      wx *= keep / r;
      wz *= keep / r;
    }
  }
  npc.pos.x += wx;
  npc.pos.z += wz;
  npc.body.position = npc.pos;
}

void aim_at_point(ArmedNpc& npc, const TargetView& view, bool sees, bool ready, const Vec3& eye,
                  core::XorShift64Star& rng, float dt, float x, float z, NpcControls& out) {
  if (ready && npc.alert_time > 30.0f * npc.alert_gain) {
    if (sees) {
      aim_and_fire(npc, view, true, eye, rng, dt, out);
      return;
    }
    // Out of sight, the NPC aims at the given point without firing and reloads only once the
    // weapon is empty. Below the alert threshold it reloads earlier, under half a magazine.
    out.yaw = std::atan2(x - eye.x, -(z - eye.z));
    out.aim = 1;
    if (npc.weapon && npc.weapon->rounds == 0) out.reload = 1;
    return;
  }
  turn_toward(npc, std::atan2(x - npc.pos.x, z - npc.pos.z), dt);
  if (npc.weapon && !npc.weapon->reloading && !sees &&
      npc.weapon->rounds < weapon_def(npc.weapon->weapon).magazine / 2u)
    out.reload = 1;
}

void apply_order(ArmedNpc& npc, core::XorShift64Star& rng) {
  if (!npc.held || !npc.held_orders) return;
  const std::uint8_t k = weapon_class(npc);
  const bool f = npc.raised && npc.att == Attitude::Alerted && npc.alert_time > 0 &&
                 npc.alerted_time > npc.alert_patience && npc.weapon;
  const std::uint8_t order = npc.order_request;
  switch (order) {
    case 1:
    case 2:
    case 5:
      // A running action blocks the order, which stays in order_request and is tried again on the
      // next call.
      if (!npc.action) {
        std::uint8_t side = order == 1 ? 6 : 2;
        if (order == 5) side = (rng.step() & 1) == 0 ? 6 : 2;
        npc.held = false;
        npc.action = order_action(1, side, k, 4, true);
      }
      break;
    case 3:
      npc.held = false;
      npc.action = order_action(2, k, f ? 1 : 0, 5, true);
      break;
    case 6:
      // The NPC stays held and the request becomes 9, so once this action has finished a later
      // call releases it through case 9.
      npc.order_request = 9;
      npc.action = order_action(2, k, f ? 1 : 0, 5, true);
      break;
    case 4:
      npc.held = false;
      break;
    case 9:
      if (!npc.action) {
        npc.held = false;
        npc.att = Attitude::Alerted;
        npc.action = order_action(0, 0, 0, 18, false);
      }
      break;
    default:
      return;  // none, 7 and 8 change nothing
  }
  // Cases that break out of the switch stand the NPC up, even when a running action kept the order
  // from starting.
  set_crouch(npc, false);
}

}  // namespace brenvik::game
