#pragma once
// An unreliable channel: messages go out once in the next update (what the byte budget cannot
// take is dropped); received messages are delivered at most once, and a sliced message whose
// slices do not all arrive within kSliceLifetime is dropped.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection_settings.hpp"
#include "outbox.hpp"
#include "slice_assembly.hpp"

namespace brenvik::net::transport {

inline constexpr Duration kSliceLifetime = std::chrono::seconds(1);

class UnreliableSender {
 public:
  explicit UnreliableSender(const ChannelSettings& settings) : settings_(settings) {}

  bool can_send(std::size_t size) const { return size <= settings_.max_memory - memory_; }
  std::uint64_t available_memory() const { return settings_.max_memory - memory_; }
  void send(Bytes message);  // dropped when the channel is full
  void write_packets(Outbox& outbox);

 private:
  ChannelSettings settings_;
  std::deque<Bytes> queue_;
  std::uint64_t next_message_id_ = 0;
  std::uint64_t memory_ = 0;
};

class UnreliableReceiver {
 public:
  explicit UnreliableReceiver(const ChannelSettings& settings) : settings_(settings) {}

  void receive(std::span<const std::uint8_t> payload);
  core::Result<void> receive_slice(const Slice& slice, Duration now);
  void drop_stale(Duration now);
  std::optional<Bytes> take();
  // Bytes held: unread messages and the slices received of the others.
  std::uint64_t memory() const { return memory_; }

 private:
  void deliver(Bytes message);
  void forget(std::map<std::uint64_t, SliceAssembly>::iterator assembly);

  ChannelSettings settings_;
  std::map<std::uint64_t, SliceAssembly> assemblies_;
  std::deque<Bytes> ready_;
  std::uint64_t memory_ = 0;
  // Unread bytes and each assembly's claimed full size: the limit.
  std::uint64_t claimed_ = 0;
};

}  // namespace brenvik::net::transport
