#pragma once
// The server's UDP link: the bound socket and the connection layer's server over it, feeding a
// connection manager. bind_server_transport makes it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/connection_manager.hpp"
#include "brenvik/net/transport/netcode_server.hpp"
#include "brenvik/net/transport/udp_socket.hpp"

namespace brenvik::net::transport {

struct UdpTransportSettings {
  Duration current_time{0};  // since the UNIX epoch
  std::uint64_t max_clients = 0;
  std::uint64_t protocol_id = netcode::kProtocolId;
  std::vector<SocketAddress> public_addresses;
  netcode::Key private_key = netcode::kUnsecureKey;  // unsecure mode: the key clients seal tokens with
};

// Datagrams and their bytes through the link's socket since it was made.
struct LinkTraffic {
  std::uint64_t datagrams_received = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t datagrams_sent = 0;
  std::uint64_t bytes_sent = 0;
};

class UdpLink {
 public:
  // Switches the socket to non-blocking mode and starts the connection layer on it.
  static core::Result<std::unique_ptr<UdpLink>> create(UdpSocket socket, UdpTransportSettings settings);

  // Reads every waiting datagram, runs the handshake and the time-outs and hands payloads,
  // connections and disconnections to `connections`. Fails on a receive error of the socket,
  // after handling what arrived before it.
  core::Result<void> poll(Duration elapsed, ConnectionManager& connections);
  // Tells the peers of connections that ended on the server's side, then sends every
  // connection's packets. From seal_pool_from clients on, the clients' packets are built and
  // sealed on the frame thread pool; the datagrams leave in the same order with the same bytes.
  void flush(ConnectionManager& connections);
  std::size_t seal_pool_from = 32;

  const std::vector<SocketAddress>& public_addresses() const { return server_.public_addresses(); }
  const SocketAddress& local_address() const { return local_; }
  const netcode::Server& netcode_server() const { return server_; }
  int fd() const { return socket_.fd(); }
  const LinkTraffic& traffic() const { return traffic_; }

  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

 private:
  UdpLink(UdpSocket socket, SocketAddress local, UdpTransportSettings settings);
  // Datagrams wait in the outbox and leave in batches: when it is full, and at the end of every
  // poll and flush.
  void send(const SocketAddress& to, std::span<const std::uint8_t> bytes);
  void handle(const Datagram& datagram, std::span<const std::uint8_t> bytes, ConnectionManager& connections);

  UdpSocket socket_;
  SocketAddress local_;
  netcode::Server server_;
  LinkTraffic traffic_;
  // A byte more than the largest packet per datagram, so that a longer datagram shows as such.
  IncomingBatch incoming_{netcode::kMaxPacketSize + 1, kDatagramBatch};
  OutgoingBatch outgoing_{netcode::kMaxPacketSize, kDatagramBatch};
};

// Binds a UDP socket to `bind` ("host:port"; the first of its addresses that binds) and makes
// the link for at most `max_clients` clients, announcing `public_addresses`, or the socket's
// own local address when the list is empty. A max_clients above 1024 is refused before
// anything is bound. Bind failures carry the context "binding {}".
core::Result<std::unique_ptr<UdpLink>> bind_server_transport(std::string_view bind,
                                                             std::span<const SocketAddress> public_addresses,
                                                             std::uint64_t max_clients);
// The same with the addresses as the server's configuration holds them (--bind and --public).
core::Result<std::unique_ptr<UdpLink>> bind_server_transport(const SocketAddress& bind,
                                                             std::span<const SocketAddress> public_addresses,
                                                             std::uint64_t max_clients);
std::vector<SocketAddress> server_transport_addresses(const UdpLink& link);

// The tick's poll: an error is logged at warn level as "net: {}" (target
// brenvik_net::transport) and the tick goes on.
void poll_transport(UdpLink& link, Duration elapsed, ConnectionManager& connections);

// The time since the UNIX epoch; zero for a clock set before 1970.
Duration unix_time_now();

}  // namespace brenvik::net::transport
