/*
 * Runs a test client over a real UDP link. The send methods hand encoded messages to the
 * connection, and update() moves the link on in time, sorts what has arrived into lists by channel
 * and then flushes. The lists and the count of undecodable messages grow from call to call, so a
 * test can look at them after any number of updates.
 */
#include "brenvik/testkit/net/test_client.hpp"

#include <gtest/gtest.h>

#include "brenvik/net/transport/connection_settings.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::testkit::net {

// A failure to connect is recorded as a failed expectation and gives null, so callers have to
// check the pointer before using it.
std::unique_ptr<TestClient> TestClient::connect(const core::SocketAddress& server, std::uint64_t client_id,
                                                std::int32_t timeout_seconds) {
  transport::UdpClientSettings settings;
  settings.client_id = client_id;
  settings.server_addresses = {server};
  settings.current_time = transport::unix_time_now();
  settings.timeout_seconds = timeout_seconds;
  auto udp = transport::UdpClient::connect(settings, transport::connection_config());
  EXPECT_TRUE(udp) << udp.error().full();
  if (!udp) return nullptr;
  return std::unique_ptr<TestClient>(new TestClient(std::move(*udp), client_id));
}

void TestClient::send(const protocol::ClientMessage& message) {
  udp_->connection().send_message(transport::kMessageChannel, protocol::encode_client_message(message));
}

void TestClient::send_state(const protocol::ClientState& state) {
  udp_->connection().send_message(transport::kStateChannel, protocol::encode_client_state(state));
}

// Bypasses the encoders, so a test can send bytes that they would not produce, on a channel of its
// choice.
void TestClient::send_raw(std::uint8_t channel, protocol::Bytes bytes) {
  udp_->connection().send_message(channel, std::move(bytes));
}

// The result of the link's own update is ignored, so a lost connection does not fail the test
// here; ended() tells of it. Each channel is drained completely, and a message that does not
// decode is counted without stopping the loop.
void TestClient::update(transport::Duration elapsed) {
  (void)udp_->update(elapsed);
  auto& connection = udp_->connection();
  while (auto bytes = connection.receive_message(transport::kMessageChannel)) {
    if (auto message = protocol::decode_server_message(*bytes)) {
      messages.push_back(std::move(*message));
    } else {
      ++undecodable;
    }
  }
  while (auto bytes = connection.receive_message(transport::kBlobChannel)) {
    if (auto message = protocol::decode_server_message(*bytes)) {
      blob_messages.push_back(std::move(*message));
    } else {
      ++undecodable;
    }
  }
  while (auto bytes = connection.receive_message(transport::kStateChannel)) {
    if (auto snapshot = protocol::decode_snapshot(*bytes)) {
      snapshots.push_back(std::move(*snapshot));
    } else {
      ++undecodable;
    }
  }
  // Comes last, so that messages queued since the previous update are flushed in this call.
  udp_->flush();
}

void TestClient::disconnect() { udp_->disconnect(); }

// Still being in the handshake does not count as ended. The message connection is asked as well,
// since it can be disconnected while the link's state still says connected.
bool TestClient::ended() const {
  using transport::netcode::ClientState;
  const ClientState state = udp_->state();
  return (state != ClientState::connected && state != ClientState::sending_request &&
          state != ClientState::sending_response) ||
         udp_->connection().is_disconnected();
}

protocol::client_msg::Hello test_hello(std::string name, std::vector<std::string> mods) {
  protocol::client_msg::Hello hello;
  hello.name = std::move(name);
  hello.mod_api = "1.0";
  hello.mods = std::move(mods);
  // A fixed pattern, 1, 8, 15 and so on modulo 256, so each run sends the same challenge.
  for (std::size_t i = 0; i < hello.challenge.size(); ++i) hello.challenge[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return hello;
}

}  // namespace brenvik::testkit::net
