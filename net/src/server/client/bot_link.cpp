/*
 * Keeps a bot's own status in step with its connection: disconnecting records a reason and closes
 * the connection if it is still open.
 */
#include "brenvik/net/server/client/bot_link.hpp"

namespace brenvik::net::server {

void mark_bot_disconnected(BotChannels& client, std::string reason) {
  // Later calls change nothing, so the first reason stands.
  if (client.status == BotStatus::disconnected) return;
  client.status = BotStatus::disconnected;
  client.reason = std::move(reason);
  if (!client.connection.is_disconnected()) client.connection.disconnect(client.reason);
}

bool bot_connected(const BotChannels& client) {
  return client.status == BotStatus::connected && !client.connection.is_disconnected();
}

}  // namespace brenvik::net::server
