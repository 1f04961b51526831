#include "brenvik/game/combat/state/body_adapter.hpp"

#include <cmath>
#include <numbers>

#include "brenvik/game/peds/mod/clip_motion.hpp"

namespace brenvik::game {

CharacterControls npc_character_controls(const NpcControls& controls) {
  // The NPC's forward for yaw y is (sin y, 0, -cos y) and its right (cos y, 0, sin y).
  const float y = controls.yaw;
  const float dx = controls.move_z * std::sin(y) + controls.move_x * std::cos(y);
  const float dz = -controls.move_z * std::cos(y) + controls.move_x * std::sin(y);
  // The controller moves along (mx cos v + mz sin v, mx sin v - mz cos v) for view yaw v: that
  // map is its own inverse, so the stick for a world direction is the same map applied to it.
  const float v = wrap_heading(std::numbers::pi_v<float> - y);
  CharacterControls out;
  out.view_yaw = v;
  out.move_x = dx * std::cos(v) + dz * std::sin(v);
  out.move_z = dx * std::sin(v) - dz * std::cos(v);
  out.sprint = controls.run != 0;
  out.aim = controls.aim != 0;
  return out;
}

void npc_body_step(ArmedNpc& npc, const NpcControls& controls, const FrameCollision& collision, float dt,
                   BodyStep step) {
  npc.body.crouched = npc.crouch;
  step(npc.body, npc_character_controls(controls), collision, dt);
  npc.pos = npc.body.position;
}

}  // namespace brenvik::game
