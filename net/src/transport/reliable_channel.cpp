/*
 * Keeps each outgoing message in an id-ordered map until it is acknowledged, and on the receiving
 * end puts messages and slices back into id order. Small messages share packets and larger ones go
 * slice by slice; both take sequence numbers, byte budget and sent records from the Outbox.
 * Complete messages pass through `hold`, which releases them to `take` once no earlier id is
 * missing. In the receiver, `memory_` counts bytes present and `claimed_` the bytes promised
 * against the limit.
 */
#include "reliable_channel.hpp"

#include <algorithm>

namespace brenvik::net::transport {

namespace {

// Bytes of a type 0 packet's header and of one message entry in it.
std::size_t messages_header_size(std::uint64_t sequence) { return 1 + varint_size(sequence) + 1 + 2; }
std::size_t entry_size(std::uint64_t id, std::size_t size) { return varint_size(id) + varint_size(size) + size; }

}  // namespace

// With 10 as the oldest pending id, the next id may be at most 65,545; acknowledging later
// messages does not help while 10 is outstanding.
bool ReliableSender::can_send(std::size_t size) const {
  // The oldest unacknowledged id bounds how far ahead of the receiver the newest can be.
  const bool in_window = pending_.empty() || next_message_id_ - pending_.begin()->first < kReliableWindow;
  return size <= settings_.max_memory - memory_ && in_window;
}

void ReliableSender::send(Bytes message) {
  Pending pending;
  if (message.size() > kSliceSize) {
    // Rounds up: with 1,200-byte slices, 2,500 bytes give 3,699 / 1,200 = 3 slices, the last of
    // 100 bytes.
    pending.num_slices = (message.size() + kSliceSize - 1) / kSliceSize;
    pending.slice_sent.resize(pending.num_slices);
    pending.slice_acked.resize(pending.num_slices);
  }
  memory_ += message.size();
  pending.payload = std::move(message);
  // Ids only grow, so the new entry belongs at the end: the hint spares a walk down the tree.
  pending_.emplace_hint(pending_.end(), next_message_id_++, std::move(pending));
}

void ReliableSender::write_packets(Outbox& outbox, Duration now, Duration resend_after) {
  // Set first, because `due` reads it in both passes; the channel's own resend time is the lower
  // bound. Whole messages go first and so have first call on the budget.
  resend_after_ = std::max(resend_after, settings_.resend_time);
  write_whole(outbox, now);
  write_slices(outbox, now);
}

void ReliableSender::write_whole(Outbox& outbox, Duration now) {
  auto it = pending_.begin();
  while (true) {
    while (it != pending_.end() && (it->second.num_slices != 0 || !due(it->second.sent_at, now))) ++it;
    if (it == pending_.end() || !outbox.can_record()) return;
    // Gather due whole messages into one packet of at most kMaxChannelPacket bytes.
    const std::uint64_t sequence = outbox.sequence();
    std::size_t size = messages_header_size(sequence);
    ReliableMessages packet{sequence, settings_.id, {}};
    std::vector<SentItem> items;
    // `it` carries over from packet to packet: a message that does not fit here opens the next
    // one, and nothing marked sent is met again in this call.
    for (; it != pending_.end() && packet.messages.size() < UINT16_MAX; ++it) {
      Pending& p = it->second;
      if (p.num_slices != 0 || !due(p.sent_at, now)) continue;
      const std::size_t entry = entry_size(it->first, p.payload.size());
      if (size + entry > kMaxChannelPacket) break;
      size += entry;
      packet.messages.push_back({it->first, p.payload});
      items.push_back({settings_.id, it->first, kWholeMessage});
    }
    if (!outbox.fits(size)) return;  // the rest waits for the next update
    for (const ReliableMessage& m : packet.messages) pending_.at(m.message_id).sent_at = now;
    Bytes bytes;
    bytes.reserve(size);
    encode_channel_packet(packet, bytes);
    // `push` records the items under the outbox's current sequence, which must still be the one in
    // the header, so no other packet may go in between.
    outbox.push(std::move(bytes), std::move(items));
  }
}

void ReliableSender::write_slices(Outbox& outbox, Duration now) {
  for (auto& [id, p] : pending_) {
    for (std::uint64_t index = 0; index < p.num_slices; ++index) {
      if (p.slice_acked[index] || !due(p.slice_sent[index], now)) continue;
      if (!outbox.can_record()) return;
      const std::size_t begin = static_cast<std::size_t>(index * kSliceSize);
      const std::size_t end = std::min(p.payload.size(), begin + kSliceSize);
      const Slice slice{true, outbox.sequence(), settings_.id, id, index, p.num_slices,
                        std::span(p.payload).subspan(begin, end - begin)};
      Bytes bytes;
      encode_channel_packet(slice, bytes);
      // The size is known once encoded; leaving before the time is set keeps the slice due for the
      // next update.
      if (!outbox.fits(bytes.size())) return;
      p.slice_sent[index] = now;
      outbox.push(std::move(bytes), {{settings_.id, id, static_cast<std::uint32_t>(index)}});
    }
  }
}

// A message sent twice can be acknowledged twice; the second time its entry or slice is already
// settled and the answer is false.
bool ReliableSender::acknowledge(std::uint64_t message_id, std::uint32_t slice) {
  const auto it = pending_.find(message_id);
  if (it == pending_.end()) return false;
  Pending& p = it->second;
  if (slice != kWholeMessage) {
    if (slice >= p.num_slices || p.slice_acked[slice]) return false;
    p.slice_acked[slice] = true;
    // The whole payload stays until the last slice is acknowledged, as missing slices are cut from
    // it again.
    if (++p.acked_slices < p.num_slices) return true;
  }
  memory_ -= p.payload.size();
  pending_.erase(it);
  return true;
}

core::Result<void> ReliableReceiver::check_window(std::uint64_t message_id) const {
  // Callers have already turned away ids below `next_id_`, which would wrap to a huge distance
  // here. With `next_id_` at 100, id 65,635 passes and 65,636 is refused.
  if (message_id - next_id_ >= kReliableWindow)
    return core::fail("reliable message {} on channel {} is too far ahead", message_id, settings_.id);
  return {};
}

core::Result<void> ReliableReceiver::hold(std::uint64_t message_id, Bytes message) {
  // A peer that sends one id both whole and in slices: the whole copy wins, and the assembly
  // would otherwise keep its claim for ever, since its later slices are dropped.
  if (const auto it = assemblies_.find(message_id); it != assemblies_.end()) {
    claimed_ -= it->second.claimed();
    memory_ -= it->second.received();
    assemblies_.erase(it);
  }
  claimed_ += message.size();
  memory_ += message.size();
  held_.emplace(message_id, std::move(message));
  // If 6 and 7 are held and 5 was missing, storing 5 moves all three to `ready_` and leaves
  // `next_id_` at 8. Their bytes stay counted until `take`.
  for (auto it = held_.find(next_id_); it != held_.end(); it = held_.find(next_id_)) {
    ready_.push_back(std::move(it->second));
    held_.erase(it);
    ++next_id_;
  }
  return {};
}

core::Result<void> ReliableReceiver::check(std::span<const ReliableMessage> messages) const {
  std::uint64_t new_bytes = 0;
  for (const ReliableMessage& m : messages) {
    if (delivered_or_held(m.message_id)) continue;
    BRENVIK_CHECK(check_window(m.message_id));
    new_bytes += m.payload.size();
  }
  if (new_bytes > settings_.max_memory - claimed_)
    return core::fail("channel {} holds more than its limit of {} bytes", settings_.id, settings_.max_memory);
  return {};
}

core::Result<void> ReliableReceiver::receive(std::uint64_t message_id, std::span<const std::uint8_t> payload) {
  // A resent copy is a success, not an error: the acknowledgement of the first may have been lost.
  if (delivered_or_held(message_id)) return {};
  BRENVIK_CHECK(check_window(message_id));
  if (payload.size() > settings_.max_memory - claimed_)
    return core::fail("channel {} holds more than its limit of {} bytes", settings_.id, settings_.max_memory);
  return hold(message_id, Bytes(payload.begin(), payload.end()));
}

core::Result<void> ReliableReceiver::receive_slice(const Slice& slice, Duration now) {
  if (delivered_or_held(slice.message_id)) return {};
  BRENVIK_CHECK(check_window(slice.message_id));
  auto it = assemblies_.find(slice.message_id);
  if (it == assemblies_.end()) {
    const std::uint64_t claim = SliceAssembly::claim_for(slice.num_slices);
    if (claim > settings_.max_memory - claimed_)
      return core::fail("invalid number of slices, {} slices are above the limit of {} bytes of channel {}",
                        slice.num_slices, settings_.max_memory, settings_.id);
    claimed_ += claim;
    it = assemblies_.emplace(slice.message_id, SliceAssembly(slice.num_slices, now)).first;
  }
  SliceAssembly& assembly = it->second;
  const std::uint64_t before = assembly.received();
  const bool complete = BRENVIK_TRY(assembly.add(slice));
  memory_ += assembly.received() - before;
  if (!complete) return {};
  // The assembly's figures come off and it is erased before `hold`, which adds the real size and
  // would otherwise subtract them a second time. Three slices claim 3,600 bytes; a finished
  // 2,500-byte message then counts as 2,500.
  claimed_ -= assembly.claimed();
  memory_ -= assembly.received();
  Bytes message = assembly.take();
  assemblies_.erase(it);
  return hold(slice.message_id, std::move(message));
}

// An empty message still comes back as a value; nullopt means none is ready. Delivered bytes stop
// counting here, which makes room for new messages.
std::optional<Bytes> ReliableReceiver::take() {
  if (ready_.empty()) return std::nullopt;
  Bytes message = std::move(ready_.front());
  ready_.pop_front();
  memory_ -= message.size();
  claimed_ -= message.size();
  return message;
}

}  // namespace brenvik::net::transport
