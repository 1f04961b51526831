#pragma once
// A client's state as its player's motion in the shared world.

#include <optional>

#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/motion.hpp"
#include "brenvik/net/server/server/server.hpp"

namespace brenvik::net::server {

// The player's last motion in world metres, or none without a world record.
inline const multisim::PlayerMotion* world_motion_of(const multisim::WorldPlayer* record) {
  return record ? &record->world_state : nullptr;
}

// The origin of the player's frame, none without floating frames.
std::optional<protocol::FrameOrigin> client_frame_origin(const Server& server, const ClientRecord& client);

// The state's motion extrapolated by `seconds`, stored as the player's in the world with the
// origin it is relative to; none when the state's rotation cannot be read.
std::optional<protocol::ClientMotion> store_client_motion(Server& server, const ClientRecord& client,
                                                          const protocol::ClientState& state, float seconds);

}  // namespace brenvik::net::server
