#pragma once
// A stand-in for the on-foot controller where a test needs no physics: it moves the body along
// the stick (turned by the view yaw as the controller does) at the body's walk, run or sprint
// speed, faces the view yaw while aiming and the movement otherwise, and sets the body on the
// ground below it.

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/player/character.hpp"

namespace brenvik::game::testing {

inline void fake_character_step(CharacterState& body, const CharacterControls& c, const FrameCollision& collision,
                                float dt) {
  const float v = c.view_yaw;
  const float dx = c.move_x * std::cos(v) + c.move_z * std::sin(v);
  const float dz = c.move_x * std::sin(v) - c.move_z * std::cos(v);
  const float stick = core::fmin(std::hypot(dx, dz), 1.0f);
  float speed = 0;
  if (stick > body.stick_deadzone)
    speed = c.sprint ? body.sprint_speed : stick < body.run_threshold ? body.walk_speed : body.run_speed;
  if (body.speed_limit) speed = core::fmin(speed, *body.speed_limit);
  const float length = std::hypot(dx, dz);
  body.velocity = {};
  if (speed > 0 && length > 0) body.velocity = {dx / length * speed, 0, dz / length * speed};
  body.position.x += body.velocity.x * dt;
  body.position.z += body.velocity.z * dt;
  if (auto ground = collision.frame_ground_height(body.position, 0.4f)) {
    body.position.y = *ground;
    body.ground_height = *ground;
  }
  if (c.aim)
    body.yaw = v;
  else if (speed > 0 && length > 0)
    body.yaw = std::atan2(dx, dz);
}

}  // namespace brenvik::game::testing
