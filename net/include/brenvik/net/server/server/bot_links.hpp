#pragma once
// The bots' in-process transport: one pair of unbounded in-memory packet queues per bot, the
// server's ends feeding a connection manager exactly as the UDP link feeds its own. The bot's
// ends are its client's transport (client/bot_link.hpp).

#include <cstdint>
#include <memory>
#include <vector>

#include "brenvik/net/server/client/bot_link.hpp"
#include "brenvik/net/transport/connection_manager.hpp"

namespace brenvik::net::server {

struct Server;
struct PacketQueue;  // one direction of a link (bot_links.cpp)

// The sending end of a queue; dropping it tells the receiver that no more will come.
class PacketSender {
 public:
  explicit PacketSender(std::shared_ptr<PacketQueue> queue);
  PacketSender(PacketSender&&) noexcept;
  PacketSender& operator=(PacketSender&&) noexcept;
  ~PacketSender();
  // False (and the packet dropped) when the receiving end is gone.
  bool push(transport::Bytes packet);

 private:
  void close();
  std::shared_ptr<PacketQueue> queue_;
};

// The receiving end; dropping it makes every later push fail.
class PacketReceiver {
 public:
  explicit PacketReceiver(std::shared_ptr<PacketQueue> queue);
  PacketReceiver(PacketReceiver&&) noexcept;
  PacketReceiver& operator=(PacketReceiver&&) noexcept;
  ~PacketReceiver();
  std::optional<transport::Bytes> pop();
  // Drained, and its sender is gone.
  bool finished() const;

 private:
  void close();
  std::shared_ptr<PacketQueue> queue_;
};

struct PacketQueuePair {
  PacketSender sender;
  PacketReceiver receiver;
};
PacketQueuePair make_packet_queue();

// The server's end of one bot's link.
struct ServerLink {
  PacketSender to_bot;
  std::uint64_t client_id = 0;
  PacketReceiver from_bot;
};

struct InProcessTransport {
  std::vector<ServerLink> links;  // in connection order
  std::uint64_t next_bot = 0;     // bots linked so far
};

// Bot ids count down from the top of the id range: the first bot's is 2^64 - 2.
inline constexpr std::uint64_t first_bot_id = 18'446'744'073'709'551'614ull;

// A new link whose client the connection manager gets (it queues the connected event); the bot's
// end is returned.
std::unique_ptr<BotLink> link_bot(InProcessTransport& transport, transport::ConnectionManager& connections);
// Every link in order: its packets to its connection; a link whose bot end is gone is removed
// with its connection (the manager queues the disconnected event).
void receive_from_bots(InProcessTransport& transport, transport::ConnectionManager& connections);
// Every link in order: its connection's packets into the queue towards the bot. A connection
// that ended on the server's side closes the queue, so that the bot sees the link go.
void send_to_bots(InProcessTransport& transport, transport::ConnectionManager& connections);

// The in-process slot of the server (made after the others on first use) and a link on it.
std::unique_ptr<BotLink> connect_bot(Server& server);

}  // namespace brenvik::net::server
