// The record of what reliable packets carried: acknowledgements find each record once, and
// records that are overwritten or can no longer be acknowledged leave the waiting list.
#include <gtest/gtest.h>

#include "transport/outbox.hpp"

namespace brenvik::net::transport {
namespace {

std::vector<SentItem> item(std::uint64_t message_id) { return {{1, message_id, kWholeMessage}}; }

TEST(SentPackets, EachRecordIsTakenOnce) {
  SentPackets sent;
  sent.record(3, item(7));
  EXPECT_EQ(sent.take(3).size(), 1u);
  EXPECT_TRUE(sent.take(3).empty());
  EXPECT_TRUE(sent.take(4).empty());
  EXPECT_TRUE(sent.waiting().empty());
}

TEST(SentPackets, OverwrittenRecordsLeaveTheWaitingList) {
  SentPackets sent;
  // 5 and 10 wait; 261 lands on 5's slot while 10 is still older than it.
  sent.record(5, item(1));
  sent.record(10, item(2));
  sent.record(5 + SentPackets::kSize, item(3));
  EXPECT_EQ(sent.waiting(), (std::deque<std::uint64_t>{10, 5 + SentPackets::kSize}));
  EXPECT_TRUE(sent.take(5).empty());
  sent.drop_before(11);
  EXPECT_EQ(sent.waiting(), std::deque<std::uint64_t>{5 + SentPackets::kSize});
  EXPECT_TRUE(sent.take(10).empty());
  EXPECT_EQ(sent.take(5 + SentPackets::kSize).front().message_id, 3u);
  EXPECT_TRUE(sent.waiting().empty());
}

}  // namespace
}  // namespace brenvik::net::transport
