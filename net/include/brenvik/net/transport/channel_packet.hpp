#pragma once
// The channel layer's five packet types. A decoded packet views the bytes it was read from.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/wire.hpp"

namespace brenvik::net::transport {

inline constexpr std::size_t kMaxChannelPacket = 1400;  // the sender's coding buffer
inline constexpr std::size_t kSliceSize = 1200;          // longer messages are cut into slices
inline constexpr std::uint64_t kMaxSlices = 1'000'000;

enum class ChannelPacketType : std::uint8_t {
  reliable_messages = 0,
  unreliable_messages = 1,
  reliable_slice = 2,
  unreliable_slice = 3,
  ack = 4,
};

struct ReliableMessage {
  std::uint64_t message_id = 0;
  std::span<const std::uint8_t> payload;
};

struct ReliableMessages {
  std::uint64_t sequence = 0;
  std::uint8_t channel = 0;
  std::vector<ReliableMessage> messages;  // at most 65,535
};

struct UnreliableMessages {
  std::uint64_t sequence = 0;
  std::uint8_t channel = 0;
  std::vector<std::span<const std::uint8_t>> messages;
};

struct Slice {
  bool reliable = false;  // type 2, else type 3
  std::uint64_t sequence = 0;
  std::uint8_t channel = 0;
  std::uint64_t message_id = 0;
  std::uint64_t slice_index = 0;
  std::uint64_t num_slices = 0;
  std::span<const std::uint8_t> payload;
};

// One range below the previous: its highest sequence is the previous lowest - gap - 2, and it
// covers `length` sequences below that one too.
struct AckRange {
  std::uint64_t gap = 0;
  std::uint64_t length = 0;
};

struct Ack {
  std::uint64_t sequence = 0;
  std::uint64_t largest = 0;
  std::uint64_t first_range = 0;
  std::vector<AckRange> ranges;
};

using ChannelPacket = std::variant<ReliableMessages, UnreliableMessages, Slice, Ack>;

// Refuses a packet as a whole: "buffer too short", "invalid packet type", "invalid number of
// slices", "invalid slice, slices cannot be empty", "invalid slice size, it's above the limit of
// 1200 bytes", "invalid ack range".
core::Result<ChannelPacket> decode_channel_packet(std::span<const std::uint8_t> data);
// Appends the packet; every varint in its shortest form.
void encode_channel_packet(const ChannelPacket& packet, Bytes& out);

// An inclusive run of acknowledged sequences.
struct SequenceRun {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const SequenceRun&) const = default;
};
// The runs of an acknowledgement, highest first (the ranges were checked by the decoder), down
// to the last one that reaches `lowest` or above: the runs below it are left out.
std::vector<SequenceRun> ack_runs(const Ack& ack, std::uint64_t lowest = 0);

// An acknowledgement packet decoded and checked as decode_channel_packet does (the same
// failures), straight into the runs that can matter to its receiver: those that reach the
// `window` sequences up to the largest acknowledged, `newest_sent` standing for a larger one.
// No list of every range is made: a packet may claim some 700.
struct AckRuns {
  std::uint64_t sequence = 0;
  std::uint64_t largest = 0;
  std::vector<SequenceRun> runs;  // highest first
};
core::Result<AckRuns> decode_ack_runs(std::span<const std::uint8_t> data, std::uint64_t newest_sent,
                                      std::uint64_t window);
// The acknowledgement of runs given highest first, disjoint and not adjacent; at least one run.
Ack ack_of_runs(std::uint64_t sequence, std::span<const SequenceRun> runs);

}  // namespace brenvik::net::transport
