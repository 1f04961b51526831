/*
 * Connects a bot to a server through a real UDP socket instead of in memory. poll() brings in
 * datagrams, passes their payloads to the bot's connection and moves the handshake and timeouts
 * on; flush() carries the bot's own packets the other way. The netcode client never writes to the
 * socket itself: its callback collects packets in a batch, which send() then puts on the wire.
 */
#include "brenvik/testkit/net/udp_bot_link.hpp"

#include <gtest/gtest.h>

#include "brenvik/net/transport/netcode.hpp"
#include "brenvik/net/transport/netcode_client.hpp"
#include "brenvik/net/transport/udp_link.hpp"
#include "brenvik/net/transport/udp_socket.hpp"

namespace brenvik::testkit::net {
namespace {

namespace server = brenvik::net::server;
namespace transport = brenvik::net::transport;
namespace netcode = brenvik::net::transport::netcode;

class UdpBotLink final : public server::BotLink {
 public:
  // The callback keeps a pointer to this object, so the link must stay at one address. The socket
  // and the batches are declared before the client, so they exist before the callback can use
  // them.
  UdpBotLink(transport::UdpSocket socket, netcode::ConnectToken token, std::uint64_t client_id)
      : socket_(std::move(socket)),
        client_(std::move(token), transport::unix_time_now(),
                [this](const core::SocketAddress& to, std::span<const std::uint8_t> bytes) {
                  outgoing_.add(socket_, to, bytes);
                }),
        client_id_(client_id) {}

  void poll(transport::Duration elapsed, server::BotChannels& bot) override {
    while (true) {
      const auto count = incoming_.receive(socket_);
      if (!count) break;
      for (std::size_t i = 0; i < *count; ++i) {
        const transport::Datagram& datagram = incoming_.datagram(i);
        // The receive buffers hold one byte more than the largest packet, so a datagram that is
        // too long shows up here instead of passing as a packet cut to the limit.
        if (datagram.size > netcode::kMaxPacketSize) continue;
        if (const auto payload = client_.process(datagram.from, incoming_.bytes(i))) {
          bot.bytes_in += payload->size();
          bot.connection.process_packet(*payload);
        }
      }
      // A batch that is not full means the socket is drained, which saves another receive call.
      if (*count < incoming_.capacity()) break;
    }
    client_.update(elapsed);
    // Only a connecting bot is promoted, so one already marked as disconnected does not come back
    // to life.
    if (client_.is_connected() && bot.status == server::BotStatus::connecting) bot.status = server::BotStatus::connected;
    if (client_.has_ended()) server::mark_bot_disconnected(bot, netcode::client_state_name(client_.state()));
    send();
  }

  // Until both sides count as connected, the packets are not taken from the bot's connection at
  // all.
  void flush(server::BotChannels& bot) override {
    if (!client_.is_connected() || !server::bot_connected(bot)) return;
    for (const transport::Bytes& packet : bot.connection.packets_to_send()) {
      bot.bytes_out += packet.size();
      client_.send_payload(packet);
    }
    send();
  }

  std::uint64_t client_id() const override { return client_id_; }

  void disconnect() override {
    client_.disconnect();
    // Any packets the client produced on disconnecting are only in the batch so far, and no later
    // poll() may come to send them.
    send();
  }

  int fd() const { return socket_.fd(); }

 private:
  void send() {
    outgoing_.send(socket_);
    (void)outgoing_.take_error();  // lost as the network would lose them
  }

  transport::UdpSocket socket_;
  transport::OutgoingBatch outgoing_{netcode::kMaxPacketSize, 8};
  transport::IncomingBatch incoming_{netcode::kMaxPacketSize + 1, 8};
  netcode::Client client_;
  std::uint64_t client_id_ = 0;
};

}  // namespace

// The socket takes the server's address family, as an IPv4 socket could not reach an IPv6 server.
// A failed bind fails the expectation and gives null.
std::unique_ptr<server::BotLink> udp_bot_link(const core::SocketAddress& server, std::uint64_t client_id) {
  netcode::UnsecureTokenSettings token;
  token.client_id = client_id;
  token.current_time = transport::unix_time_now();
  token.timeout_seconds = 5;
  token.server_addresses = {server};
  core::SocketAddress any;
  any.family = server.family;
  auto socket = transport::UdpSocket::bind(any);
  EXPECT_TRUE(socket) << socket.error().full();
  if (!socket) return nullptr;
  // poll() reads until nothing is left, which could stall the whole test on a blocking socket.
  EXPECT_TRUE(socket->set_nonblocking());
  return std::make_unique<UdpBotLink>(std::move(*socket), netcode::make_unsecure_token(token), client_id);
}

int udp_bot_link_fd(const server::BotLink& link) {
  const auto* udp = dynamic_cast<const UdpBotLink*>(&link);
  // The system's poll() skips negative descriptors, so -1 can stand in its list for other kinds of
  // link.
  return udp ? udp->fd() : -1;
}

}  // namespace brenvik::testkit::net
