#pragma once
// What the channels fill in one update: packets in order, their sequence numbers and the
// connection's byte budget, and the record of what each reliable packet carried.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/wire.hpp"

namespace brenvik::net::transport {

inline constexpr std::uint32_t kWholeMessage = UINT32_MAX;

// One message or slice carried by a sent packet, so that its acknowledgement can be applied.
struct SentItem {
  std::uint8_t channel = 0;
  std::uint64_t message_id = 0;
  std::uint32_t slice = kWholeMessage;
};

// The reliable content of the packets still waiting for an acknowledgement, oldest first. A
// record stays until its acknowledgement arrives or the peer's acknowledgements can no longer
// report it; it is never overwritten. The store is bounded: while it is full, the reliable
// channels send nothing new (see Outbox::can_record), so a peer that stops acknowledging
// cannot make it grow without end.
class SentPackets {
 public:
  // Room for the packets of two channels' 4 MiB in 1,200-byte slices, each sent twice.
  static constexpr std::size_t kMaxRecords = 16'384;
  // Items over all records: twice the messages two reliable channels may hold unacknowledged.
  static constexpr std::size_t kMaxItems = 4 * 65'536;

  // Sequences are recorded in increasing order.
  void record(std::uint64_t sequence, std::vector<SentItem> items, Duration sent_at) {
    items_ += items.size();
    records_.push_back({sequence, sent_at, std::move(items)});
  }
  bool full() const { return records_.size() >= kMaxRecords || items_ >= kMaxItems; }

  // Applies the runs of one acknowledgement (highest first, disjoint, as `ack_runs` gives them):
  // `acknowledged` gets the items of every record inside a run, once. Runs and records are
  // walked together in order, once each; returns the number of those steps. `*newest_sent`
  // becomes the send time of the newest record it acknowledged, if any (a round-trip sample:
  // content that goes again travels in a new packet, so a record's time is never ambiguous).
  template <class F>
  std::size_t acknowledge(std::span<const SequenceRun> runs, F&& acknowledged,
                          std::optional<Duration>* newest_sent = nullptr) {
    std::size_t steps = 0;
    if (runs.empty()) return steps;
    auto record = std::lower_bound(records_.begin(), records_.end(), runs.back().low,
                                   [](const Record& r, std::uint64_t s) { return r.sequence < s; });
    for (auto run = runs.rbegin(); run != runs.rend() && record != records_.end(); ++run) {
      ++steps;
      for (; record != records_.end() && record->sequence <= run->high; ++record) {
        ++steps;
        if (record->sequence < run->low || record->items.empty()) continue;
        items_ -= record->items.size();
        for (const SentItem& item : record->items) acknowledged(item);
        record->items = {};
        if (newest_sent) *newest_sent = record->sent_at;
      }
    }
    while (!records_.empty() && records_.front().items.empty()) records_.pop_front();
    return steps;
  }
  // Forgets the records of sequences below `sequence`: the peer can no longer report them.
  void drop_before(std::uint64_t sequence) {
    while (!records_.empty() && (records_.front().sequence < sequence || records_.front().items.empty())) {
      items_ -= records_.front().items.size();
      records_.pop_front();
    }
  }
  // Records held (acknowledged ones may wait behind an older unacknowledged one).
  std::size_t size() const { return records_.size(); }
  std::size_t items() const { return items_; }

 private:
  struct Record {
    std::uint64_t sequence = 0;
    Duration sent_at{0};
    std::vector<SentItem> items;  // emptied when acknowledged
  };
  std::deque<Record> records_;
  std::size_t items_ = 0;
};

class Outbox {
 public:
  Outbox(std::uint64_t& next_sequence, std::uint64_t budget, std::vector<Bytes>& packets, SentPackets& sent,
         Duration now)
      : next_sequence_(next_sequence), budget_(budget), packets_(packets), sent_(sent), now_(now) {}

  std::uint64_t sequence() const { return next_sequence_; }
  bool fits(std::size_t size) const { return size <= budget_; }
  // Room to record one more reliable packet.
  bool can_record() const { return !sent_.full(); }
  void push(Bytes packet, std::vector<SentItem> items = {}) {
    if (!items.empty()) sent_.record(next_sequence_, std::move(items), now_);
    budget_ = packet.size() > budget_ ? 0 : budget_ - packet.size();
    ++next_sequence_;
    packets_.push_back(std::move(packet));
  }

 private:
  std::uint64_t& next_sequence_;
  std::uint64_t budget_;
  std::vector<Bytes>& packets_;
  SentPackets& sent_;
  Duration now_;
};

}  // namespace brenvik::net::transport
