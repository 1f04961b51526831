#pragma once
// The client side of both layers over UDP: a socket, the connection layer's client with a
// token it made itself (unsecure mode), and a channel-layer connection on top. The tests and
// the benchmark speak to the server through it as a game client would.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/connection.hpp"
#include "brenvik/net/transport/netcode_client.hpp"
#include "brenvik/net/transport/udp_socket.hpp"

namespace brenvik::net::transport {

struct UdpClientSettings {
  std::uint64_t client_id = 0;
  std::vector<SocketAddress> server_addresses;
  std::uint64_t protocol_id = netcode::kProtocolId;
  std::int32_t timeout_seconds = 15;
  std::uint64_t token_lifetime_seconds = 300;
  netcode::Key private_key = netcode::kUnsecureKey;
  Duration current_time{0};  // since the UNIX epoch
};

class UdpClient {
 public:
  // Binds a socket of the first server address's family to an ephemeral port and starts the
  // handshake with a token made from `settings`.
  static core::Result<std::unique_ptr<UdpClient>> connect(const UdpClientSettings& settings,
                                                          const ConnectionSettings& channels);
  // The same with a token made elsewhere (an expired or foreign one, in tests).
  static core::Result<std::unique_ptr<UdpClient>> connect_with_token(netcode::ConnectToken token,
                                                                     Duration current_time,
                                                                     const ConnectionSettings& channels);

  // Reads every waiting datagram, advances the handshake or the connection and the channels.
  core::Result<void> update(Duration elapsed);
  // Sends the channel layer's packets while connected.
  void flush();
  void disconnect();

  Connection& connection() { return connection_; }
  netcode::ClientState state() const { return client_.state(); }
  bool is_connected() const { return client_.is_connected() && !connection_.is_disconnected(); }
  const netcode::Client& netcode_client() const { return client_; }
  int fd() const { return socket_.fd(); }

  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

 private:
  UdpClient(UdpSocket socket, netcode::ConnectToken token, Duration current_time, const ConnectionSettings& channels);

  UdpSocket socket_;
  // What the client sends waits here and leaves in batches, at the end of update, flush and
  // disconnect. A client's traffic is a few datagrams a tick: small batches keep it light.
  static constexpr std::size_t kClientBatch = 8;
  OutgoingBatch outgoing_{netcode::kMaxPacketSize, kClientBatch};
  IncomingBatch incoming_{netcode::kMaxPacketSize + 1, kClientBatch};
  netcode::Client client_;
  Connection connection_;
};

}  // namespace brenvik::net::transport
