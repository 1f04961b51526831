/*
 * Turns a client's packed state into floating-point motion, moved ahead by a number of seconds
 * along its velocity.
 */
#include "brenvik/net/protocol/motion.hpp"

namespace brenvik::net::protocol {

std::optional<ClientMotion> decode_client_motion(const MotionPlayer& player, const ClientState& state,
                                                 std::optional<FrameOrigin> origin, float seconds) {
  // An index above 3 names no quaternion component, and then the whole motion is refused.
  const auto rotation = assemble_rotation(state.pose.index, state.pose.components);
  if (!rotation) return std::nullopt;
  ClientMotion m;
  m.player_id = player.player_id;
  m.rotation = *rotation;
  m.velocity = decode_velocity(state.velocity);
  // At 2 m/s along x and 0.5 seconds, the position moves 1 metre past the one sent.
  m.position = decode_position(state.pose.position, origin) + m.velocity * seconds;
  if (player.car && state.driving) {
    m.driving = true;
    // The assembled quaternion can be longer than 1, and rotate needs unit length.
    m.facing = rotate(normalized(*rotation), {0.0f, 0.0f, 1.0f});
    m.half_length = player.car->half_length;
    m.half_width = player.car->half_width;
  }
  if (state.camera) {
    m.has_camera = true;
    m.camera_position = decode_position(state.camera->position, origin);
    m.camera_direction = decode_direction(state.camera->direction);
  } else {
    // Without a camera the eye point follows the position already moved ahead.
    m.camera_position = m.position + glm::vec3{0.0f, 1.5f, 0.0f};
  }
  if (state.look) {
    m.has_look = true;
    m.look = decode_direction(*state.look);
  }
  m.flag_b = state.flag_b;
  return m;
}

}  // namespace brenvik::net::protocol
