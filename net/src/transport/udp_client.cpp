/*
 * Runs the client end of a connection over one UDP socket, in two layers: client_ speaks the
 * netcode protocol with the server, and connection_ works on the payloads it unwraps. Received
 * datagrams travel from the socket through client_ to connection_ in update(). Packets go the
 * other way in flush(), through client_'s callback into outgoing_, a batch that each of update(),
 * flush() and disconnect() sends before returning.
 */
#include "brenvik/net/transport/udp_client.hpp"

namespace brenvik::net::transport {

// The callback captures `this`, so the object must keep its address for life; connect_with_token()
// therefore hands it out in a unique_ptr.
UdpClient::UdpClient(UdpSocket socket, netcode::ConnectToken token, Duration current_time,
                     const ConnectionSettings& channels)
    : socket_(std::move(socket)),
      client_(std::move(token), current_time,
              [this](const SocketAddress& to, std::span<const std::uint8_t> bytes) { outgoing_.add(socket_, to, bytes); }),
      connection_(channels, Side::client) {}

core::Result<std::unique_ptr<UdpClient>> UdpClient::connect(const UdpClientSettings& settings,
                                                            const ConnectionSettings& channels) {
  netcode::UnsecureTokenSettings token;
  token.protocol_id = settings.protocol_id;
  token.client_id = settings.client_id;
  token.current_time = settings.current_time;
  token.lifetime_seconds = settings.token_lifetime_seconds;
  token.timeout_seconds = settings.timeout_seconds;
  token.server_addresses = settings.server_addresses;
  token.private_key = settings.private_key;
  return connect_with_token(netcode::make_unsecure_token(token), settings.current_time, channels);
}

core::Result<std::unique_ptr<UdpClient>> UdpClient::connect_with_token(netcode::ConnectToken token,
                                                                       Duration current_time,
                                                                       const ConnectionSettings& channels) {
  // The address family is read from front() below, which needs at least one server.
  if (token.server_addresses.empty()) return core::fail("the connect token names no server");
  SocketAddress any;
  // An IPv4 socket cannot reach an IPv6 server, nor this IPv6-only one an IPv4 server, so the
  // first server decides the family.
  any.family = token.server_addresses.front().family;
  UdpSocket socket = BRENVIK_TRY(UdpSocket::bind(any));
  BRENVIK_CHECK(socket.set_nonblocking());
  return std::unique_ptr<UdpClient>(new UdpClient(std::move(socket), std::move(token), current_time, channels));
}

core::Result<void> UdpClient::update(Duration elapsed) {
  while (true) {
    const std::size_t count = BRENVIK_TRY(incoming_.receive(socket_));
    for (std::size_t i = 0; i < count; ++i) {
      const Datagram& datagram = incoming_.datagram(i);
      if (datagram.size > netcode::kMaxPacketSize) continue;
      if (const auto payload = client_.process(datagram.from, incoming_.bytes(i))) connection_.process_packet(*payload);
    }
    // A full batch may have left datagrams waiting, so only a partly filled one ends the reading.
    if (count < incoming_.capacity()) break;
  }
  client_.update(elapsed);
  if (client_.is_connected()) connection_.update(elapsed);
  // The two layers end together: the end of client_ closes connection_ with the state's name as
  // reason, and the next line carries a close of connection_ back to client_.
  if (client_.has_ended()) connection_.disconnect(netcode::client_state_name(client_.state()));
  if (client_.is_connected() && connection_.is_disconnected()) client_.disconnect();
  outgoing_.send(socket_);
  (void)outgoing_.take_error();  // lost like the network would lose them
  return {};
}

void UdpClient::flush() {
  // Before the handshake is done nothing is drawn from connection_, so its packets are not taken
  // out only to be lost.
  if (!client_.is_connected()) return;
  for (const Bytes& packet : connection_.packets_to_send()) client_.send_payload(packet);
  outgoing_.send(socket_);
  (void)outgoing_.take_error();
}

void UdpClient::disconnect() {
  // What client_ emits here only lands in outgoing_, so the send below must come last.
  client_.disconnect();
  connection_.disconnect("disconnected by client");
  outgoing_.send(socket_);
  (void)outgoing_.take_error();
}

}  // namespace brenvik::net::transport
