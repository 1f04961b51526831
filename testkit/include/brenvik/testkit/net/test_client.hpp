#pragma once
// A game client for the network server's tests: the real transport over UDP on 127.0.0.1,
// sending messages, states and raw bytes, and decoding everything that arrives.

#include <cstdint>
#include <memory>
#include <vector>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/transport/udp_client.hpp"

namespace brenvik::testkit::net {

namespace protocol = brenvik::net::protocol;
namespace transport = brenvik::net::transport;

class TestClient {
 public:
  // `timeout_seconds` goes into the client's token (0: the client asks for no time-out).
  static std::unique_ptr<TestClient> connect(const core::SocketAddress& server, std::uint64_t client_id,
                                             std::int32_t timeout_seconds = 5);

  void send(const protocol::ClientMessage& message);
  void send_state(const protocol::ClientState& state);
  void send_raw(std::uint8_t channel, protocol::Bytes bytes);
  // Advances the client by `elapsed`, decodes what arrived and sends what is queued.
  void update(transport::Duration elapsed);
  void disconnect();

  bool connected() const { return udp_->is_connected(); }
  // The connection ended after it was made, or was refused.
  bool ended() const;
  transport::UdpClient& udp() { return *udp_; }
  std::uint64_t id() const { return id_; }

  std::vector<protocol::ServerMessage> messages;       // the message channel, in arrival order
  std::vector<protocol::ServerMessage> blob_messages;  // the blob channel
  std::vector<protocol::Snapshot> snapshots;
  std::size_t undecodable = 0;  // packets that did not decode

  // Messages of one kind received so far.
  template <class T>
  std::vector<T> received() const {
    std::vector<T> found;
    for (const auto& message : messages) {
      if (const T* value = std::get_if<T>(&message)) found.push_back(*value);
    }
    return found;
  }

 private:
  TestClient(std::unique_ptr<transport::UdpClient> udp, std::uint64_t id) : udp_(std::move(udp)), id_(id) {}
  std::unique_ptr<transport::UdpClient> udp_;
  std::uint64_t id_ = 0;
};

// A Hello that names `mods` as the client's world mods.
protocol::client_msg::Hello test_hello(std::string name, std::vector<std::string> mods = {});

}  // namespace brenvik::testkit::net
