// The record of what reliable packets carried: acknowledgements find each record once, records
// are kept however many packets are in flight until they are acknowledged or can no longer be,
// and an acknowledgement costs one walk over its runs and the records.
#include <gtest/gtest.h>

#include "brenvik/net/transport/channel_packet.hpp"
#include "transport/outbox.hpp"

namespace brenvik::net::transport {
namespace {

std::vector<SentItem> item(std::uint64_t message_id) { return {{1, message_id, kWholeMessage}}; }

// The message ids an acknowledgement of `runs` reaches, and the steps it took.
struct Acknowledged {
  std::vector<std::uint64_t> ids;
  std::size_t steps = 0;
};
Acknowledged acknowledge(SentPackets& sent, std::vector<SequenceRun> runs) {
  Acknowledged out;
  out.steps = sent.acknowledge(runs, [&out](const SentItem& i) { out.ids.push_back(i.message_id); });
  return out;
}

TEST(SentPackets, EachRecordIsAcknowledgedOnce) {
  SentPackets sent;
  sent.record(3, item(7), {});
  sent.record(4, item(8), {});
  EXPECT_EQ(acknowledge(sent, {{3, 3}}).ids, std::vector<std::uint64_t>{7});
  EXPECT_TRUE(acknowledge(sent, {{3, 3}}).ids.empty());
  EXPECT_TRUE(acknowledge(sent, {{5, 9}}).ids.empty());
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(acknowledge(sent, {{0, 100}}).ids, std::vector<std::uint64_t>{8});
  EXPECT_EQ(sent.size(), 0u);
  EXPECT_EQ(sent.items(), 0u);
}

TEST(SentPackets, ThousandsInFlightAreAllKeptUntilAcknowledged) {
  // More packets than an acknowledgement reports: none is forgotten while it can be reported.
  SentPackets sent;
  for (std::uint64_t s = 0; s < 2000; ++s) sent.record(s, item(s), {});
  EXPECT_EQ(sent.size(), 2000u);
  // The runs 1990-1999 and 5-9, highest first.
  EXPECT_EQ(acknowledge(sent, {{1990, 1999}, {5, 9}}).ids,
            (std::vector<std::uint64_t>{5, 6, 7, 8, 9, 1990, 1991, 1992, 1993, 1994, 1995, 1996, 1997, 1998, 1999}));
  // 0-4 still lead the store, so nothing behind them is released yet.
  EXPECT_EQ(sent.size(), 2000u);
  EXPECT_EQ(sent.items(), 1985u);
  EXPECT_EQ(acknowledge(sent, {{0, 4}}).ids, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(sent.size(), 1990u);  // 10 to 1999
  // Records the peer can no longer report go; 1990 to 1999 wait behind 1989.
  sent.drop_before(1989);
  EXPECT_EQ(sent.size(), 11u);
  EXPECT_EQ(acknowledge(sent, {{1989, 1989}}).ids, std::vector<std::uint64_t>{1989});
  EXPECT_EQ(sent.size(), 0u);
}

TEST(SentPackets, TheStoreIsBounded) {
  SentPackets records;
  // The loops stop at twice the bound, so a store that never fills fails instead of running on.
  for (std::uint64_t s = 0; !records.full() && s < 2 * SentPackets::kMaxRecords; ++s) records.record(s, item(s), {});
  ASSERT_TRUE(records.full());
  EXPECT_EQ(records.size(), SentPackets::kMaxRecords);
  SentPackets items;
  for (std::uint64_t s = 0; !items.full() && s < 2 * SentPackets::kMaxRecords; ++s)
    items.record(s, std::vector<SentItem>(1000, item(s).front()), {});
  ASSERT_TRUE(items.full());
  EXPECT_LT(items.size(), SentPackets::kMaxRecords);
  EXPECT_GE(items.items(), SentPackets::kMaxItems);
  acknowledge(items, {{0, items.size()}});
  EXPECT_FALSE(items.full());
}

TEST(SentPackets, AnAcknowledgementOfManyRangesWalksOnce) {
  // 256 records waiting; one ordinary run over all of them, against the most runs a 1,400-byte
  // acknowledgement can hold (about 695 two-byte ranges), each single sequences apart.
  auto waiting = [] {
    SentPackets sent;
    for (std::uint64_t s = 10'000; s < 10'256; ++s) sent.record(s, item(s), {});
    return sent;
  };
  SentPackets ordinary = waiting();
  const Acknowledged one = acknowledge(ordinary, {{10'000, 10'255}});
  EXPECT_EQ(one.ids.size(), 256u);

  std::vector<SequenceRun> many;
  for (std::uint64_t high = 10'000 + 2 * 694; many.size() < 695; high -= 2) many.push_back({high, high});
  SentPackets hostile = waiting();
  const Acknowledged most = acknowledge(hostile, many);
  EXPECT_EQ(most.ids.size(), 128u);  // every second sequence from 10,000 to 10,254
  // One step per run and per record, not one per pair of them (695 × 256).
  EXPECT_LE(most.steps, 695u + 256u + 1u);
  EXPECT_LE(most.steps, 4 * one.steps);
}

}  // namespace
}  // namespace brenvik::net::transport
