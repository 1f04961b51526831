#include "brenvik/net/server/server/player_actions.hpp"

#include "brenvik/core/log.hpp"
#include "brenvik/net/server/server/server_sends.hpp"

namespace brenvik::net::server {

void restrain_player(Server& server, std::uint32_t player_id, bool restrained) {
  for (auto& [id, client] : server.clients) {
    if (client.player_id != player_id) continue;
    if (client.restrained == restrained) return;
    client.restrained = restrained;
    server_log().info("net: player {} {}", player_id, restrained ? "restrained" : "released");
    send_message_to_client(server, id, protocol::server_msg::Restrained{restrained});
    return;
  }
}

}  // namespace brenvik::net::server
