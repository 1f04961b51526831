// The acknowledgement of sent records through the snapshots' index, held equal to the plain walk
// over every known entity and removal, on a client whose entities come and go, change their
// descriptions, overflow its budget, and whose acknowledgements arrive late, repeated, far behind
// or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "brenvik/core/num.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "plain_replication.hpp"
#include "table_fixture.hpp"

namespace brenvik::net::server {
namespace {

using test::ack_by_walk;
using test::same_records;

TEST(AckLookup, EqualsTheWalkOverEveryRecord) {
  std::mt19937 random(85);
  constexpr int entity_count = 90;
  std::vector<glm::vec3> places(entity_count);
  std::vector<int> models(entity_count, 0);
  for (auto& p : places) p = {float(random() % 600) - 300.0f, 0, float(random() % 600) - 300.0f};
  EntityTable table;
  Replication fast, plain;
  fast.budget = plain.budget = 400;  // about ten states: most candidates wait
  std::uint32_t acked_up_to = 0;
  std::size_t acks = 0, acknowledged = 0;
  for (std::uint32_t tick = 1; tick <= 3000; ++tick) {
    // Entities drift, some jump out of range and back, some change their model.
    std::vector<test::Spec> specs;
    for (int i = 0; i < entity_count; ++i) {
      if (random() % 40 == 0) places[i] = {float(random() % 800) - 400.0f, 0, float(random() % 800) - 400.0f};
      places[i].x += float(int(random() % 7) - 3);
      if (random() % 200 == 0) models[i] ^= 1;
      if (random() % 50 == 0 && i % 3 == 0) continue;  // out of the table for a tick
      specs.push_back({car_key(1, std::uint32_t(i + 1)), places[i], models[i] ? "bus" : "taxi"});
    }
    test::run_pass(table, specs, tick);
    const protocol::Snapshot a = replicate_for_client(fast, table, tick, 0, {0, 0, 0});
    const protocol::Snapshot b = replicate_for_client(plain, table, tick, 0, {0, 0, 0});
    ASSERT_EQ(protocol::encode_snapshot(a), protocol::encode_snapshot(b)) << tick;
    // Acknowledgements by turns: none, one or several a tick, recent, repeated or late; then a
    // silent client whose rare ones are far behind the tick window; then rare ones whose oldest
    // bit counts.
    const std::uint32_t regime = (tick / 200) % 3;
    const auto behind = [&](std::uint32_t n) { return tick - std::min(tick - 1, n); };
    const int count = regime == 0 ? int(random() % 4) : random() % (regime == 1 ? 5 : 8) == 0 ? 1 : 0;
    for (int n = 0; n < count; ++n) {
      std::uint32_t ack = behind(random() % 6);
      std::uint32_t bits = random() % 3 == 0 ? ~0u : std::uint32_t(random()) & std::uint32_t(random());
      if (regime == 0 && random() % 10 == 0) ack = behind(40 + random() % 60);
      if (regime == 0 && random() % 10 == 0) ack = acked_up_to;
      if (regime == 1) ack = behind(64 + random() % 40);
      if (regime == 2) bits = (1u << 31) | (std::uint32_t(random()) & std::uint32_t(random()) & std::uint32_t(random()));
      const std::size_t waiting = plain.removals.size() +
                                  std::size_t(std::count_if(plain.known.begin(), plain.known.end(),
                                                            [](const auto& e) { return !e.second.acked; }));
      ack_sent_records(fast, ack, bits);
      ack_by_walk(plain, ack, bits);
      ASSERT_TRUE(same_records(fast, plain)) << "tick " << tick << " ack " << ack << " bits " << bits;
      acknowledged += waiting - (plain.removals.size() +
                                 std::size_t(std::count_if(plain.known.begin(), plain.known.end(),
                                                           [](const auto& e) { return !e.second.acked; })));
      acked_up_to = std::max(acked_up_to, ack);
      ++acks;
    }
    // The index stays within the records' own tick lists: the window's snapshots, those aged
    // since the last pruning, and the old ticks that records still hold.
    std::set<std::uint32_t> held;
    for (const auto& [id, k] : plain.known) held.insert(k.sent_ticks.begin(), k.sent_ticks.end());
    for (const auto& [id, removal] : plain.removals) held.insert(removal.ticks.begin(), removal.ticks.end());
    ASSERT_LE(fast.sent.size(), held.size() + tick_window + 1 + 32) << tick;
  }
  // The run exercised the rule: many acknowledgements took records off the waiting lists.
  EXPECT_GT(acks, 1000u);
  EXPECT_GT(acknowledged, 500u);
}

}  // namespace
}  // namespace brenvik::net::server
