/*
 * Turns the state a client sends into the motion the world keeps for its player, decoding it
 * against the origin of that player's frame when floating frames are on.
 */
#include "brenvik/net/server/server/world_motion.hpp"

#include "brenvik/multisim/world_queries.hpp"
#include "server/world_vectors.hpp"

namespace brenvik::net::server {
namespace {

multisim::PlayerMotion world_motion(const protocol::ClientMotion& motion) {
  multisim::PlayerMotion out;
  out.player_id = motion.player_id;
  out.position = to_vec3(motion.position);
  out.velocity = to_vec3(motion.velocity);
  out.driving = motion.driving;
  out.facing = to_vec3(motion.facing);
  out.half_length = motion.half_length;
  out.half_width = motion.half_width;
  out.has_camera = motion.has_camera;
  out.camera_position = to_vec3(motion.camera_position);
  out.camera_direction = to_vec3(motion.camera_direction);
  out.has_look = motion.has_look;
  out.look = to_vec3(motion.look);
  out.flag_b = motion.flag_b;
  return out;
}

}  // namespace

// No origin means floating frames are off, which differs from an origin that happens to be at 0,
// 0.
std::optional<protocol::FrameOrigin> client_frame_origin(const Server& server, const ClientRecord& client) {
  if (!multisim::floating_frames_on(server.world)) return std::nullopt;
  const auto origin = multisim::player_frame_origin(server.world, client.world_player);
  return protocol::FrameOrigin{origin.x, origin.z};
}

// Returns the decoded motion after storing it; if decoding fails, the world keeps the player's
// earlier state.
std::optional<protocol::ClientMotion> store_client_motion(Server& server, const ClientRecord& client,
                                                          const protocol::ClientState& state, float seconds) {
  const auto origin = client_frame_origin(server, client);
  protocol::MotionPlayer player;
  player.player_id = client.player_id;
  // The size of the car comes from the server's record of the client, and a player without a
  // stored car is decoded without one.
  if (client.stored_car) {
    player.car = protocol::MotionPlayer::Car{client.stored_car->half_length, client.stored_car->half_width};
  }
  auto motion = protocol::decode_client_motion(player, state, origin, seconds);
  if (!motion) return std::nullopt;
  const multisim::FrameOrigin world_origin{origin ? origin->x : 0, origin ? origin->z : 0};
  // The world is keyed by world_player, while decoding above used player_id.
  multisim::set_player_state(server.world, client.world_player, world_motion(*motion), world_origin);
  return motion;
}

}  // namespace brenvik::net::server
