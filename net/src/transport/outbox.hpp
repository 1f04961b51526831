#pragma once
// What the channels fill in one update: packets in order, their sequence numbers and the
// connection's byte budget, and the record of what each reliable packet carried.

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "brenvik/net/transport/wire.hpp"

namespace brenvik::net::transport {

inline constexpr std::uint32_t kWholeMessage = UINT32_MAX;

// One message or slice carried by a sent packet, so that its acknowledgement can be applied.
struct SentItem {
  std::uint8_t channel = 0;
  std::uint64_t message_id = 0;
  std::uint32_t slice = kWholeMessage;
};

// The reliable content of recent packets by sequence; an older entry is overwritten, and its
// content then simply goes again when its resend time comes. The sequences still waiting for
// an acknowledgement are kept in order, so that an acknowledgement visits only them.
class SentPackets {
 public:
  // The peer acknowledges only its newest 256 sequences, so older records could never be used.
  static constexpr std::size_t kSize = 256;
  void record(std::uint64_t sequence, std::vector<SentItem> items) {
    Entry& entry = entries_[sequence % kSize];
    if (entry.sequence != UINT64_MAX) std::erase(waiting_, entry.sequence);  // overwritten unacknowledged
    entry.sequence = sequence;
    entry.items = std::move(items);
    waiting_.push_back(sequence);
  }
  // The content of `sequence`, taken out so that a second acknowledgement finds nothing.
  std::vector<SentItem> take(std::uint64_t sequence) {
    Entry& entry = entries_[sequence % kSize];
    if (entry.sequence != sequence) return {};
    entry.sequence = UINT64_MAX;
    std::erase(waiting_, sequence);
    return std::move(entry.items);
  }
  // Forgets the records of sequences below `sequence`.
  void drop_before(std::uint64_t sequence) {
    while (!waiting_.empty() && waiting_.front() < sequence) {
      Entry& entry = entries_[waiting_.front() % kSize];
      if (entry.sequence == waiting_.front()) entry.sequence = UINT64_MAX;
      waiting_.pop_front();
    }
  }
  // The recorded sequences not yet acknowledged, oldest first.
  const std::deque<std::uint64_t>& waiting() const { return waiting_; }

 private:
  struct Entry {
    std::uint64_t sequence = UINT64_MAX;
    std::vector<SentItem> items;
  };
  std::array<Entry, kSize> entries_;
  std::deque<std::uint64_t> waiting_;
};

class Outbox {
 public:
  Outbox(std::uint64_t& next_sequence, std::uint64_t budget, std::vector<Bytes>& packets, SentPackets& sent)
      : next_sequence_(next_sequence), budget_(budget), packets_(packets), sent_(sent) {}

  std::uint64_t sequence() const { return next_sequence_; }
  bool fits(std::size_t size) const { return size <= budget_; }
  void push(Bytes packet, std::vector<SentItem> items = {}) {
    if (!items.empty()) sent_.record(next_sequence_, std::move(items));
    budget_ = packet.size() > budget_ ? 0 : budget_ - packet.size();
    ++next_sequence_;
    packets_.push_back(std::move(packet));
  }

 private:
  std::uint64_t& next_sequence_;
  std::uint64_t budget_;
  std::vector<Bytes>& packets_;
  SentPackets& sent_;
};

}  // namespace brenvik::net::transport
