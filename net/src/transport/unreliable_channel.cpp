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
      const std::uint64_t num_slices = (message.size() + kSliceSize - 1) / kSliceSize;
      for (std::uint64_t index = 0; index < num_slices && budget_left; ++index) {
        const std::size_t begin = static_cast<std::size_t>(index * kSliceSize);
        const std::size_t end = std::min(message.size(), begin + kSliceSize);
        const Slice slice{false, outbox.sequence(), settings_.id, id, index, num_slices,
                          std::span(message).subspan(begin, end - begin)};
        Bytes bytes;
        encode_channel_packet(slice, bytes);
        budget_left = outbox.fits(bytes.size());
        if (budget_left) outbox.push(std::move(bytes));
      }
      ++next;
      continue;
    }
    const std::uint64_t sequence = outbox.sequence();
    std::size_t size = 1 + varint_size(sequence) + 1 + 2;
    UnreliableMessages packet{sequence, settings_.id, {}};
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
  if (message.size() > settings_.max_memory - memory_) return;  // the reader is behind: drop
  memory_ += message.size();
  ready_.push_back(std::move(message));
}

void UnreliableReceiver::receive(std::span<const std::uint8_t> payload) {
  deliver(Bytes(payload.begin(), payload.end()));
}

core::Result<void> UnreliableReceiver::receive_slice(const Slice& slice, Duration now) {
  auto it = assemblies_.find(slice.message_id);
  if (it == assemblies_.end()) {
    const std::uint64_t reserve = SliceAssembly::reserve_for(slice.num_slices);
    if (reserve > settings_.max_memory - memory_) return {};  // no room: the message is lost
    memory_ += reserve;
    it = assemblies_.emplace(slice.message_id, SliceAssembly(slice.num_slices, now)).first;
  }
  const bool complete = BRENVIK_TRY(it->second.add(slice));
  if (!complete) return {};
  memory_ -= it->second.reserved();
  Bytes message = it->second.take();
  assemblies_.erase(it);
  deliver(std::move(message));
  return {};
}

void UnreliableReceiver::drop_stale(Duration now) {
  std::erase_if(assemblies_, [&](const auto& entry) {
    if (now - entry.second.started() < kSliceLifetime) return false;
    memory_ -= entry.second.reserved();
    return true;
  });
}

std::optional<Bytes> UnreliableReceiver::take() {
  if (ready_.empty()) return std::nullopt;
  Bytes message = std::move(ready_.front());
  ready_.pop_front();
  memory_ -= message.size();
  return message;
}

}  // namespace brenvik::net::transport
