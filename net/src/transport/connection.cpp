/*
 * Runs one end of a connection: messages queued on numbered channels leave as sequenced packets,
 * and incoming packets are decoded, checked and passed to the receiver of their channel. Both
 * directions share one clock, advanced only by update, and one packet sequence across all
 * channels. Reliable packets make the next packets_to_send call write an acknowledgement;
 * acknowledgements coming in release sent content and feed the round-trip estimate that sets the
 * resend delay. Malformed packets, a full reliable channel or a long wait without acknowledgement
 * end in disconnect.
 */
#include "brenvik/net/transport/connection.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "brenvik/net/transport/channel_packet.hpp"
#include "outbox.hpp"
#include "received_packets.hpp"
#include "reliable_channel.hpp"
#include "unreliable_channel.hpp"

namespace brenvik::net::transport {

namespace {

// Returns the first match, or null for an unknown id. The pointer goes into the vector, so it
// holds only while no channel is added; the constructor is what adds them.
template <class T>
T* find_channel(std::vector<std::pair<std::uint8_t, T>>& channels, std::uint8_t id) {
  for (auto& [channel, value] : channels)
    if (channel == id) return &value;
  return nullptr;
}
template <class T>
const T* find_channel(const std::vector<std::pair<std::uint8_t, T>>& channels, std::uint8_t id) {
  for (const auto& [channel, value] : channels)
    if (channel == id) return &value;
  return nullptr;
}

}  // namespace

// The alternative held by each variant records whether the channel is reliable, and apply compares
// it with the kind of each packet.
struct Connection::Channels {
  using Sender = std::variant<UnreliableSender, ReliableSender>;
  using Receiver = std::variant<UnreliableReceiver, ReliableReceiver>;

  std::uint64_t bytes_per_tick = 0;
  // packets_to_send walks this order, so an earlier channel gets at the tick's outbox before a
  // later one.
  std::vector<std::pair<std::uint8_t, Sender>> senders;      // in settings order
  std::vector<std::pair<std::uint8_t, Receiver>> receivers;
  Duration now{0};
  // 0 means nothing has been sent; otherwise the newest sent sequence is one less. Code that
  // subtracts tests for 0 first, or the value would wrap to the largest 64-bit number.
  std::uint64_t next_sequence = 0;
  ReceivedPackets received;
  SentPackets sent;
  // A flag rather than a count: several reliable packets between two sends are answered by one
  // acknowledgement.
  bool ack_owed = false;
  std::uint64_t ack_steps = 0;
  // When reliable data last began to wait or the peer last acknowledged some of it.
  Duration ack_progress{0};
  // The round trip's smoothed value and variation, as TCP keeps them (RFC 6298).
  std::optional<Duration> srtt;
  Duration rttvar{0};

  // A first sample of 100 ms sets the value to 100 and the variation to 50. A second of 60 ms has
  // an error of 40, so the variation becomes (150 + 40) / 4 = 47.5 and the value (700 + 60) / 8 =
  // 95. The error must be taken before srtt changes.
  void sample_round_trip(Duration r) {
    if (!srtt) {
      srtt = r;
      rttvar = r / 2;
      return;
    }
    const Duration error = *srtt > r ? *srtt - r : r - *srtt;
    rttvar = (3 * rttvar + error) / 4;
    srtt = (7 * *srtt + r) / 8;
  }
  // With 95 ms and a variation of 47.5 this gives 95 + 190 = 285 ms, unless the granularity is
  // larger. On a steady link the variation shrinks towards 0, and the granularity then keeps the
  // delay above the round trip itself.
  Duration resend_after() const {
    if (!srtt) return kInitialResend;
    return *srtt + std::max(kResendGranularity, 4 * rttvar);
  }

  bool reliable_waiting() const {
    return std::any_of(senders.begin(), senders.end(), [](const auto& s) {
      const auto* reliable = std::get_if<ReliableSender>(&s.second);
      return reliable && reliable->waiting();
    });
  }

  // Any packet but an acknowledgement, which process_packet reads into runs itself.
  core::Result<void> apply(const ChannelPacket& packet);
  void apply_ack(const AckRuns& ack);
  Receiver* receiver(std::uint8_t channel) { return find_channel(receivers, channel); }
};

// The two sides take the settings crosswise, so what the server sends on is what the client
// receives on. Both ends need matching settings, or packets are refused for their channel.
Connection::Connection(const ConnectionSettings& settings, Side side) : channels_(std::make_unique<Channels>()) {
  const auto& send = side == Side::server ? settings.server_channels : settings.client_channels;
  const auto& receive = side == Side::server ? settings.client_channels : settings.server_channels;
  channels_->bytes_per_tick = settings.bytes_per_tick;
  for (const ChannelSettings& c : send) {
    if (c.delivery == Delivery::unreliable) channels_->senders.emplace_back(c.id, UnreliableSender(c));
    else channels_->senders.emplace_back(c.id, ReliableSender(c));
  }
  for (const ChannelSettings& c : receive) {
    if (c.delivery == Delivery::unreliable) channels_->receivers.emplace_back(c.id, UnreliableReceiver(c));
    else channels_->receivers.emplace_back(c.id, ReliableReceiver(c));
  }
}

// Defined here because unique_ptr can destroy Channels only where the type is complete. A
// moved-from connection holds no Channels, so it may only be destroyed or assigned to.
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

void Connection::update(Duration elapsed) {
  Channels& c = *channels_;
  c.now += elapsed;
  for (auto& [id, receiver] : c.receivers)
    if (auto* unreliable = std::get_if<UnreliableReceiver>(&receiver)) unreliable->drop_stale(c.now);
  // Both conditions are needed: an idle connection makes no progress either, but has nothing
  // waiting.
  if (c.now - c.ack_progress >= kAcknowledgementTimeout && c.reliable_waiting())
    disconnect(std::string(kAcknowledgementTimeoutReason));
}

// An unknown channel just gives false here, whereas send_message disconnects on it.
bool Connection::can_send_message(std::uint8_t channel, std::size_t size) const {
  const auto* sender = find_channel(channels_->senders, channel);
  if (!sender) return false;
  return std::visit([size](const auto& s) { return s.can_send(size); }, *sender);
}

std::uint64_t Connection::available_memory(std::uint8_t channel) const {
  const auto* sender = find_channel(channels_->senders, channel);
  if (!sender) return 0;
  return std::visit([](const auto& s) { return s.available_memory(); }, *sender);
}

void Connection::send_message(std::uint8_t channel, Bytes message) {
  if (is_disconnected()) return;
  auto* sender = find_channel(channels_->senders, channel);
  if (!sender) return disconnect(fmt::format("tried to send on channel {}, which does not exist", channel));
  if (auto* unreliable = std::get_if<UnreliableSender>(sender)) return unreliable->send(std::move(message));
  auto& reliable = std::get<ReliableSender>(*sender);
  // Dropping the message would break the channel's promise of delivery, so a full channel ends the
  // connection. Callers can ask can_send_message first.
  if (!reliable.can_send(message.size()))
    return disconnect(fmt::format("reliable channel {} is out of memory", channel));
  // Has to come before the send, which puts a message in waiting. Without it, a message sent after
  // a long idle spell could time out on the next update; restarting on every send instead would
  // let steady traffic hide a peer that has stopped acknowledging.
  if (!channels_->reliable_waiting()) channels_->ack_progress = channels_->now;
  reliable.send(std::move(message));
}

// Does not test for disconnection, so messages already received can still be taken afterwards.
std::optional<Bytes> Connection::receive_message(std::uint8_t channel) {
  auto* receiver = channels_->receiver(channel);
  if (!receiver) return std::nullopt;
  return std::visit([](auto& r) { return r.take(); }, *receiver);
}

std::uint64_t Connection::received_memory(std::uint8_t channel) const {
  const auto* receiver = find_channel(channels_->receivers, channel);
  if (!receiver) return 0;
  return std::visit([](const auto& r) { return r.memory(); }, *receiver);
}

std::uint64_t Connection::acknowledgement_steps() const { return channels_->ack_steps; }
std::optional<Duration> Connection::round_trip() const { return channels_->srtt; }
Duration Connection::resend_after() const { return channels_->resend_after(); }

void Connection::process_packet(std::span<const std::uint8_t> bytes) {
  if (is_disconnected()) return;
  Channels& c = *channels_;
  // Acknowledgements are read straight into the runs that can still acknowledge something.
  if (!bytes.empty() && bytes[0] == static_cast<std::uint8_t>(ChannelPacketType::ack)) {
    auto ack = decode_ack_runs(bytes, c.next_sequence == 0 ? 0 : c.next_sequence - 1, ReceivedPackets::kWindow);
    if (!ack) return disconnect(ack.error().message());
    // Acknowledgements enter the same record of received sequences as other packets, so a repeated
    // one is ignored. They do not set ack_owed, or two idle peers would acknowledge each other's
    // acknowledgements forever.
    if (c.received.insert(ack->sequence)) c.apply_ack(*ack);
    return;
  }
  auto packet = decode_channel_packet(bytes);
  if (!packet) return disconnect(packet.error().message());
  if (auto applied = c.apply(*packet); !applied) disconnect(applied.error().message());
}

core::Result<void> Connection::Channels::apply(const ChannelPacket& packet) {
  const std::uint64_t sequence = std::visit([](const auto& p) { return p.sequence; }, packet);
  const std::uint8_t channel = std::visit(
      [](const auto& p) -> std::uint8_t {
        // Decides at compile time by whether the packet type has a channel. Only Ack lacks one,
        // and process_packet has handled those before calling apply.
        if constexpr (requires { p.channel; }) return p.channel;
        else return 0;
      },
      packet);
  Receiver* target = receiver(channel);
  if (!target) return core::fail("invalid channel {}", channel);
  const bool reliable_packet = std::holds_alternative<ReliableMessages>(packet) ||
                               (std::holds_alternative<Slice>(packet) && std::get<Slice>(packet).reliable);
  // Also guarantees that the std::get calls below find the alternative they ask for.
  if (reliable_packet != std::holds_alternative<ReliableReceiver>(*target))
    return core::fail("invalid channel {} for this packet type", channel);
  // Checked in full before anything is applied; a second copy of a packet is dropped whole.
  if (const auto* p = std::get_if<ReliableMessages>(&packet))
    BRENVIK_CHECK(std::get<ReliableReceiver>(*target).check(p->messages));
  // Comes after the checks, so a packet they refuse is not recorded as received.
  if (!received.insert(sequence)) return {};
  // Only reliable content waits for an acknowledgement; unreliable packets never ask for one.
  if (reliable_packet) ack_owed = true;
  if (const auto* p = std::get_if<ReliableMessages>(&packet)) {
    auto& r = std::get<ReliableReceiver>(*target);
    for (const ReliableMessage& m : p->messages) BRENVIK_CHECK(r.receive(m.message_id, m.payload));
  } else if (const auto* p = std::get_if<UnreliableMessages>(&packet)) {
    auto& r = std::get<UnreliableReceiver>(*target);
    for (const auto& m : p->messages) r.receive(m);
  } else {
    const auto& slice = std::get<Slice>(packet);
    if (slice.reliable) BRENVIK_CHECK(std::get<ReliableReceiver>(*target).receive_slice(slice, now));
    else BRENVIK_CHECK(std::get<UnreliableReceiver>(*target).receive_slice(slice, now));
  }
  return {};
}

void Connection::Channels::apply_ack(const AckRuns& ack) {
  // The peer reports only its window below the largest sequence: anything older can no longer
  // be acknowledged, and its content goes again when its resend time comes. Only the recorded
  // sequences still waiting can matter, however wide the runs claim to be, and the decoder made
  // no runs below the window. (A largest beyond what was sent counts as the newest sent.)
  const std::uint64_t largest = std::min(ack.largest, next_sequence == 0 ? 0 : next_sequence - 1);
  // With a window of 256 and a largest of 1000 this is 745, making 256 sequences from 745 to 1000.
  // Below a full window it stays at 0 instead of wrapping.
  const std::uint64_t reportable = largest >= ReceivedPackets::kWindow ? largest - (ReceivedPackets::kWindow - 1) : 0;
  sent.drop_before(reportable);
  ack_steps += ack.runs.size();
  std::optional<Duration> newest_sent;
  ack_steps += sent.acknowledge(
      ack.runs,
      [this](const SentItem& item) {
        // Only a reliable sender that reports the item as acknowledged moves ack_progress, which
        // puts off the timeout in update.
        if (auto* sender = find_channel(senders, item.channel))
          if (auto* reliable = std::get_if<ReliableSender>(sender))
            if (reliable->acknowledge(item.message_id, item.slice)) ack_progress = now;
      },
      &newest_sent);
  // At most one sample per acknowledgement, however many packets it covers, and none when
  // newest_sent was left empty.
  if (newest_sent) sample_round_trip(now - *newest_sent);
}

std::vector<Bytes> Connection::packets_to_send() {
  std::vector<Bytes> packets;
  if (is_disconnected()) return packets;
  Channels& c = *channels_;
  Outbox outbox(c.next_sequence, c.bytes_per_tick, packets, c.sent, c.now);
  if (c.ack_owed) {
    // There is at least one run, as ack_of_runs requires: ack_owed is set only after a sequence
    // was inserted. Runs 9 to 10 and 4 to 6 are sent as largest 10, first range 1, then gap 9 - 6
    // - 2 = 1 and length 2.
    const auto runs = c.received.runs();
    Bytes bytes;
    encode_channel_packet(ack_of_runs(outbox.sequence(), runs), bytes);
    outbox.push(std::move(bytes));
    c.ack_owed = false;
  }
  for (auto& [id, sender] : c.senders) {
    if (auto* unreliable = std::get_if<UnreliableSender>(&sender)) unreliable->write_packets(outbox);
    else std::get<ReliableSender>(sender).write_packets(outbox, c.now, c.resend_after());
  }
  return packets;
}

// Keeps the first reason, so later failures do not hide the original cause.
void Connection::disconnect(std::string reason) {
  if (!reason_) reason_ = std::move(reason);
}

}  // namespace brenvik::net::transport
