/*
 * Links bots to the server within one process, with a pair of one-way packet queues per bot in
 * place of a socket. Linking a bot leaves the server's two ends in the transport and hands the bot
 * the other two. Packets then pass between the queues and the connection objects when the server
 * runs its receive and send steps and the bot runs its poll and flush. Dropping an end sets a flag
 * in the shared queue, which is how the other side learns that the link is over.
 */
#include "brenvik/net/server/server/bot_links.hpp"

#include <deque>

#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::net::server {

// Used from one thread: the server update and the bots' updates run one after the other.
struct PacketQueue {
  std::deque<transport::Bytes> packets;
  bool sender_gone = false;
  bool receiver_gone = false;
};

PacketSender::PacketSender(std::shared_ptr<PacketQueue> queue) : queue_(std::move(queue)) {}
PacketSender::PacketSender(PacketSender&&) noexcept = default;
// Closing first marks the old queue as ended; overwriting the pointer alone would leave its
// receiver waiting for a sender that no longer exists.
PacketSender& PacketSender::operator=(PacketSender&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
PacketSender::~PacketSender() { close(); }
// Waiting packets stay in the queue, so the receiver can still drain them. A moved-from or already
// closed sender holds no queue, which makes a second close do nothing.
void PacketSender::close() {
  if (queue_) queue_->sender_gone = true;
  queue_.reset();
}
// Returns false, and the packet is dropped, once either end is closed.
bool PacketSender::push(transport::Bytes packet) {
  if (!queue_ || queue_->receiver_gone) return false;
  queue_->packets.push_back(std::move(packet));
  return true;
}

PacketReceiver::PacketReceiver(std::shared_ptr<PacketQueue> queue) : queue_(std::move(queue)) {}
PacketReceiver::PacketReceiver(PacketReceiver&&) noexcept = default;
PacketReceiver& PacketReceiver::operator=(PacketReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
PacketReceiver::~PacketReceiver() { close(); }
void PacketReceiver::close() {
  if (queue_) {
    // Nobody can pop after this, so waiting packets are freed now rather than when the sender lets
    // go of the queue.
    queue_->receiver_gone = true;
    queue_->packets.clear();
  }
  queue_.reset();
}
std::optional<transport::Bytes> PacketReceiver::pop() {
  if (!queue_ || queue_->packets.empty()) return std::nullopt;
  transport::Bytes packet = std::move(queue_->packets.front());
  queue_->packets.pop_front();
  return packet;
}
// An empty queue alone is not the end: with two packets left and the sender gone, this turns true
// only after the second pop.
bool PacketReceiver::finished() const { return !queue_ || (queue_->packets.empty() && queue_->sender_gone); }

PacketQueuePair make_packet_queue() {
  auto queue = std::make_shared<PacketQueue>();
  return {PacketSender(queue), PacketReceiver(queue)};
}

namespace {

// The bot's end: it stands in for the bot client's UDP transport.
class InMemoryBotLink final : public BotLink {
 public:
  InMemoryBotLink(PacketSender to_server, PacketReceiver from_server, std::uint64_t client_id)
      : to_server_(std::move(to_server)), from_server_(std::move(from_server)), client_id_(client_id) {}

  // The first poll takes the place of a handshake, and moves the status on only if it is still
  // connecting. The duration is unused because nothing here waits on time.
  void poll(transport::Duration, BotChannels& client) override {
    if (!connected_) {
      connected_ = true;
      if (client.status == BotStatus::connecting) client.status = BotStatus::connected;
    }
    while (auto packet = from_server_.pop()) {
      client.bytes_in += packet->size();
      client.connection.process_packet(*packet);
    }
    // Checked after the drain, so packets the server sent before closing are processed first.
    if (from_server_.finished()) mark_bot_disconnected(client, "the server closed the connection");
  }

  void flush(BotChannels& client) override {
    if (!bot_connected(client)) return;
    for (transport::Bytes& packet : client.connection.packets_to_send()) {
      client.bytes_out += packet.size();
      to_server_.push(std::move(packet));
    }
  }

  std::uint64_t client_id() const override { return client_id_; }

  void disconnect() override {
    // A fresh queue whose receiver is gone at once: the old sender drops, so the server sees the
    // link end after draining what was sent.
    to_server_ = make_packet_queue().sender;
  }

 private:
  PacketSender to_server_;
  PacketReceiver from_server_;
  std::uint64_t client_id_ = 0;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<BotLink> link_bot(InProcessTransport& transport, transport::ConnectionManager& connections) {
  const std::uint64_t n = transport.next_bot++;
  // Ids count down from first_bot_id: n = 0 gives first_bot_id itself, n = 3 gives first_bot_id -
  // 3.
  const std::uint64_t client_id = first_bot_id - n;
  auto towards_server = make_packet_queue();
  auto towards_bot = make_packet_queue();
  transport.links.push_back(ServerLink{std::move(towards_bot.sender), client_id, std::move(towards_server.receiver)});
  connections.add_connection(client_id);
  return std::make_unique<InMemoryBotLink>(std::move(towards_server.sender), std::move(towards_bot.receiver),
                                           client_id);
}

void receive_from_bots(InProcessTransport& transport, transport::ConnectionManager& connections) {
  for (auto link = transport.links.begin(); link != transport.links.end();) {
    while (auto packet = link->from_bot.pop()) {
      // Packets of a client that is no longer connected are still popped, since the link can only
      // finish once its queue is empty.
      if (connections.is_connected(link->client_id)) connections.process_packet(link->client_id, *packet);
    }
    if (link->from_bot.finished()) {
      if (connections.is_connected(link->client_id)) {
        connections.remove_connection(link->client_id, "the bot closed its link");
      }
      // Erasing returns the next link, so the iterator advances only in the other branch. It also
      // drops the server's sender, which ends the bot's incoming queue.
      link = transport.links.erase(link);
    } else {
      ++link;
    }
  }
}

void send_to_bots(InProcessTransport& transport, transport::ConnectionManager& connections) {
  std::vector<std::uint64_t> closed = connections.take_closed_clients();
  for (ServerLink& link : transport.links) {
    if (std::find(closed.begin(), closed.end(), link.client_id) != closed.end()) {
      // The link itself stays listed until the bot's own sender is gone and receive_from_bots
      // erases it.
      link.to_bot = make_packet_queue().sender;  // the bot sees its queue end
      continue;
    }
    if (!connections.is_connected(link.client_id)) continue;
    for (transport::Bytes& packet : connections.packets_to_send(link.client_id)) link.to_bot.push(std::move(packet));
  }
}

std::unique_ptr<BotLink> connect_bot(Server& server) {
  for (TransportSlot& slot : server.transports) {
    if (InProcessTransport* bots = in_process_link(slot)) return link_bot(*bots, slot.connections);
  }
  TransportSlot slot(transport::ConnectionManager(transport::connection_config()));
  slot.link = std::make_unique<InProcessTransport>();
  server.transports.push_back(std::move(slot));
  // The local slot has been moved from, so the link must be made on the stored one.
  TransportSlot& added = server.transports.back();
  return link_bot(*in_process_link(added), added.connections);
}

}  // namespace brenvik::net::server
