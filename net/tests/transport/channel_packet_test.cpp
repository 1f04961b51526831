// The channel layer's byte layout: the documented examples byte for byte, every refusal, and
// the mirror of encoding and decoding.
#include <gtest/gtest.h>

#include "brenvik/net/transport/channel_packet.hpp"
#include "support.hpp"

namespace brenvik::net::transport {
namespace {

using test::hex;
using test::to_hex;

Bytes encoded(const ChannelPacket& packet) {
  Bytes out;
  encode_channel_packet(packet, out);
  return out;
}

TEST(ChannelPacket, OneReliableMessageOfFiveBytes) {
  const Bytes payload = hex("68 65 6C 6C 6F");
  const ReliableMessages packet{0, 1, {{0, payload}}};
  const Bytes bytes = encoded(packet);
  EXPECT_EQ(to_hex(bytes), "00 00 01 00 01 00 05 68 65 6C 6C 6F");
  const auto decoded = decode_channel_packet(bytes);
  ASSERT_TRUE(decoded);
  const auto& back = std::get<ReliableMessages>(*decoded);
  EXPECT_EQ(back.sequence, 0u);
  EXPECT_EQ(back.channel, 1);
  ASSERT_EQ(back.messages.size(), 1u);
  EXPECT_EQ(back.messages[0].message_id, 0u);
  EXPECT_EQ(Bytes(back.messages[0].payload.begin(), back.messages[0].payload.end()), payload);
}

TEST(ChannelPacket, VarintsShortestWrittenEveryFormRead) {
  const struct {
    std::uint64_t value;
    const char* bytes;
  } cases[] = {{0, "00"}, {63, "3F"}, {64, "40 40"}, {300, "41 2C"}, {16383, "7F FF"}, {16384, "80 00 40 00"},
               {(1u << 30) - 1, "BF FF FF FF"}, {1u << 30, "C0 00 00 00 40 00 00 00"},
               {kMaxVarint, "FF FF FF FF FF FF FF FF"}};
  for (const auto& c : cases) {
    Bytes out;
    write_varint(out, c.value);
    EXPECT_EQ(to_hex(out), c.bytes) << c.value;
    EXPECT_EQ(varint_size(c.value), out.size());
    WireReader in(out);
    EXPECT_EQ(in.varint().value(), c.value);
  }
  for (const char* longer : {"41 2C", "80 00 01 2C", "C0 00 00 00 00 00 01 2C"}) {
    const Bytes bytes = hex(longer);
    WireReader in(bytes);
    EXPECT_EQ(in.varint().value(), 300u) << longer;
  }
}

TEST(ChannelPacket, AcknowledgementOfTwoRuns) {
  const std::vector<SequenceRun> runs = {{10, 12}, {5, 7}};
  const Ack ack = ack_of_runs(3, runs);
  EXPECT_EQ(ack.largest, 12u);
  EXPECT_EQ(ack.first_range, 2u);
  ASSERT_EQ(ack.ranges.size(), 1u);
  EXPECT_EQ(ack.ranges[0].gap, 1u);
  EXPECT_EQ(ack.ranges[0].length, 2u);
  const Bytes bytes = encoded(ack);
  EXPECT_EQ(to_hex(bytes), "04 03 0C 02 01 01 02");
  const auto decoded = decode_channel_packet(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(ack_runs(std::get<Ack>(*decoded)), runs);
}

TEST(ChannelPacket, OtherTypesLayout) {
  const Bytes a = hex("AA"), b = hex("BB CC");
  EXPECT_EQ(to_hex(encoded(UnreliableMessages{300, 0, {a, b}})), "01 41 2C 00 00 02 01 AA 02 BB CC");
  EXPECT_EQ(to_hex(encoded(Slice{true, 7, 2, 9, 1, 3, b})), "02 07 02 09 01 03 02 BB CC");
  EXPECT_EQ(to_hex(encoded(Slice{false, 7, 0, 9, 2, 3, a})), "03 07 00 09 02 03 01 AA");
  EXPECT_EQ(to_hex(encoded(UnreliableMessages{1, 0, {}})), "01 01 00 00 00");
}

TEST(ChannelPacket, Refusals) {
  const Bytes big(1201, 7);
  Bytes oversize_slice = hex("02 00 01 00 00 02 44 B1");  // length 1201
  oversize_slice.insert(oversize_slice.end(), big.begin(), big.end());
  const struct {
    Bytes bytes;
    const char* error;
  } cases[] = {
      {{}, "buffer too short"},
      {hex("05 00"), "invalid packet type"},
      {hex("FF"), "invalid packet type"},
      {hex("00"), "buffer too short"},
      {hex("00 00 01 00"), "buffer too short"},
      {hex("00 00 01 00 02 00 01 AA"), "buffer too short"},           // two messages promised, one present
      {hex("00 00 01 00 01 00 05 68 65"), "buffer too short"},        // payload cut short
      {hex("01 00 00 00 01 80 00"), "buffer too short"},              // varint cut short
      {hex("02 00 01 00 00 00 01 AA"), "invalid number of slices"},   // num_slices 0
      {hex("02 00 01 00 00 80 0F 42 41 01 AA"), "invalid number of slices"},  // 1,000,001
      {hex("03 00 00 00 00 00 01 AA"), "invalid number of slices"},
      {hex("02 00 01 00 00 01 00"), "invalid slice, slices cannot be empty"},
      {oversize_slice, "invalid slice size, it's above the limit of 1200 bytes"},
      {hex("04 00 05 06 00"), "invalid ack range"},                   // first range below 0
      {hex("04 00 05 02 01 02 00"), "invalid ack range"},             // gap below 0: low 3, gap 2
      {hex("04 00 05 02 01 00 02"), "invalid ack range"},             // length below 0: high 1
      {hex("04 00 05 02 02 00 00"), "buffer too short"},              // two ranges promised
  };
  for (const auto& c : cases) {
    const auto decoded = decode_channel_packet(c.bytes);
    ASSERT_FALSE(decoded) << to_hex(c.bytes);
    EXPECT_EQ(decoded.error().message(), c.error) << to_hex(c.bytes);
  }
  // The unreliable slice's size is checked when its message is put together again.
  Bytes unreliable = oversize_slice;
  unreliable[0] = 3;
  EXPECT_TRUE(decode_channel_packet(unreliable));
  EXPECT_TRUE(decode_channel_packet(hex("02 00 01 00 00 80 0F 42 40 01 AA")));  // 1,000,000 slices pass
  EXPECT_TRUE(decode_channel_packet(hex("04 00 05 02 01 00 00")));             // low 3: next run is 1
}

// An acknowledgement of some 600 ranges is read alike whether every field is one byte (read
// without a varint chain) or some field is written long: the ranges as sent, a descent to exactly
// sequence 0 accepted, one step further refused.
TEST(ChannelPacket, ManyRangesOfShortAndLongFieldsReadAlike) {
  for (const bool long_field : {false, true}) {
    for (const std::uint64_t extra : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "long field " << long_field << ", extra " << extra);
      // largest 2400, first range 0: low 2400; 600 ranges of gap 1 and length 1 step 4 each.
      const std::uint64_t largest = 2400 + extra;
      Bytes bytes = hex("04 00");
      write_varint(bytes, largest + 1);  // largest, one too high when extra: the first range takes it
      write_varint(bytes, 1 + extra);     // first_range
      write_varint(bytes, 600);
      for (int i = 0; i < 600; ++i) {
        if (long_field && i == 300) bytes.insert(bytes.end(), {0x40, 0x01});  // gap 1 in two bytes
        else bytes.push_back(1);
        bytes.push_back(1);
      }
      const auto decoded = decode_channel_packet(bytes);
      ASSERT_TRUE(decoded) << decoded.error().message();
      const Ack& ack = std::get<Ack>(*decoded);
      ASSERT_EQ(ack.ranges.size(), 600u);
      for (const AckRange& range : ack.ranges) EXPECT_EQ(range.gap, 1u);
      EXPECT_EQ(ack_runs(ack).back().low, 0u);
      // One more range of gap 0 and length 0 takes the next run to sequence -2.
      Bytes beyond = bytes;
      ASSERT_EQ(beyond[5], 0x42);  // the count after type, sequence, largest (2 bytes) and first range
      ASSERT_EQ(beyond[6], 0x58);
      beyond[6] = 0x59;  // 601 ranges
      beyond.insert(beyond.end(), {0, 0});
      const auto refused = decode_channel_packet(beyond);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), "invalid ack range");
    }
  }
}

// Thousands of one-byte ranges, whose sum no longer fits a 16-bit count: 2400 ranges of gap 63
// and length 63 step down 307,200 from 100,000, and both decoders refuse them.
TEST(ChannelPacket, ALongAcknowledgementReachingBelowZeroIsRefused) {
  Bytes bytes = hex("04 00");
  write_varint(bytes, 100'000);  // largest
  write_varint(bytes, 0);        // first_range
  write_varint(bytes, 2400);
  for (int i = 0; i < 2400; ++i) bytes.insert(bytes.end(), {63, 63});
  const auto decoded = decode_channel_packet(bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "invalid ack range");
  const auto runs = decode_ack_runs(bytes, 100'000, 1'000'000);
  ASSERT_FALSE(runs);
  EXPECT_EQ(runs.error().message(), "invalid ack range");
  // 780 of them (a descent of 99,840) stay above sequence 0 and are read whole.
  Bytes fitting = hex("04 00");
  write_varint(fitting, 100'000);
  write_varint(fitting, 0);
  write_varint(fitting, 780);
  fitting.insert(fitting.end(), bytes.end() - 2 * 780, bytes.end());
  const auto accepted = decode_channel_packet(fitting);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(ack_runs(std::get<Ack>(*accepted)).back().low, 100'000u - 780u * 128u);
}

TEST(ChannelPacket, EveryCutOfAValidPacketIsRefused) {
  const Bytes payload = test::pattern(40);
  const std::vector<ChannelPacket> packets = {
      ReliableMessages{70000, 2, {{5, payload}, {6, payload}}},
      UnreliableMessages{1, 0, {payload}},
      Slice{true, 1, 1, 2, 0, 5, payload},
      Ack{9, 100, 3, {{4, 5}, {0, 1}}},
  };
  for (const ChannelPacket& packet : packets) {
    const Bytes bytes = encoded(packet);
    const auto whole = decode_channel_packet(bytes);
    ASSERT_TRUE(whole);
    EXPECT_EQ(encoded(*whole), bytes);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(decode_channel_packet(std::span(bytes).first(cut))) << cut;
  }
}

}  // namespace
}  // namespace brenvik::net::transport
