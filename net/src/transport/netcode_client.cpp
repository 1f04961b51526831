/*
 * Runs the client's side of a connection made with a connect token: a request, the answer to a
 * challenge, then payloads and keep-alives. update moves the clock, ends attempts that time out
 * and sends what is due, while process reads datagrams and moves the state on. A failed attempt
 * starts over at the token's next address; at the last address the failure becomes the state. Time
 * passes only through update, so time-outs and resends depend on regular calls.
 */
#include "brenvik/net/transport/netcode_client.hpp"

namespace brenvik::net::transport::netcode {

const char* client_state_name(ClientState state) {
  switch (state) {
    case ClientState::token_expired: return "connect token expired";
    case ClientState::invalid_token: return "invalid connect token";
    case ClientState::timed_out: return "connection timed out";
    case ClientState::response_timed_out: return "connection response timed out";
    case ClientState::request_timed_out: return "connection request timed out";
    case ClientState::denied: return "connection denied";
    case ClientState::disconnected: return "disconnected";
    case ClientState::sending_request: return "sending connection request";
    case ClientState::sending_response: return "sending connection response";
    case ClientState::connected: return "connected";
  }
  return "unknown";
}

Client::Client(ConnectToken token, Duration current_time, SendFn send)
    : token_(std::move(token)), send_(std::move(send)), now_(current_time) {
  init_sodium();
  // The timestamp check also keeps the unsigned subtraction in update from wrapping below zero.
  if (token_.server_addresses.empty() || token_.server_addresses.size() > kMaxTokenAddresses ||
      token_.create_timestamp > token_.expire_timestamp) {
    state_ = ClientState::invalid_token;
    return;
  }
  start_attempt(0);
}

// Clearing last_send_ makes the request due at the next update. sequence_ is not reset: all
// addresses share the token's client_to_server_key, and a repeated sequence would repeat a nonce
// under it.
void Client::start_attempt(std::size_t address_index) {
  address_index_ = address_index;
  state_ = ClientState::sending_request;
  attempt_started_ = now_;
  last_receive_ = now_;
  last_send_.reset();
  response_.reset();
  replay_ = ReplayWindow{};
}

void Client::attempt_failed(ClientState failure) {
  // With three addresses, failures at index 0 and 1 move on, and one at index 2 ends the client.
  if (address_index_ + 1 < token_.server_addresses.size()) return start_attempt(address_index_ + 1);
  state_ = failure;
}

void Client::update(Duration elapsed) {
  now_ += elapsed;
  if (has_ended()) return;
  // A token timeout of zero or less turns the silence time-outs off; the lifetime limit on
  // requests still holds.
  const bool timeouts = token_.timeout_seconds > 0;
  const Duration timeout = std::chrono::seconds(token_.timeout_seconds);
  const Duration lifetime = token_seconds(token_.expire_timestamp - token_.create_timestamp);
  const bool due = !last_send_ || now_ - *last_send_ >= kSendInterval;
  switch (state_) {
    case ClientState::sending_request:
      if (now_ - attempt_started_ >= lifetime) return attempt_failed(ClientState::token_expired);
      if (timeouts && now_ - last_receive_ >= timeout) return attempt_failed(ClientState::request_timed_out);
      if (due) send_request();
      break;
    case ClientState::sending_response:
      if (timeouts && now_ - last_receive_ >= timeout) return attempt_failed(ClientState::response_timed_out);
      if (due) send(*response_);
      break;
    case ClientState::connected:
      if (timeouts && now_ - last_receive_ >= timeout) {
        state_ = ClientState::timed_out;
        return;
      }
      // Payloads also set last_send_, so keep-alives fill only the quiet stretches.
      if (due) send(KeepAlivePacket{0, 0});
      break;
    default: break;
  }
}

std::optional<std::span<const std::uint8_t>> Client::process(const SocketAddress& from,
                                                               std::span<const std::uint8_t> datagram) {
  if (has_ended() || from != server_address()) return std::nullopt;
  // A payload handed back points into plain_, so it must be used before the next call overwrites
  // that buffer.
  const auto read = read_packet(datagram, token_.protocol_id, token_.server_to_client_key, Role::client, &replay_, plain_);
  if (!read) return std::nullopt;
  const Packet& packet = read->packet;
  if (std::holds_alternative<DeniedPacket>(packet)) {
    // A denial ends this address's attempt; the token's next address is tried, as after a time-out.
    if (state_ == ClientState::sending_request || state_ == ClientState::sending_response)
      attempt_failed(ClientState::denied);
  } else if (const auto* challenge = std::get_if<ChallengePacket>(&packet)) {
    // A repeated challenge is ignored, since update already resends the stored response.
    if (state_ != ClientState::sending_request) return std::nullopt;
    response_ = ResponsePacket{challenge->token_sequence, challenge->token};
    state_ = ClientState::sending_response;
    last_receive_ = now_;
    send(*response_);
  } else if (const auto* keep_alive = std::get_if<KeepAlivePacket>(&packet)) {
    // The first keep-alive after the response is the server's acceptance. Payloads that arrive
    // before it are dropped below.
    if (state_ == ClientState::sending_response) {
      client_index_ = keep_alive->client_index;
      max_clients_ = keep_alive->max_clients;
      state_ = ClientState::connected;
    }
    if (state_ == ClientState::connected) last_receive_ = now_;
  } else if (const auto* payload = std::get_if<PayloadPacket>(&packet)) {
    if (state_ != ClientState::connected) return std::nullopt;
    last_receive_ = now_;
    return payload->payload;
  } else if (std::holds_alternative<DisconnectPacket>(packet)) {
    if (state_ == ClientState::connected) state_ = ClientState::disconnected;
  }
  return std::nullopt;
}

bool Client::send_payload(std::span<const std::uint8_t> payload) {
  // read_body refuses the same payload sizes at the other end.
  if (state_ != ClientState::connected || payload.empty() || payload.size() > kMaxPayload) return false;
  send(PayloadPacket{payload});
  return true;
}

void Client::disconnect() {
  // Nothing acknowledges a disconnect, so it is sent several times in case datagrams are lost.
  // During the handshake nothing is sent and only the state changes.
  if (state_ == ClientState::connected)
    for (int i = 0; i < kDisconnectRepeats; ++i) send(DisconnectPacket{});
  state_ = ClientState::disconnected;
}

void Client::send(const Packet& packet) {
  const std::size_t size = write_packet(packet, sequence_++, token_.protocol_id, token_.client_to_server_key, out_);
  last_send_ = now_;
  send_(server_address(), std::span(out_).first(size));
}

// A request is not sealed and takes no sequence number, so repeating it sends the same bytes.
void Client::send_request() {
  const RequestBytes request =
      write_request({token_.protocol_id, token_.expire_timestamp, token_.nonce, token_.private_data});
  last_send_ = now_;
  send_(server_address(), request);
}

}  // namespace brenvik::net::transport::netcode
