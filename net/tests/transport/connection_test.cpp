// The channel layer between two connections on a simulated clock: delivery on the three
// channels, slicing, the bounds on what a peer can make a connection hold, the byte budget,
// and a lossy link.
#include <gtest/gtest.h>

#include <set>

#include "brenvik/net/transport/channel_packet.hpp"
#include "brenvik/net/transport/connection.hpp"
#include "support.hpp"
#include "transport/outbox.hpp"

namespace brenvik::net::transport {
namespace {

using test::ConnectionPair;
using test::hex;
using test::kTick;
using test::pattern;

std::vector<Bytes> drain(Connection& connection, std::uint8_t channel) {
  std::vector<Bytes> out;
  while (auto m = connection.receive_message(channel)) out.push_back(std::move(*m));
  return out;
}

TEST(Connection, DeliversOnAllThreeChannelsBothWays) {
  ConnectionPair pair(connection_config());
  pair.client.send_message(kStateChannel, hex("01 02"));
  pair.client.send_message(kMessageChannel, hex("03"));
  pair.server.send_message(kStateChannel, hex("04"));
  pair.server.send_message(kMessageChannel, hex("05"));
  pair.server.send_message(kMessageChannel, hex("06"));
  pair.server.send_message(kBlobChannel, pattern(5000));
  for (int i = 0; i < 3; ++i) pair.step(kTick);
  EXPECT_EQ(drain(pair.server, kStateChannel), std::vector<Bytes>{hex("01 02")});
  EXPECT_EQ(drain(pair.server, kMessageChannel), std::vector<Bytes>{hex("03")});
  EXPECT_EQ(drain(pair.client, kStateChannel), std::vector<Bytes>{hex("04")});
  EXPECT_EQ(drain(pair.client, kMessageChannel), (std::vector<Bytes>{hex("05"), hex("06")}));
  EXPECT_EQ(drain(pair.client, kBlobChannel), std::vector<Bytes>{pattern(5000)});
  EXPECT_FALSE(pair.server.is_disconnected());
  EXPECT_FALSE(pair.client.is_disconnected());
  // Everything was acknowledged, so the reliable channels are empty again.
  EXPECT_EQ(pair.server.available_memory(kBlobChannel), 4u * 1024 * 1024);
  EXPECT_EQ(pair.server.available_memory(kMessageChannel), 4u * 1024 * 1024);
}

TEST(Connection, MessageOf2401BytesTravelsAsThreeSlices) {
  for (const std::uint8_t channel : {kStateChannel, kMessageChannel}) {
    Connection sender(connection_config(), Side::server);
    sender.send_message(channel, pattern(2401));
    const auto packets = sender.packets_to_send();
    ASSERT_EQ(packets.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const Bytes& p : packets) {
      const auto decoded = decode_channel_packet(p);
      ASSERT_TRUE(decoded);
      const Slice& slice = std::get<Slice>(*decoded);
      EXPECT_EQ(slice.reliable, channel != kStateChannel);
      EXPECT_EQ(slice.num_slices, 3u);
      EXPECT_EQ(slice.slice_index, sizes.size());
      sizes.push_back(slice.payload.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1200, 1200, 1}));
    Connection receiver(connection_config(), Side::client);
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) receiver.process_packet(*it);  // any order
    EXPECT_EQ(drain(receiver, channel), std::vector<Bytes>{pattern(2401)});
  }
}

TEST(Connection, BadPacketsEndTheConnectionWithTheReason) {
  const struct {
    Bytes packet;
    const char* reason;
  } cases[] = {
      {hex("05 00"), "invalid packet type"},
      {{}, "buffer too short"},
      {hex("02 00 01 00 00 00 01 AA"), "invalid number of slices"},
      {hex("02 00 01 00 00 01 00"), "invalid slice, slices cannot be empty"},
      {hex("00 00 07 00 00"), "invalid channel 7"},
      {hex("01 00 01 00 00"), "invalid channel 1 for this packet type"},
  };
  for (const auto& c : cases) {
    Connection connection(connection_config(), Side::server);
    connection.process_packet(c.packet);
    ASSERT_TRUE(connection.is_disconnected()) << c.reason;
    EXPECT_EQ(*connection.disconnect_reason(), c.reason);
    EXPECT_TRUE(connection.packets_to_send().empty());
  }
  Bytes oversize = hex("02 00 01 00 00 02 44 B1");
  oversize.resize(oversize.size() + 1201, 1);
  Connection connection(connection_config(), Side::server);
  connection.process_packet(oversize);
  EXPECT_EQ(*connection.disconnect_reason(), "invalid slice size, it's above the limit of 1200 bytes");
}

Bytes slice_packet(bool reliable, std::uint64_t sequence, std::uint8_t channel, std::uint64_t message_id,
                   std::uint64_t index, std::uint64_t num_slices, const Bytes& payload) {
  Bytes out;
  encode_channel_packet(Slice{reliable, sequence, channel, message_id, index, num_slices, payload}, out);
  return out;
}

TEST(Connection, ReassemblyIsBoundedBeforeAnyAllocation) {
  const Bytes piece(1200, 9);
  // A million slices would be 1.2 GB: the unreliable channel drops the slice and holds nothing.
  Connection unreliable(connection_config(), Side::server);
  unreliable.process_packet(slice_packet(false, 0, kStateChannel, 0, 0, 1'000'000, piece));
  EXPECT_FALSE(unreliable.is_disconnected());
  EXPECT_EQ(unreliable.received_memory(kStateChannel), 0u);
  // The reliable channel cannot drop it, so the connection ends.
  Connection reliable(connection_config(), Side::server);
  reliable.process_packet(slice_packet(true, 0, kMessageChannel, 0, 0, 1'000'000, piece));
  ASSERT_TRUE(reliable.is_disconnected());
  EXPECT_EQ(reliable.received_memory(kMessageChannel), 0u);
  EXPECT_NE(reliable.disconnect_reason()->find("above the limit of 4194304 bytes"), std::string::npos);
  // The largest message that fits the 4 MiB: 3495 slices.
  Connection fits(connection_config(), Side::server);
  fits.process_packet(slice_packet(true, 0, kMessageChannel, 0, 0, 3495, piece));
  EXPECT_FALSE(fits.is_disconnected());
  EXPECT_EQ(fits.received_memory(kMessageChannel), 1200u);
  // A second message that would go over the limit on top of it ends the connection.
  fits.process_packet(slice_packet(true, 1, kMessageChannel, 1, 0, 2, piece));
  EXPECT_TRUE(fits.is_disconnected());
}

TEST(Connection, SliceClaimsHoldTheBytesReceivedNotTheBytesClaimed) {
  // A 10-byte packet on each channel: the last slice (1 byte) of a message of 3495 slices,
  // which claims all of the channel's 4 MiB.
  Connection connection(connection_config(), Side::server);
  const std::uint8_t channels[] = {kStateChannel, kMessageChannel, kBlobChannel};
  for (std::uint8_t i = 0; i < 3; ++i) {
    const Bytes packet = slice_packet(channels[i] != kStateChannel, i, channels[i], 0, 3494, 3495, hex("01"));
    ASSERT_EQ(packet.size(), 10u);
    connection.process_packet(packet);
  }
  for (const std::uint8_t channel : channels) EXPECT_EQ(connection.received_memory(channel), 1u) << int(channel);
  // The held bytes grow slice by slice.
  for (std::uint64_t index = 0; index < 10; ++index) {
    connection.process_packet(slice_packet(true, 3 + index, kMessageChannel, 0, index, 3495, Bytes(1200, 7)));
    EXPECT_EQ(connection.received_memory(kMessageChannel), 1 + (index + 1) * 1200);
  }
  // The claim still counts against the limit: a second message does not fit beside it.
  EXPECT_FALSE(connection.is_disconnected());
  connection.process_packet(slice_packet(true, 20, kMessageChannel, 1, 0, 2, Bytes(1200, 7)));
  ASSERT_TRUE(connection.is_disconnected());
  EXPECT_NE(connection.disconnect_reason()->find("above the limit of 4194304 bytes"), std::string::npos);
}

TEST(Connection, AReliablePacketIsRefusedWhole) {
  // The second message is too far ahead: the first must not be delivered either.
  Connection connection(connection_config(), Side::server);
  connection.process_packet(hex("00 00 01 00 02 00 01 AA 80 01 00 00 01 BB"));  // ids 0 and 65536
  ASSERT_TRUE(connection.is_disconnected());
  EXPECT_EQ(*connection.disconnect_reason(), "reliable message 65536 on channel 1 is too far ahead");
  EXPECT_EQ(connection.received_memory(kMessageChannel), 0u);
  // Within the window the packet is taken, in id order once the gap fills.
  Connection ordered(connection_config(), Side::server);
  ordered.process_packet(hex("00 00 01 00 02 00 01 AA 7F FF 01 BB"));  // ids 0 and 16383
  EXPECT_FALSE(ordered.is_disconnected());
  EXPECT_EQ(drain(ordered, kMessageChannel), std::vector<Bytes>{hex("AA")});
  EXPECT_EQ(ordered.received_memory(kMessageChannel), 1u);
}

TEST(Connection, IncompleteUnreliableSlicesAreDroppedAfterASecond) {
  Connection connection(connection_config(), Side::server);
  const Bytes piece(1200, 3);
  connection.process_packet(slice_packet(false, 0, kStateChannel, 4, 0, 3, piece));
  EXPECT_EQ(connection.received_memory(kStateChannel), 1200u);
  connection.update(std::chrono::milliseconds(999));
  EXPECT_EQ(connection.received_memory(kStateChannel), 1200u);
  connection.update(std::chrono::milliseconds(1));
  EXPECT_EQ(connection.received_memory(kStateChannel), 0u);
  // The late rest of that message starts afresh and never completes it.
  connection.process_packet(slice_packet(false, 1, kStateChannel, 4, 1, 3, piece));
  connection.process_packet(slice_packet(false, 2, kStateChannel, 4, 2, 3, hex("01")));
  EXPECT_FALSE(connection.receive_message(kStateChannel));
  EXPECT_FALSE(connection.is_disconnected());
  // Dropping an assembly gives back its claim too: after a second the channel's whole 4 MiB
  // takes a fresh message of 3495 slices.
  connection.update(std::chrono::milliseconds(1000));
  EXPECT_EQ(connection.received_memory(kStateChannel), 0u);
  connection.process_packet(slice_packet(false, 3, kStateChannel, 5, 0, 3495, piece));
  EXPECT_EQ(connection.received_memory(kStateChannel), 1200u);
  EXPECT_FALSE(connection.is_disconnected());
}

TEST(Connection, SlicesThatDoNotBelongEndTheConnection) {
  const Bytes piece(1200, 3);
  const struct {
    Bytes second;
    const char* reason;
  } cases[] = {
      {slice_packet(false, 1, kStateChannel, 0, 1, 4, piece), "invalid slice, the number of slices changed"},
      {slice_packet(false, 1, kStateChannel, 0, 3, 3, piece), "invalid slice index"},
      {slice_packet(false, 1, kStateChannel, 0, 1, 3, hex("01")),
       "invalid slice size, only the last slice may be shorter than 1200 bytes"},
      {slice_packet(false, 1, kStateChannel, 0, 2, 3, {}), "invalid slice, slices cannot be empty"},
  };
  for (const auto& c : cases) {
    Connection connection(connection_config(), Side::server);
    connection.process_packet(slice_packet(false, 0, kStateChannel, 0, 0, 3, piece));
    connection.process_packet(c.second);
    ASSERT_TRUE(connection.is_disconnected()) << c.reason;
    EXPECT_EQ(*connection.disconnect_reason(), c.reason);
  }
}

TEST(Connection, AMessageSentWholeAfterItsFirstSliceReleasesTheAssembly) {
  // One id begun in slices and then sent whole: the whole copy is delivered, and the slices'
  // reservation does not stay behind to shrink the channel for good.
  Connection connection(connection_config(), Side::server);
  connection.process_packet(slice_packet(true, 0, kMessageChannel, 0, 0, 3, Bytes(1200, 4)));
  EXPECT_EQ(connection.received_memory(kMessageChannel), 1200u);
  connection.process_packet(hex("00 01 01 00 01 00 01 AA"));
  EXPECT_EQ(drain(connection, kMessageChannel), std::vector<Bytes>{hex("AA")});
  EXPECT_EQ(connection.received_memory(kMessageChannel), 0u);
  // The late rest of the slices belongs to a delivered message and is dropped.
  connection.process_packet(slice_packet(true, 2, kMessageChannel, 0, 1, 3, Bytes(1200, 4)));
  EXPECT_EQ(connection.received_memory(kMessageChannel), 0u);
  EXPECT_FALSE(connection.is_disconnected());
  // The claim went with the assembly: the channel's whole 4 MiB takes a message of 3495 slices.
  connection.process_packet(slice_packet(true, 3, kMessageChannel, 1, 0, 3495, Bytes(1200, 4)));
  EXPECT_FALSE(connection.is_disconnected()) << *connection.disconnect_reason();
  EXPECT_EQ(connection.received_memory(kMessageChannel), 1200u);
}

TEST(Connection, ADuplicatedPacketIsDeliveredOnce) {
  Connection sender(connection_config(), Side::client);
  sender.send_message(kStateChannel, hex("0A"));
  sender.send_message(kMessageChannel, hex("0B"));
  Connection receiver(connection_config(), Side::server);
  for (const Bytes& p : sender.packets_to_send()) {
    receiver.process_packet(p);
    receiver.process_packet(p);
  }
  EXPECT_EQ(drain(receiver, kStateChannel).size(), 1u);
  EXPECT_EQ(drain(receiver, kMessageChannel).size(), 1u);
}

TEST(Connection, SendsAtMostTheByteBudgetPerUpdate) {
  ConnectionSettings settings = connection_config();
  Connection sender(settings, Side::server);
  for (int i = 0; i < 100; ++i) sender.send_message(kBlobChannel, pattern(1000, static_cast<std::uint8_t>(i)));
  std::size_t total = 0;
  for (const Bytes& p : sender.packets_to_send()) {
    EXPECT_LE(p.size(), kMaxChannelPacket);
    total += p.size();
  }
  EXPECT_LE(total, settings.bytes_per_tick);
  EXPECT_GT(total, settings.bytes_per_tick - kMaxChannelPacket);
  // The rest waits for the next update (nothing is due for resending yet).
  std::size_t rest = 0;
  for (const Bytes& p : sender.packets_to_send()) rest += p.size();
  EXPECT_GT(rest, 0u);
  EXPECT_LE(total + rest, 100u * 1010);
}

// The resend time follows the measured round trip: 1 s before any is known, the channel's
// 250 ms on a short path, and a little over the round trip on a long one, so that a packet on a
// lossless path up to 300 ms one way is acknowledged before it would go again.
TEST(Connection, ReliableContentGoesAgainAfterTheMeasuredRoundTripAndNotBefore250ms) {
  struct Case {
    const char* label;
    int round_trip_ms;  // of the exchanges before; 0: none
    int least_ms, most_ms;
  };
  const Case cases[] = {{"no round trip yet", 0, 1000, 1000},
                        {"20 ms", 20, 250, 250},
                        {"200 ms", 200, 250, 260},
                        {"600 ms", 600, 620, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connection sender(connection_config(), Side::server);
    Connection peer(connection_config(), Side::client);
    for (int i = 0; c.round_trip_ms > 0 && i < 50; ++i) {
      sender.send_message(kMessageChannel, hex("AB"));
      const auto out = sender.packets_to_send();
      sender.update(std::chrono::milliseconds(c.round_trip_ms));
      for (const Bytes& p : out) peer.process_packet(p);
      for (const Bytes& p : peer.packets_to_send()) sender.process_packet(p);
    }
    if (c.round_trip_ms > 0) {
      ASSERT_TRUE(sender.round_trip());
      EXPECT_EQ(*sender.round_trip(), std::chrono::milliseconds(c.round_trip_ms));
    }
    sender.send_message(kMessageChannel, hex("CD"));
    ASSERT_EQ(sender.packets_to_send().size(), 1u);
    int waited = 0;
    while (waited < 5000) {
      sender.update(std::chrono::milliseconds(1));
      ++waited;
      if (!sender.packets_to_send().empty()) break;
    }
    EXPECT_GE(waited, c.least_ms);
    EXPECT_LE(waited, c.most_ms);
  }
}

TEST(Connection, ChannelMemoryLimits) {
  Connection sender(connection_config(), Side::server);
  const std::uint64_t limit = 4u * 1024 * 1024;
  EXPECT_TRUE(sender.can_send_message(kBlobChannel, limit));
  EXPECT_FALSE(sender.can_send_message(kBlobChannel, limit + 1));
  EXPECT_FALSE(sender.can_send_message(9, 1));
  sender.send_message(kBlobChannel, Bytes(limit - 10));
  EXPECT_EQ(sender.available_memory(kBlobChannel), 10u);
  // An unreliable message without room is dropped; a reliable one ends the connection.
  sender.send_message(kStateChannel, Bytes(limit + 1));
  EXPECT_FALSE(sender.is_disconnected());
  sender.send_message(kBlobChannel, Bytes(11));
  ASSERT_TRUE(sender.is_disconnected());
  EXPECT_EQ(*sender.disconnect_reason(), "reliable channel 2 is out of memory");
}

TEST(Connection, AcknowledgementClaimingHugeRangesCostsLittle) {
  Connection connection(connection_config(), Side::server);
  connection.send_message(kMessageChannel, hex("01"));
  (void)connection.packets_to_send();
  Bytes ack;
  encode_channel_packet(Ack{0, kMaxVarint, kMaxVarint, {}}, ack);
  connection.process_packet(ack);
  EXPECT_FALSE(connection.is_disconnected());
  EXPECT_EQ(connection.available_memory(kMessageChannel), 4u * 1024 * 1024);  // packet 0 acknowledged
}

TEST(Connection, LossyLinkDeliversReliableExactlyOnceInOrderAndUnreliableAtMostOnce) {
  test::LinkConditions lossy;
  lossy.loss = 0.10;
  lossy.duplicate = 0.05;
  lossy.delay = std::chrono::milliseconds(200);
  lossy.jitter = std::chrono::milliseconds(60);
  ConnectionPair pair(connection_config(), lossy, 42);

  auto message = [](std::uint32_t n, std::size_t size) {
    Bytes m = pattern(size, static_cast<std::uint8_t>(n));
    for (int i = 0; i < 4; ++i) m[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return m;
  };
  auto number = [](const Bytes& m) {
    return std::uint32_t(m[0]) | std::uint32_t(m[1]) << 8 | std::uint32_t(m[2]) << 16 | std::uint32_t(m[3]) << 24;
  };
  std::vector<Bytes> sent1, sent2;
  std::vector<Bytes> got1, got2, got_up;
  std::multiset<std::uint32_t> got0;
  std::uint32_t next0 = 0;
  for (int tick = 0; tick < 900; ++tick) {
    if (tick < 300) {
      // Each tick: a snapshot, one or two game messages, every tenth tick a sliced blob piece.
      pair.server.send_message(kStateChannel, message(next0++, 100 + tick % 7 * 300));
      sent1.push_back(message(static_cast<std::uint32_t>(sent1.size()), 20 + tick % 50));
      pair.server.send_message(kMessageChannel, sent1.back());
      if (tick % 10 == 0) {
        sent2.push_back(message(static_cast<std::uint32_t>(sent2.size()), 3000 + tick));
        pair.server.send_message(kBlobChannel, sent2.back());
      }
      pair.client.send_message(kMessageChannel, message(static_cast<std::uint32_t>(tick), 30));
    }
    pair.step(kTick);
    for (Bytes& m : drain(pair.client, kStateChannel)) got0.insert(number(m));
    for (Bytes& m : drain(pair.client, kMessageChannel)) got1.push_back(std::move(m));
    for (Bytes& m : drain(pair.client, kBlobChannel)) got2.push_back(std::move(m));
    for (Bytes& m : drain(pair.server, kMessageChannel)) got_up.push_back(std::move(m));
  }
  ASSERT_FALSE(pair.server.is_disconnected());
  ASSERT_FALSE(pair.client.is_disconnected());
  EXPECT_EQ(got1, sent1);
  EXPECT_EQ(got2, sent2);
  ASSERT_EQ(got_up.size(), 300u);
  for (std::uint32_t i = 0; i < 300; ++i) EXPECT_EQ(number(got_up[i]), i);
  // Unreliable: never twice, never invented, and most of them arrive.
  for (const std::uint32_t n : got0) {
    EXPECT_LT(n, next0);
    EXPECT_EQ(got0.count(n), 1u);
  }
  EXPECT_GT(got0.size(), 200u);
  EXPECT_LT(got0.size(), 300u);
}

bool is_reliable(const Bytes& packet) {
  const auto decoded = decode_channel_packet(packet);
  if (!decoded) return false;
  if (const auto* slice = std::get_if<Slice>(&*decoded)) return slice->reliable;
  return std::holds_alternative<ReliableMessages>(*decoded);
}

TEST(Connection, ReliableSendingPausesWhileTheSentRecordsAreFullAndResumesOnAnAcknowledgement) {
  // A peer that never acknowledges: the 4 MiB blob fed as the server feeds it, and three
  // messages a tick on channel 1, for 9.7 s (at 10 s without an acknowledgement the connection
  // ends), with twice the byte budget so that the records fill well before. Every reliable
  // packet is recorded until acknowledged, so once the store is full nothing reliable goes out,
  // however long the channels keep resending.
  ConnectionSettings settings = connection_config();
  settings.bytes_per_tick *= 2;
  Connection sender(settings, Side::server);
  constexpr std::size_t kPieces = 4 * 1024 * 1024 / test::kBlobPiece;
  std::size_t fed = 0, reliable = 0, reliable_late = 0;
  constexpr int kTicks = 290;
  for (int tick = 0; tick < kTicks; ++tick) {
    for (int i = 0; i < 3; ++i) sender.send_message(kMessageChannel, pattern(40, static_cast<std::uint8_t>(i)));
    for (; fed < kPieces && sender.available_memory(kBlobChannel) >= test::kBlobFeedRoom; ++fed)
      sender.send_message(kBlobChannel, pattern(test::kBlobPiece, static_cast<std::uint8_t>(fed)));
    sender.update(kTick);
    for (const Bytes& p : sender.packets_to_send()) {
      if (!is_reliable(p)) continue;
      ++reliable;
      if (tick >= kTicks - 60) ++reliable_late;
    }
  }
  ASSERT_FALSE(sender.is_disconnected()) << *sender.disconnect_reason();
  EXPECT_EQ(fed, kPieces - 1);  // the last piece would leave less than 64 KiB free
  EXPECT_EQ(reliable, SentPackets::kMaxRecords);  // every one of them recorded
  EXPECT_EQ(reliable_late, 0u);                   // the last 2 s sent nothing reliable
  // One acknowledgement of sequences 0 to 1000 frees their records: sending resumes.
  Bytes ack;
  encode_channel_packet(ack_of_runs(0, std::vector<SequenceRun>{{0, 1000}}), ack);
  sender.process_packet(ack);
  sender.update(kTick);
  std::size_t resumed = 0;
  for (const Bytes& p : sender.packets_to_send()) resumed += is_reliable(p);
  EXPECT_GT(resumed, 0u);
  EXPECT_FALSE(sender.is_disconnected());
}

// Reliable data that waits unacknowledged for 10 s ends the connection; acknowledgements that
// keep coming, however slowly, keep it, and so does a quiet connection with nothing waiting.
TEST(Connection, ReliableDataUnacknowledgedForTenSecondsEndsTheConnection) {
  struct Case {
    const char* label;
    bool sends;
    int ack_every_ticks;  // 0: never
    bool ends;
  };
  const Case cases[] = {{"never acknowledged", true, 0, true},
                        {"acknowledged every 9 s", true, 270, false},
                        {"nothing waiting", false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Connection sender(connection_config(), Side::server);
    Connection peer(connection_config(), Side::client);
    int ended_at = -1;
    std::vector<Bytes> latest;
    for (int tick = 1; tick <= 900 && ended_at < 0; ++tick) {
      if (c.sends && tick % 30 == 1) sender.send_message(kMessageChannel, pattern(40));
      sender.update(kTick);
      peer.update(kTick);
      for (const Bytes& p : sender.packets_to_send()) peer.process_packet(p);
      // The peer's latest acknowledgement arrives only every ack_every_ticks.
      if (auto answers = peer.packets_to_send(); !answers.empty()) latest = std::move(answers);
      if (c.ack_every_ticks > 0 && tick % c.ack_every_ticks == 0)
        for (const Bytes& p : latest) sender.process_packet(p);
      if (sender.is_disconnected()) ended_at = tick;
    }
    if (c.ends) {
      ASSERT_TRUE(sender.is_disconnected());
      EXPECT_EQ(*sender.disconnect_reason(), kAcknowledgementTimeoutReason);
      EXPECT_NEAR(ended_at, 300, 2);
    } else {
      EXPECT_FALSE(sender.is_disconnected()) << *sender.disconnect_reason();
    }
  }
}

TEST(Connection, AnAcknowledgementOfManyRangesCostsASmallMultipleOfAnOrdinaryOne) {
  // 3495 slice packets in flight (sequences 0 to 3494). An ordinary acknowledgement reports its
  // window as one run; a hostile one of 1,400 bytes reports every second sequence in 694 ranges.
  auto in_flight = [] {
    Connection sender(connection_config(), Side::server);
    sender.send_message(kBlobChannel, pattern(3495 * 1200));
    std::size_t sent = 0;
    for (int i = 0; i < 100 && sent < 3495; ++i) sent += sender.packets_to_send().size();
    EXPECT_EQ(sent, 3495u);
    return sender;
  };
  auto cost = [](Connection& sender, const std::vector<SequenceRun>& runs, std::size_t* size = nullptr) {
    Bytes ack;
    encode_channel_packet(ack_of_runs(0, runs), ack);
    if (size) *size = ack.size();
    const std::uint64_t before = sender.acknowledgement_steps();
    sender.process_packet(ack);
    EXPECT_FALSE(sender.is_disconnected());
    return sender.acknowledgement_steps() - before;
  };
  Connection ordinary = in_flight();
  const std::uint64_t one = cost(ordinary, {{3494 - 255, 3494}});
  std::vector<SequenceRun> many;
  for (std::uint64_t high = 3494; many.size() < 694; high -= 2) many.push_back({high, high});
  Connection hostile = in_flight();
  std::size_t size = 0;
  const std::uint64_t most = cost(hostile, many, &size);
  EXPECT_LE(size, 1400u);
  EXPECT_GT(one, 256u);
  // Each run and each waiting record once (694 + 694 + 256), not each run against each record.
  EXPECT_LE(most, 694u + 694u + 256u + 2u);
  EXPECT_LE(most, 8 * one);
}

}  // namespace
}  // namespace brenvik::net::transport
