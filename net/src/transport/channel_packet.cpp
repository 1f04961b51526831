#include "brenvik/net/transport/channel_packet.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace brenvik::net::transport {

namespace {

using core::Result;

Result<ReliableMessages> read_reliable(WireReader& in, std::uint64_t sequence) {
  ReliableMessages packet{sequence, BRENVIK_TRY(in.u8()), {}};
  const std::uint16_t count = BRENVIK_TRY(in.u16be());
  for (std::uint16_t i = 0; i < count; ++i) {  // each message takes bytes, so growth is bounded
    const std::uint64_t id = BRENVIK_TRY(in.varint());
    packet.messages.push_back({id, BRENVIK_TRY(in.bytes())});
  }
  return packet;
}

Result<UnreliableMessages> read_unreliable(WireReader& in, std::uint64_t sequence) {
  UnreliableMessages packet{sequence, BRENVIK_TRY(in.u8()), {}};
  const std::uint16_t count = BRENVIK_TRY(in.u16be());
  for (std::uint16_t i = 0; i < count; ++i) packet.messages.push_back(BRENVIK_TRY(in.bytes()));
  return packet;
}

Result<Slice> read_slice(WireReader& in, std::uint64_t sequence, bool reliable) {
  Slice slice;
  slice.reliable = reliable;
  slice.sequence = sequence;
  slice.channel = BRENVIK_TRY(in.u8());
  slice.message_id = BRENVIK_TRY(in.varint());
  slice.slice_index = BRENVIK_TRY(in.varint());
  slice.num_slices = BRENVIK_TRY(in.varint());
  slice.payload = BRENVIK_TRY(in.bytes());
  if (slice.num_slices == 0 || slice.num_slices > kMaxSlices) return core::fail("invalid number of slices");
  if (reliable && slice.payload.empty()) return core::fail("invalid slice, slices cannot be empty");
  if (reliable && slice.payload.size() > kSliceSize)
    return core::fail("invalid slice size, it's above the limit of {} bytes", kSliceSize);
  return slice;
}

// Reads and checks `count` ranges below `low` (the first run's lowest sequence), handing each to
// `take` (gap, length) while it returns true; the ranges after that are still checked. Each range
// takes at least two bytes, so what is left bounds the count. A packet may hold some 700 ranges,
// so they are read straight from the bytes, without an error value for each.
template <class Take>
Result<void> read_ranges(WireReader& in, std::uint64_t low, std::uint64_t count, Take&& take) {
  const std::span<const std::uint8_t> rest = in.unread();
  if (count > rest.size() / 2) return core::fail("buffer too short");
  // The common case, and the hostile one of the most ranges: every field one byte. Then no chain
  // of varint lengths is followed, and since each range only steps down, one sum tells whether
  // any would reach below sequence 0.
  // Eight bytes at a time: their top bits ORed together, and their sum in four 16-bit lanes. A
  // word adds at most 2 * 255 to a lane, so the lanes are folded into the sum every 128 words,
  // before one could overflow (128 * 510 < 65536), whatever the bytes and the input's length.
  const std::size_t fields = static_cast<std::size_t>(count) * 2;
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  constexpr std::size_t kFoldBytes = 128 * 8;
  const auto fold = [](std::uint64_t lanes) {
    return (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  };
  std::uint64_t wide = 0, descent = 2 * count;
  std::size_t i = 0;
  while (i + 8 <= fields) {
    const std::size_t block_end = std::min(fields & ~std::size_t{7}, i + kFoldBytes);
    std::uint64_t lanes = 0;
    for (; i < block_end; i += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, rest.data() + i, 8);
      wide |= eight;
      lanes += (eight & kEvenBytes) + ((eight >> 8) & kEvenBytes);
    }
    descent += fold(lanes);
  }
  for (; i < fields; ++i) {
    wide |= rest[i];
    descent += rest[i];
  }
  if ((wide & 0xC0C0C0C0C0C0C0C0ull) == 0) {
    if (descent > low) return core::fail("invalid ack range");
    for (std::size_t f = 0; f < fields && take(rest[f], rest[f + 1]); f += 2) {
    }
    in.advance(fields);
    return {};
  }
  const std::uint8_t* p = rest.data();
  std::size_t left = rest.size();
  bool taking = true;
  for (std::uint64_t r = 0; r < count; ++r) {
    std::uint64_t gap = 0, length = 0;
    const std::size_t gap_size = read_varint_at(p, left, gap);
    const std::size_t length_size = gap_size == 0 ? 0 : read_varint_at(p + gap_size, left - gap_size, length);
    if (length_size == 0) return core::fail("buffer too short");
    p += gap_size + length_size;
    left -= gap_size + length_size;
    if (low < 2 || gap > low - 2) return core::fail("invalid ack range");
    const std::uint64_t high = low - gap - 2;
    if (length > high) return core::fail("invalid ack range");
    low = high - length;
    taking = taking && take(gap, length);
  }
  in.advance(rest.size() - left);
  return {};
}

Result<Ack> read_ack(WireReader& in, std::uint64_t sequence) {
  Ack ack{sequence, BRENVIK_TRY(in.varint()), BRENVIK_TRY(in.varint()), {}};
  if (ack.first_range > ack.largest) return core::fail("invalid ack range");
  const std::uint64_t count = BRENVIK_TRY(in.varint());
  ack.ranges.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, in.remaining() / 2)));
  BRENVIK_CHECK(read_ranges(in, ack.largest - ack.first_range, count, [&ack](std::uint64_t gap, std::uint64_t length) {
    ack.ranges.push_back({gap, length});
    return true;
  }));
  return ack;
}

}  // namespace

Result<AckRuns> decode_ack_runs(std::span<const std::uint8_t> data, std::uint64_t newest_sent, std::uint64_t window) {
  WireReader in(data);
  if (BRENVIK_TRY(in.u8()) != static_cast<std::uint8_t>(ChannelPacketType::ack)) return core::fail("not an acknowledgement");
  AckRuns ack{BRENVIK_TRY(in.varint()), BRENVIK_TRY(in.varint()), {}};
  const std::uint64_t first_range = BRENVIK_TRY(in.varint());
  if (first_range > ack.largest) return core::fail("invalid ack range");
  const std::uint64_t count = BRENVIK_TRY(in.varint());
  const std::uint64_t largest = std::min(ack.largest, newest_sent);
  const std::uint64_t lowest = largest >= window - 1 ? largest - (window - 1) : 0;
  ack.runs.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, window / 2) + 1));
  ack.runs.push_back({ack.largest - first_range, ack.largest});
  BRENVIK_CHECK(read_ranges(in, ack.largest - first_range, count, [&](std::uint64_t gap, std::uint64_t length) {
    const std::uint64_t high = ack.runs.back().low - gap - 2;
    if (high < lowest) return false;  // this run and every later one lie wholly below the window
    ack.runs.push_back({high - length, high});
    return true;
  }));
  return ack;
}

Result<ChannelPacket> decode_channel_packet(std::span<const std::uint8_t> data) {
  WireReader in(data);
  const std::uint8_t type = BRENVIK_TRY(in.u8());
  if (type > 4) return core::fail("invalid packet type");
  const std::uint64_t sequence = BRENVIK_TRY(in.varint());
  switch (static_cast<ChannelPacketType>(type)) {
    case ChannelPacketType::reliable_messages: return read_reliable(in, sequence);
    case ChannelPacketType::unreliable_messages: return read_unreliable(in, sequence);
    case ChannelPacketType::reliable_slice: return read_slice(in, sequence, true);
    case ChannelPacketType::unreliable_slice: return read_slice(in, sequence, false);
    case ChannelPacketType::ack: return read_ack(in, sequence);
  }
  return core::fail("invalid packet type");
}

void encode_channel_packet(const ChannelPacket& packet, Bytes& out) {
  std::visit(
      [&out](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ReliableMessages>) {
          out.push_back(0);
          write_varint(out, p.sequence);
          out.push_back(p.channel);
          write_u16be(out, static_cast<std::uint16_t>(p.messages.size()));
          for (const ReliableMessage& m : p.messages) {
            write_varint(out, m.message_id);
            write_bytes(out, m.payload);
          }
        } else if constexpr (std::is_same_v<T, UnreliableMessages>) {
          out.push_back(1);
          write_varint(out, p.sequence);
          out.push_back(p.channel);
          write_u16be(out, static_cast<std::uint16_t>(p.messages.size()));
          for (const auto& m : p.messages) write_bytes(out, m);
        } else if constexpr (std::is_same_v<T, Slice>) {
          out.push_back(p.reliable ? 2 : 3);
          write_varint(out, p.sequence);
          out.push_back(p.channel);
          write_varint(out, p.message_id);
          write_varint(out, p.slice_index);
          write_varint(out, p.num_slices);
          write_bytes(out, p.payload);
        } else {
          out.push_back(4);
          write_varint(out, p.sequence);
          write_varint(out, p.largest);
          write_varint(out, p.first_range);
          write_varint(out, p.ranges.size());
          for (const AckRange& r : p.ranges) {
            write_varint(out, r.gap);
            write_varint(out, r.length);
          }
        }
      },
      packet);
}

std::vector<SequenceRun> ack_runs(const Ack& ack, std::uint64_t lowest) {
  std::vector<SequenceRun> runs;
  runs.push_back({ack.largest - ack.first_range, ack.largest});
  for (const AckRange& range : ack.ranges) {
    const std::uint64_t high = runs.back().low - range.gap - 2;
    if (high < lowest) break;  // this run and every later one lie wholly below `lowest`
    runs.push_back({high - range.length, high});
  }
  return runs;
}

Ack ack_of_runs(std::uint64_t sequence, std::span<const SequenceRun> runs) {
  Ack ack{sequence, runs.front().high, runs.front().high - runs.front().low, {}};
  for (std::size_t i = 1; i < runs.size(); ++i)
    ack.ranges.push_back({runs[i - 1].low - runs[i].high - 2, runs[i].high - runs[i].low});
  return ack;
}

}  // namespace brenvik::net::transport
