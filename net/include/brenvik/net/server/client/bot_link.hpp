#pragma once
// The bot's side of its connection to the server: a client-side channel connection with the
// status the bot keeps, and the link end that carries its packets. In the server program the
// end is an in-memory queue pair (server/bot_links.hpp); tests also run it over UDP.

#include <cstdint>
#include <string>

#include "brenvik/net/transport/connection.hpp"

namespace brenvik::net::server {

enum class BotStatus : std::uint8_t { connecting, connected, disconnected };

struct BotChannels {
  transport::Connection connection;
  BotStatus status = BotStatus::connecting;  // connecting until the link end's first poll
  std::string reason;                        // why it ended, once disconnected
  std::uint64_t bytes_in = 0;                // packet bytes the link end delivered
  std::uint64_t bytes_out = 0;               // packet bytes the link end took to send

  explicit BotChannels(const transport::ConnectionSettings& settings)
      : connection(settings, transport::Side::client) {}
};

// Ends the client; the first reason stays.
void mark_bot_disconnected(BotChannels& client, std::string reason);
// Connected and the channels still running.
bool bot_connected(const BotChannels& client);

// The bot's end of a link, as its client's transport.
class BotLink {
 public:
  virtual ~BotLink() = default;
  // On the first call marks a connecting client connected (once the transport is up); then
  // hands every packet that arrived to the client.
  virtual void poll(transport::Duration elapsed, BotChannels& client) = 0;
  // Sends the packets the client has queued.
  virtual void flush(BotChannels& client) = 0;
  virtual std::uint64_t client_id() const = 0;
  // Closes the way towards the server, which then drops the connection.
  virtual void disconnect() = 0;
};

}  // namespace brenvik::net::server
