#pragma once
// The client side of the connection layer: it walks the token's server addresses with requests
// and responses, then keeps the connection alive and carries payloads. No socket of its own.

#include <cstdint>
#include <optional>
#include <span>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/netcode_server.hpp"

namespace brenvik::net::transport::netcode {

enum class ClientState : int {
  token_expired = -6,
  invalid_token = -5,
  timed_out = -4,
  response_timed_out = -3,
  request_timed_out = -2,
  denied = -1,
  disconnected = 0,
  sending_request = 1,
  sending_response = 2,
  connected = 3,
};

const char* client_state_name(ClientState state);

class Client {
 public:
  // Starts sending requests to the token's first address at the next update.
  Client(ConnectToken token, Duration current_time, SendFn send);

  // Advances the clock: resends the handshake packet, sends keep-alives, moves on to the next
  // server address or to an error state when an attempt times out.
  void update(Duration elapsed);
  // What one datagram means; only the current server address is heard. A payload views an
  // internal buffer until the next call.
  std::optional<std::span<const std::uint8_t>> process(const SocketAddress& from, std::span<const std::uint8_t> datagram);
  // Sends a payload while connected (1 to kMaxPayload bytes); false otherwise.
  bool send_payload(std::span<const std::uint8_t> payload);
  // Tells the server with redundant disconnect packets while connected.
  void disconnect();

  ClientState state() const { return state_; }
  bool is_connected() const { return state_ == ClientState::connected; }
  // Error states and disconnected end the client.
  bool has_ended() const { return static_cast<int>(state_) <= 0; }
  std::uint32_t client_index() const { return client_index_; }
  std::uint32_t max_clients() const { return max_clients_; }
  const SocketAddress& server_address() const { return token_.server_addresses[address_index_]; }

 private:
  void start_attempt(std::size_t address_index);
  void attempt_failed(ClientState failure);
  void send(const Packet& packet);
  void send_request();

  ConnectToken token_;
  SendFn send_;
  Duration now_;
  Duration attempt_started_{0};
  Duration last_receive_{0};
  std::optional<Duration> last_send_;
  ClientState state_ = ClientState::sending_request;
  std::size_t address_index_ = 0;
  std::uint64_t sequence_ = 0;
  ReplayWindow replay_;
  std::optional<ResponsePacket> response_;
  std::uint32_t client_index_ = 0;
  std::uint32_t max_clients_ = 0;
  std::array<std::uint8_t, kMaxPacketSize> out_{};
  std::array<std::uint8_t, kMaxPayload> plain_{};
};

}  // namespace brenvik::net::transport::netcode
