#pragma once
// The motion that an accepted client state gives the shared world for its player each tick.

#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/pose.hpp"

namespace brenvik::net::protocol {

// What decode_client_motion reads of the server's record of the player.
struct MotionPlayer {
  std::uint32_t player_id = 0;
  struct Car {
    float half_length = 0, half_width = 0;
  };
  std::optional<Car> car;  // the car that the server keeps for the player, if any
};

struct ClientMotion {
  std::uint32_t player_id = 0;
  glm::vec3 position{};  // the predicted position, frame metres
  glm::vec3 velocity{};  // metres per second
  Quat rotation;         // the pose's rotation as assembled, before normalisation
  bool driving = false;
  glm::vec3 facing{};  // the normalised rotation applied to (0, 0, 1), while driving
  float half_length = 0, half_width = 0;
  bool has_camera = false;
  glm::vec3 camera_position{};
  glm::vec3 camera_direction{};
  bool has_look = false;
  glm::vec3 look{};
  bool flag_b = false;
};

// The motion for `state` extrapolated by `seconds`; nothing when the pose's index is above 3.
std::optional<ClientMotion> decode_client_motion(const MotionPlayer& player, const ClientState& state,
                                                 std::optional<FrameOrigin> origin, float seconds);

}  // namespace brenvik::net::protocol
