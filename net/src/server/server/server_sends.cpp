/*
 * Turns a message and its addressee into bytes on a connection. The sending functions choose the
 * recipients, encode the message and end in send_to_client, which drops it quietly when the client
 * has no live connection. A client is tied to his transport by an index into server.transports,
 * and client_connections resolves it for sending and disconnecting alike.
 */
#include "brenvik/net/server/server/server_sends.hpp"

#include "brenvik/core/log.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::net::server {

const core::log::Logger& server_log() {
  static const core::log::Logger logger("brenvik_net::server");
  return logger;
}

transport::ConnectionManager* client_connections(Server& server, std::uint64_t client_id) {
  const auto slot = server.client_transport.find(client_id);
  // A stored index is checked against the list before use. The result points into the transports
  // vector, so it should not be kept across add_udp_endpoint, whose push_back may move the slots.
  if (slot == server.client_transport.end() || slot->second >= server.transports.size()) return nullptr;
  return &server.transports[slot->second].connections;
}

void send_to_client(Server& server, std::uint64_t client_id, std::uint8_t channel, protocol::Bytes bytes) {
  // A client whose connection ended this update keeps his record until his departure is
  // handled: what is said to him then (another leaver's PlayerLeft) has nowhere to go.
  auto* connections = client_connections(server, client_id);
  if (connections && connections->is_connected(client_id)) connections->send_message(client_id, channel, std::move(bytes));
}

void send_message_to_client(Server& server, std::uint64_t client_id, const protocol::ServerMessage& message) {
  send_to_client(server, client_id, transport::kMessageChannel, protocol::encode_server_message(message));
}

void broadcast_server_message(Server& server, const protocol::ServerMessage& message) {
  // Encoded once, then copied for each recipient.
  const protocol::Bytes bytes = protocol::encode_server_message(message);
  std::vector<std::uint64_t> joined;
  for (const auto& [id, client] : server.clients) {
    // A client without a name has not joined yet and hears no broadcasts.
    if (client.name) joined.push_back(id);
  }
  for (const std::uint64_t id : joined) send_to_client(server, id, transport::kMessageChannel, bytes);
}

// The first client with this player id gets the message; with no match nothing is sent.
void send_to_player(Server& server, std::uint32_t player_id, const protocol::ServerMessage& message) {
  for (const auto& [id, client] : server.clients) {
    if (client.player_id == player_id) {
      send_message_to_client(server, id, message);
      return;
    }
  }
}

void disconnect_client(Server& server, std::uint64_t client_id) {
  auto* connections = client_connections(server, client_id);
  if (connections && connections->is_connected(client_id)) connections->disconnect(client_id);
}

void disconnect_client(Server& server, std::uint64_t client_id, std::string reason) {
  auto* connections = client_connections(server, client_id);
  if (connections && connections->is_connected(client_id)) connections->disconnect(client_id, std::move(reason));
}

void add_udp_endpoint(Server& server, std::unique_ptr<transport::UdpLink> link) {
  TransportSlot slot(transport::ConnectionManager(transport::connection_config()));
  slot.link = std::move(link);
  // Appended at the end, so the indices already held in client_transport keep their meaning.
  server.transports.push_back(std::move(slot));
}

}  // namespace brenvik::net::server
