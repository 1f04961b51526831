/*
 * Carries messages without resending them. The sender queues messages within a memory limit, and
 * write_packets() packs small ones together, cuts large ones into slices and empties the queue
 * whatever the budget took. The receiver puts slices together by message id and moves whole
 * messages into ready_, from which take() reads in order of completion. Two counters guard its
 * memory: memory_ for bytes held, claimed_ for bytes promised.
 */
#include "unreliable_channel.hpp"

#include <algorithm>

namespace brenvik::net::transport {

void UnreliableSender::send(Bytes message) {
  if (!can_send(message.size())) return;
  memory_ += message.size();
  queue_.push_back(std::move(message));
}

void UnreliableSender::write_packets(Outbox& outbox) {
  std::size_t next = 0;
  bool budget_left = true;
  while (budget_left && next < queue_.size()) {
    if (queue_[next].size() > kSliceSize) {
      const Bytes& message = queue_[next];
      const std::uint64_t id = next_message_id_++;
      // Rounds up: a message one byte longer than kSliceSize makes 2 slices, the second of 1 byte.
      const std::uint64_t num_slices = (message.size() + kSliceSize - 1) / kSliceSize;
      for (std::uint64_t index = 0; index < num_slices && budget_left; ++index) {
        const std::size_t begin = static_cast<std::size_t>(index * kSliceSize);
        const std::size_t end = std::min(message.size(), begin + kSliceSize);
        const Slice slice{false, outbox.sequence(), settings_.id, id, index, num_slices,
                          std::span(message).subspan(begin, end - begin)};
        Bytes bytes;
        encode_channel_packet(slice, bytes);
        budget_left = outbox.fits(bytes.size());
        // The first slice that does not fit ends all writing; slices already pushed still go out,
        // and the receiver drops the unfinished message by age.
        if (budget_left) outbox.push(std::move(bytes));
      }
      ++next;
      continue;
    }
    const std::uint64_t sequence = outbox.sequence();
    // Size of the packet before its messages, with the sequence as a varint: sequence 100 takes 2
    // bytes, so 1 + 2 + 1 + 2 = 6.
    std::size_t size = 1 + varint_size(sequence) + 1 + 2;
    UnreliableMessages packet{sequence, settings_.id, {}};
    // A packet takes small messages in queue order until a large one, the message count or the
    // packet size stops it; the outer loop goes on from there.
    for (; next < queue_.size() && queue_[next].size() <= kSliceSize && packet.messages.size() < UINT16_MAX; ++next) {
      const std::size_t entry = varint_size(queue_[next].size()) + queue_[next].size();
      if (size + entry > kMaxChannelPacket) break;
      size += entry;
      packet.messages.push_back(queue_[next]);
      ++next_message_id_;
    }
    budget_left = outbox.fits(size);
    if (!budget_left) break;
    Bytes bytes;
    bytes.reserve(size);
    encode_channel_packet(packet, bytes);
    outbox.push(std::move(bytes));
  }
  // Unreliable messages live for one update: what did not fit is dropped.
  queue_.clear();
  memory_ = 0;
}

void UnreliableReceiver::deliver(Bytes message) {
  // claimed_ stays at or below max_memory, so the subtraction does not wrap.
  if (message.size() > settings_.max_memory - claimed_) return;  // the reader is behind: drop
  memory_ += message.size();
  claimed_ += message.size();
  ready_.push_back(std::move(message));
}

void UnreliableReceiver::receive(std::span<const std::uint8_t> payload) {
  deliver(Bytes(payload.begin(), payload.end()));
}

void UnreliableReceiver::forget(std::map<std::uint64_t, SliceAssembly>::iterator assembly) {
  // The counters are read from the assembly, so it must be erased last.
  claimed_ -= assembly->second.claimed();
  memory_ -= assembly->second.received();
  assemblies_.erase(assembly);
}

core::Result<void> UnreliableReceiver::receive_slice(const Slice& slice, Duration now) {
  auto it = assemblies_.find(slice.message_id);
  if (it == assemblies_.end()) {
    // The full size is claimed at the first slice, so later slices need no room check and many
    // half-finished messages cannot outgrow the limit together.
    const std::uint64_t claim = SliceAssembly::claim_for(slice.num_slices);
    if (claim > settings_.max_memory - claimed_) return {};  // no room: the message is lost
    claimed_ += claim;
    it = assemblies_.emplace(slice.message_id, SliceAssembly(slice.num_slices, now)).first;
  }
  SliceAssembly& assembly = it->second;
  const std::uint64_t before = assembly.received();
  const bool complete = BRENVIK_TRY(assembly.add(slice));
  memory_ += assembly.received() - before;
  if (!complete) return {};
  Bytes message = assembly.take();
  // The claim is released before delivery, or the message would be counted twice: with a limit of
  // 10,000 and 6,000 claimed, a message of 6,000 would find only 4,000 free and be dropped.
  forget(it);
  deliver(std::move(message));
  return {};
}

void UnreliableReceiver::drop_stale(Duration now) {
  for (auto it = assemblies_.begin(); it != assemblies_.end();) {
    // Erasing ends the iterator, so the following one is taken first.
    const auto next = std::next(it);
    if (now - it->second.started() >= kSliceLifetime) forget(it);
    it = next;
  }
}

std::optional<Bytes> UnreliableReceiver::take() {
  if (ready_.empty()) return std::nullopt;
  Bytes message = std::move(ready_.front());
  ready_.pop_front();
  memory_ -= message.size();
  claimed_ -= message.size();
  return message;
}

}  // namespace brenvik::net::transport
