// The reliable channels over a long, lossy link: more packets in flight than an acknowledgement
// reports, losses, copies and reordering, and the server's blob feed keeping channel 2 full.
#include <gtest/gtest.h>

#include "brenvik/net/transport/connection.hpp"
#include "support.hpp"

namespace brenvik::net::transport {
namespace {

using test::ConnectionPair;
using test::kTick;
using test::pattern;

// A message that names its own number in its first four bytes.
Bytes numbered(std::uint32_t n, std::size_t size) {
  Bytes m = pattern(size, static_cast<std::uint8_t>(n));
  for (int i = 0; i < 4; ++i) m[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return m;
}
std::uint32_t number_of(const Bytes& m) {
  return std::uint32_t(m[0]) | std::uint32_t(m[1]) << 8 | std::uint32_t(m[2]) << 16 | std::uint32_t(m[3]) << 24;
}

// The numbers of the messages received so far on a channel, in arrival order.
void collect(Connection& connection, std::uint8_t channel, std::vector<std::uint32_t>& numbers) {
  while (auto m = connection.receive_message(channel)) numbers.push_back(number_of(*m));
}

std::vector<std::uint32_t> first_numbers(std::uint32_t count) {
  std::vector<std::uint32_t> out(count);
  for (std::uint32_t i = 0; i < count; ++i) out[i] = i;
  return out;
}

TEST(LossyLink, EveryReliableMessageArrivesOnceAndInOrder) {
  // 10% loss, 5% copies, 200 ms and up to 60 ms more each way (which reorders packets).
  test::LinkConditions lossy;
  lossy.loss = 0.10;
  lossy.duplicate = 0.05;
  lossy.delay = std::chrono::milliseconds(200);
  lossy.jitter = std::chrono::milliseconds(60);
  ConnectionPair pair(connection_config(), lossy, 7);

  // Three messages a tick on each reliable channel, and on channel 2 between them a 4 MiB blob
  // fed as the server feeds it: 32 KiB pieces while the channel has 64 KiB free.
  constexpr std::uint32_t kPerTick = 3;
  constexpr std::uint32_t kMessages = 3000;
  constexpr std::size_t kPiece = test::kBlobPiece;
  constexpr std::uint32_t kPieces = 4 * 1024 * 1024 / kPiece;
  constexpr std::uint32_t kPieceMark = 1u << 31;  // numbers blob pieces apart from messages
  std::vector<std::uint32_t> down1, down2, up1, expected2;
  std::uint32_t sent = 0, fed = 0;
  bool pieces_whole = true;
  // 120 s at most (the sending takes 33 s); the test stops as soon as everything arrived.
  int tick = 0;
  for (; tick < 3600; ++tick) {
    for (std::uint32_t i = 0; i < kPerTick && sent < kMessages; ++i, ++sent) {
      pair.server.send_message(kMessageChannel, numbered(sent, 20 + sent % 200));
      pair.server.send_message(kBlobChannel, numbered(sent, 40 + sent % 90));
      expected2.push_back(sent);
      pair.client.send_message(kMessageChannel, numbered(sent, 30 + sent % 60));
    }
    for (; fed < kPieces && pair.server.available_memory(kBlobChannel) >= test::kBlobFeedRoom; ++fed) {
      pair.server.send_message(kBlobChannel, numbered(kPieceMark | fed, kPiece));
      expected2.push_back(kPieceMark | fed);
    }
    pair.step(kTick);
    collect(pair.client, kMessageChannel, down1);
    while (auto m = pair.client.receive_message(kBlobChannel)) {
      const std::uint32_t n = number_of(*m);
      if (n & kPieceMark) pieces_whole = pieces_whole && *m == numbered(n, kPiece);
      down2.push_back(n);
    }
    collect(pair.server, kMessageChannel, up1);
    if (down1.size() == kMessages && down2.size() == kMessages + kPieces && up1.size() == kMessages) break;
  }
  ASSERT_FALSE(pair.server.is_disconnected()) << *pair.server.disconnect_reason();
  ASSERT_FALSE(pair.client.is_disconnected()) << *pair.client.disconnect_reason();
  EXPECT_EQ(fed, kPieces);
  EXPECT_EQ(down1, first_numbers(kMessages));
  EXPECT_EQ(up1, first_numbers(kMessages));
  EXPECT_EQ(down2, expected2);
  EXPECT_TRUE(pieces_whole);
}

}  // namespace
}  // namespace brenvik::net::transport
