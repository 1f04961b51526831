/*
 * Sends a mod's messages and chat lines to one player or to every named client. Both public
 * senders build a protocol message and hand it to send_from_mod, which picks the targets, encodes
 * once and queues the bytes on each target's message channel. A target whose channel has no room
 * loses that message, and the loss is counted against the mod.
 */
#include "brenvik/net/server/server/mod_sends.hpp"

#include <vector>

#include "brenvik/core/text.hpp"
#include "brenvik/net/server/server/client_messages.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::server {
namespace {

// `dropped` keeps the running total, while `unwarned` gathers the drops since the last warning, so
// a warning held back by warning_due is made up for by the count in the next one.
void note_mod_drop(Server& server, std::string_view mod) {
  auto found = server.mod_send_drops.find(mod);
  if (found == server.mod_send_drops.end())
    found = server.mod_send_drops.emplace(std::string(mod), ModSendDrops{}).first;
  ModSendDrops& drops = found->second;
  ++drops.dropped;
  ++drops.unwarned;
  if (!warning_due(drops.warned_at, server.tick)) return;
  server_log().warn("net: mod {}: a client's message channel is full, {} sends dropped", core::quote(mod),
                    drops.unwarned);
  drops.unwarned = 0;
}

}  // namespace

void send_from_mod(Server& server, std::string_view mod, std::optional<std::uint32_t> to,
                   const protocol::ServerMessage& message) {
  std::vector<std::uint64_t> targets;
  for (const auto& [id, client] : server.clients) {
    // A given player id matches whether or not the client has a name yet; without one, only
    // clients with a name are sent to.
    if (to ? client.player_id == *to : client.name.has_value()) {
      targets.push_back(id);
      if (to) break;
    }
  }
  if (targets.empty()) return;
  const protocol::Bytes bytes = protocol::encode_server_message(message);
  for (const std::uint64_t id : targets) {
    transport::ConnectionManager* connections = client_connections(server, id);
    // A target without a connection manager is skipped and not counted as a drop.
    if (!connections) continue;
    if (!connections->can_send_message(id, transport::kMessageChannel, bytes.size())) {
      note_mod_drop(server, mod);
      continue;
    }
    connections->send_message(id, transport::kMessageChannel, bytes);
  }
}

void send_mod_message(Server& server, std::string_view mod, std::optional<std::uint32_t> to, std::string_view channel,
                      std::span<const std::uint8_t> data) {
  // Exactly the limit still passes; anything over is dropped whole, never cut short.
  if (channel.size() > mod_channel_limit || data.size() > mod_data_limit) {
    server_log().warn("net: mod {}: a mod message over its size dropped ({} bytes of channel, {} of data)",
                      core::quote(mod), channel.size(), data.size());
    return;
  }
  send_from_mod(
      server, mod, to,
      protocol::server_msg::ModMessage{std::string(channel), std::vector<std::uint8_t>(data.begin(), data.end())});
}

void send_chat(Server& server, std::string_view mod, std::optional<std::uint32_t> to, std::string_view text) {
  send_from_mod(server, mod, to, protocol::server_msg::Chat{std::nullopt, clean_text(text, mod_chat_characters)});
}

}  // namespace brenvik::net::server
