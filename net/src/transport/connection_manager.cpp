/*
 * Keeps a Connection per client id and turns changes in that set into events, which next_event
 * hands out oldest first. Packets pass through process_packet and packets_to_send, messages
 * through send_message and receive_message. A disconnect leaves the entry in connections_;
 * close_ended, run by update and take_closed_clients, erases ended entries, queues their
 * ClientDisconnected and stores their ids in closed_. remove_connection erases at once and leaves
 * closed_ alone.
 */
#include "brenvik/net/transport/connection_manager.hpp"

#include "brenvik/core/log.hpp"

namespace brenvik::net::transport {

namespace {
const core::log::Logger& logger() {
  static const core::log::Logger log("brenvik_net::transport");
  return log;
}
}  // namespace

void ConnectionManager::update(Duration elapsed) {
  for (auto& [id, connection] : connections_) connection.update(elapsed);
  // Swept after the updates, so a connection that ends during this step is reported in the same
  // call.
  close_ended();
}

void ConnectionManager::close_ended() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->second.is_disconnected()) {
      ++it;
      continue;
    }
    // The reason and the id are copied out before erase, which destroys the entry they live in.
    events_.push_back(ClientDisconnected{it->first, *it->second.disconnect_reason()});
    closed_.push_back(it->first);
    it = connections_.erase(it);
  }
}

std::optional<ConnectionEvent> ConnectionManager::next_event() {
  if (events_.empty()) return std::nullopt;
  ConnectionEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void ConnectionManager::send_message(std::uint64_t client_id, std::uint8_t channel, Bytes message) {
  const auto it = connections_.find(client_id);
  if (it == connections_.end()) {
    logger().error("Tried to send a message to invalid client {}", client_id);
    return;
  }
  it->second.send_message(channel, std::move(message));
}

std::optional<Bytes> ConnectionManager::receive_message(std::uint64_t client_id, std::uint8_t channel) {
  const auto it = connections_.find(client_id);
  if (it == connections_.end()) return std::nullopt;
  return it->second.receive_message(channel);
}

bool ConnectionManager::can_send_message(std::uint64_t client_id, std::uint8_t channel, std::size_t size) const {
  const auto it = connections_.find(client_id);
  return it != connections_.end() && it->second.can_send_message(channel, size);
}

std::uint64_t ConnectionManager::available_memory(std::uint64_t client_id, std::uint8_t channel) const {
  const auto it = connections_.find(client_id);
  return it == connections_.end() ? 0 : it->second.available_memory(channel);
}

void ConnectionManager::disconnect(std::uint64_t client_id) { disconnect(client_id, "disconnected by server"); }

// Unknown ids are ignored. The entry stays until the next close_ended, so calls with this id still
// find it meanwhile.
void ConnectionManager::disconnect(std::uint64_t client_id, std::string reason) {
  const auto it = connections_.find(client_id);
  if (it != connections_.end()) it->second.disconnect(std::move(reason));
}

void ConnectionManager::disconnect_all() {
  for (auto& [id, connection] : connections_) connection.disconnect("disconnected by server");
}

bool ConnectionManager::add_connection(std::uint64_t client_id) {
  // An ended connection that has not been swept still holds its id, so adding that id fails
  // without an event.
  if (connections_.contains(client_id)) return false;
  connections_.emplace(client_id, Connection(settings_, Side::server));
  events_.push_back(ClientConnected{client_id});
  return true;
}

void ConnectionManager::remove_connection(std::uint64_t client_id, std::string reason) {
  if (connections_.erase(client_id) == 0) return;
  events_.push_back(ClientDisconnected{client_id, std::move(reason)});
}

void ConnectionManager::process_packet(std::uint64_t client_id, std::span<const std::uint8_t> packet) {
  const auto it = connections_.find(client_id);
  if (it != connections_.end()) it->second.process_packet(packet);
}

std::vector<Bytes> ConnectionManager::packets_to_send(std::uint64_t client_id) {
  const auto it = connections_.find(client_id);
  if (it == connections_.end()) return {};
  return it->second.packets_to_send();
}

std::vector<std::uint64_t> ConnectionManager::take_closed_clients() {
  // Sweeps first to catch disconnects made since the last update; the exchange empties closed_, so
  // an id is handed out once.
  close_ended();
  return std::exchange(closed_, {});
}

std::vector<std::uint64_t> ConnectionManager::client_ids() const {
  std::vector<std::uint64_t> ids;
  ids.reserve(connections_.size());
  for (const auto& [id, connection] : connections_) ids.push_back(id);
  return ids;
}

// Returns a pointer into connections_, or null for an unknown id. It must not be kept across calls
// that erase entries, such as update or remove_connection.
const Connection* ConnectionManager::connection(std::uint64_t client_id) const {
  const auto it = connections_.find(client_id);
  return it == connections_.end() ? nullptr : &it->second;
}

}  // namespace brenvik::net::transport
