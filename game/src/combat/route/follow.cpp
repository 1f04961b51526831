/*
 * Glides an NPC along its scripted route toward a target parameter, one time step per call.
 * follow_route finds where the NPC stands on the route, advances by the speed for its health and
 * gait, and writes position, velocity and yaw straight into the body. A false result means the
 * body was not moved and the glide has been dropped.
 */
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/state/state_rules.hpp"

namespace brenvik::game {
namespace {

// Rows by health tier (51 % and more, 21 to 50 %, below 21 %), columns by gait 1..3.
constexpr float speed_table[3][3] = {{1.79f, 2.83f, 5.2f}, {1.33f, 2.7f, 2.7f}, {1.58f, 1.58f, 1.58f}};

void stop_gliding(ArmedNpc& npc) {
  npc.glide.reset();
  npc.glide_time = 0;
}

}  // namespace

float route_speed(std::uint32_t health_pct, std::uint8_t gait) {
  const int tier = health_pct < 21 ? 2 : health_pct < 51 ? 1 : 0;
  // Gait 0 shares the column of gait 1, and gaits above 3 share that of gait 3.
  const int column = gait == 0 ? 0 : gait > 3 ? 2 : gait - 1;
  return speed_table[tier][column];
}

void reset_body_motion(CharacterState& body) {
  body.action.state = 2;
  body.lean_side = 2;
  body.wall_end_side = 2;
  body.peek_flags[0] = body.peek_flags[1] = false;
  body.cover_mode = 2;
  body.stance = 2;
  body.cover_blend = 0;
  body.peek_param = 0;
}

bool follow_route(ArmedNpc& npc, float move_x, float move_z, float dt) {
  if (!npc.script || !npc.glide) {
    npc.glide.reset();
    return false;
  }
  const Route& route = *npc.script;
  const float target = *npc.glide;
  // The negated comparisons also turn away NaN in the time, length or target.
  if ((move_x == 0 && move_z == 0) || !(dt > 0) || !(route.length > 0) || !(target >= 0 && target <= 1)) {
    stop_gliding(npc);
    return false;
  }
  CharacterState& body = npc.body;
  float speed = route_speed(health_percent(npc.vitals), npc.gait);
  if (body.speed_limit) speed = core::fmin(speed, *body.speed_limit);

  // Only about 3 units of route to each side of route.t are searched, so a route that passes close
  // to itself cannot pull the NPC onto another stretch.
  const float w = 3.0f / core::fmax(route.length, 0.01f);
  const float c = route_nearest_t(route, npc.pos.x, npc.pos.z, route.t - w, route.t + w).first;
  const float step = speed * dt;
  const float diff = target - c;
  const float sign = diff > 0 ? 1.0f : diff < 0 ? -1.0f : diff;
  const float along = core::fmin(std::abs(diff), step / route.length);
  const float next = c + sign * along;

  const Vec3 p = route_offset_point(route, next);
  const float dx = p.x - npc.pos.x, dz = p.z - npc.pos.z;
  const float d = std::hypot(dx, dz);
  // More than 0.6 beyond one step from the route means the NPC was moved off it, and the glide
  // ends instead of dragging it back.
  if (d > 0.6f + step) {
    stop_gliding(npc);
    return false;
  }
  float mx = dx, mz = dz;
  if (d > step) {
    mx = dx * step / d;
    mz = dz * step / d;
  }
  // The glide ends once the target is within 0.02 and this step reaches the point; the last move
  // below is still made and reported as true.
  if (route.length * std::abs(target - next) < 0.02f && step >= d) stop_gliding(npc);

  if (d > 0.0001f) body.yaw = std::atan2(dx, dz);
  body.position.x = npc.pos.x + mx;
  body.position.z = npc.pos.z + mz;
  body.position.y = p.y;
  body.ground_height = p.y;
  body.velocity = {mx / dt, 0, mz / dt};
  body.grounded = true;
  reset_body_motion(body);
  npc.pos = body.position;
  return true;
}

}  // namespace brenvik::game
