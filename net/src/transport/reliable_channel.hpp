#pragma once
// A reliable, ordered channel: the sending half keeps every message until its packets are
// acknowledged and sends it again after the resend time; the receiving half delivers in message
// id order, once each.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "outbox.hpp"
#include "slice_assembly.hpp"

namespace brenvik::net::transport {

// Message ids further ahead of the next one to deliver than this are refused; the sender never
// holds more messages than this unacknowledged.
inline constexpr std::uint64_t kReliableWindow = 65'536;

class ReliableSender {
 public:
  explicit ReliableSender(const ChannelSettings& settings) : settings_(settings) {}

  bool can_send(std::size_t size) const;
  std::uint64_t available_memory() const { return settings_.max_memory - memory_; }
  // The caller has checked can_send.
  void send(Bytes message);
  // Sends what is new and what has waited `resend_after` since it last went.
  void write_packets(Outbox& outbox, Duration now, Duration resend_after);
  // True when it acknowledged something not acknowledged before.
  bool acknowledge(std::uint64_t message_id, std::uint32_t slice);
  bool waiting() const { return !pending_.empty(); }

 private:
  struct Pending {
    Bytes payload;
    std::uint64_t num_slices = 0;                      // 0: travels whole
    std::optional<Duration> sent_at;                   // whole messages
    std::vector<std::optional<Duration>> slice_sent;   // sliced messages; emptied when acknowledged
    std::vector<bool> slice_acked;
    std::uint64_t acked_slices = 0;
  };
  bool due(const std::optional<Duration>& sent_at, Duration now) const {
    return !sent_at || now - *sent_at >= resend_after_;
  }
  void write_whole(Outbox& outbox, Duration now);
  void write_slices(Outbox& outbox, Duration now);

  ChannelSettings settings_;
  Duration resend_after_{0};  // of the write in progress
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_message_id_ = 0;
  std::uint64_t memory_ = 0;
};

class ReliableReceiver {
 public:
  explicit ReliableReceiver(const ChannelSettings& settings) : settings_(settings) {}

  // Checks a packet's messages as a whole (window and memory), so that a refused packet
  // changes nothing; receive then takes them one by one.
  core::Result<void> check(std::span<const ReliableMessage> messages) const;
  core::Result<void> receive(std::uint64_t message_id, std::span<const std::uint8_t> payload);
  core::Result<void> receive_slice(const Slice& slice, Duration now);
  std::optional<Bytes> take();
  // Bytes held: complete messages waiting or unread, and the slices received of the others.
  std::uint64_t memory() const { return memory_; }

 private:
  bool delivered_or_held(std::uint64_t message_id) const {
    return message_id < next_id_ || held_.contains(message_id);
  }
  core::Result<void> check_window(std::uint64_t message_id) const;
  core::Result<void> hold(std::uint64_t message_id, Bytes message);

  ChannelSettings settings_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Bytes> held_;  // complete, waiting for an earlier message
  std::map<std::uint64_t, SliceAssembly> assemblies_;
  std::deque<Bytes> ready_;
  std::uint64_t memory_ = 0;
  // What counts against the channel's limit: held and ready bytes, and the full size that each
  // assembly's slice count claims, so that every message begun can also be completed.
  std::uint64_t claimed_ = 0;
};

}  // namespace brenvik::net::transport
