#pragma once
// The server side of the channel layer for one transport: a connection per client id, made from
// one ConnectionSettings, and the queue of connection events that the server drains each tick.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/net/transport/connection.hpp"
#include "brenvik/net/transport/connection_settings.hpp"

namespace brenvik::net::transport {

struct ClientConnected {
  std::uint64_t client_id = 0;
  bool operator==(const ClientConnected&) const = default;
};
struct ClientDisconnected {
  std::uint64_t client_id = 0;
  std::string reason;
  bool operator==(const ClientDisconnected&) const = default;
};
using ConnectionEvent = std::variant<ClientConnected, ClientDisconnected>;

class ConnectionManager {
 public:
  explicit ConnectionManager(ConnectionSettings settings) : settings_(std::move(settings)) {}

  // Advances every connection; a connection that ended (a bad packet, a full reliable channel,
  // the server's own disconnect) is removed, reported as an event and left for the transport
  // to close (closed_clients).
  void update(Duration elapsed);
  std::optional<ConnectionEvent> next_event();

  // Queues a message; an unknown client is logged as "Tried to send a message to invalid client
  // {}" and the message dropped.
  void send_message(std::uint64_t client_id, std::uint8_t channel, Bytes message);
  std::optional<Bytes> receive_message(std::uint64_t client_id, std::uint8_t channel);
  bool can_send_message(std::uint64_t client_id, std::uint8_t channel, std::size_t size) const;
  std::uint64_t available_memory(std::uint64_t client_id, std::uint8_t channel) const;
  // Marks a client as disconnected by the server; the event follows in the next update.
  void disconnect(std::uint64_t client_id);
  // The same with the reason the event carries.
  void disconnect(std::uint64_t client_id, std::string reason);
  void disconnect_all();

  // The transport's side: a new connection (false when the id is taken), a connection the
  // transport lost (queues the event), a received packet, the packets to send.
  bool add_connection(std::uint64_t client_id);
  void remove_connection(std::uint64_t client_id, std::string reason);
  void process_packet(std::uint64_t client_id, std::span<const std::uint8_t> packet);
  std::vector<Bytes> packets_to_send(std::uint64_t client_id);
  // The clients whose connection ended on this side since the last call; the transport tells
  // their peers.
  std::vector<std::uint64_t> take_closed_clients();

  bool is_connected(std::uint64_t client_id) const { return connections_.contains(client_id); }
  std::vector<std::uint64_t> client_ids() const;
  std::size_t connected_clients() const { return connections_.size(); }
  const Connection* connection(std::uint64_t client_id) const;
  const ConnectionSettings& settings() const { return settings_; }

 private:
  void close_ended();

  ConnectionSettings settings_;
  std::map<std::uint64_t, Connection> connections_;  // ordered: every pass visits clients by id
  std::deque<ConnectionEvent> events_;
  std::vector<std::uint64_t> closed_;
};

}  // namespace brenvik::net::transport
