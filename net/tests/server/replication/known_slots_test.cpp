// The client's known entities found by the table's slot, held equal to the lookup by id: records
// leave and new ones take their slots (also while a client is not served), hand-overs move ids to new keys, a client
// forgets records that did not fit and meets them again, and a copy of a client's record (whose
// slots must not point into the original) goes on by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "brenvik/multisim/world.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/replication/interest.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "plain_replication.hpp"
#include "table_fixture.hpp"

namespace brenvik::net::server {
namespace {

using test::ack_by_walk;
using test::replicate_plainly;
using test::same_records;

TEST(KnownSlots, SlotsAreUniqueKeptByTheirIdsAndReused) {
  EntityTable table;
  test::run_pass(table, {{car_key(1, 1)}, {car_key(1, 2)}, {car_key(1, 3)}}, 1);
  const std::uint32_t slot_of_2 = entity_by_id(table, test::id_of(table, car_key(1, 2)))->slot;
  const std::uint32_t slot_of_3 = entity_by_id(table, test::id_of(table, car_key(1, 3)))->slot;
  // Car 2 leaves and car 4 comes (a new slot: car 2's is free only once the pass is done); car 3
  // is handed to bubble 2 under a new number and keeps its id and slot. Then car 5 takes the slot
  // that car 2 left.
  multisim::BubbleHandOver hand_over;
  hand_over.from = 1;
  hand_over.to = 2;
  hand_over.car_ids = {{3, 30}};
  test::run_pass(table, {{car_key(1, 1)}, {car_key(2, 30)}, {car_key(1, 4)}}, 2, {hand_over});
  EXPECT_EQ(entity_by_id(table, test::id_of(table, car_key(2, 30)))->slot, slot_of_3);
  EXPECT_EQ(table.slot_count, 4u);
  test::run_pass(table, {{car_key(1, 1)}, {car_key(2, 30)}, {car_key(1, 4)}, {car_key(1, 5)}}, 3);
  EXPECT_EQ(entity_by_id(table, test::id_of(table, car_key(1, 5)))->slot, slot_of_2);
  EXPECT_EQ(table.slot_count, 4u);
  std::set<std::uint32_t> slots;
  for (const NetEntity& record : table.entities) {
    EXPECT_LT(record.slot, table.slot_count);
    slots.insert(record.slot);
  }
  EXPECT_EQ(slots.size(), table.entities.size());
}

// Every candidate the slot walk finds carries the record the lookup by id finds.
testing::AssertionResult same_walks(Replication& r, const EntityTable& table, const glm::vec3& at, std::uint32_t tick) {
  InterestWalk by_slot(table, at, r.radius, r.player_id, r.known_slots, tick);
  auto by_id = interest_candidates(table, at, r.radius, r.player_id, r.known, tick);
  while (true) {
    const auto a = by_slot.next();
    const auto b = by_id.next();
    if (!a || !b) return a.has_value() == b.has_value() ? testing::AssertionSuccess() : testing::AssertionFailure() << "lengths";
    if (a->entity != b->entity || a->known != b->known || a->priority != b->priority)
      return testing::AssertionFailure() << "candidate " << a->entity->id << " / " << b->entity->id << " differs";
  }
}

// With a budget of one state a tick the client knows a small part of the table and its cull walks
// its records; with about twenty states, or room for everything, it knows most of the table and
// its cull walks the slots. Each gives the plain replication's snapshots and records.
class KnownSlotsByBudget : public testing::TestWithParam<std::uint64_t> {};

TEST_P(KnownSlotsByBudget, ReplicationEqualsTheLookupById) {
  const bool knows_most = GetParam() >= 700;
  std::size_t slot_culls = 0;
  std::mt19937 random(85);
  constexpr int car_count = 300;
  std::vector<glm::vec3> places(car_count);
  std::vector<std::uint32_t> numbers(car_count);
  for (int i = 0; i < car_count; ++i) {
    places[i] = {float(random() % 500) - 250.0f, 0, float(random() % 500) - 250.0f};
    numbers[i] = std::uint32_t(i + 1);
  }
  std::uint32_t next_number = car_count + 1;
  EntityTable table;
  Replication fast, plain;
  fast.budget = plain.budget = GetParam();  // 24 and 700: many candidates are forgotten again
  std::size_t reused = 0, forgotten_and_found = 0;
  for (std::uint32_t tick = 1; tick <= 1500; ++tick) {
    std::vector<test::Spec> specs;
    for (int i = 0; i < car_count; ++i) {
      // Cars despawn and a new one takes the place in the same pass (a new key: a new id, a
      // freed slot); others drift across the radius.
      if (random() % 60 == 0) numbers[i] = next_number++;
      places[i].x += float(int(random() % 9) - 4);
      if (places[i].x > 300) places[i].x = -300;
      if (places[i].x < -300) places[i].x = 300;
      specs.push_back({car_key(1, numbers[i]), places[i], i % 2 ? "bus" : "taxi"});
    }
    std::shuffle(specs.begin(), specs.end(), random);
    const std::uint32_t slots_before = table.slot_count;
    test::run_pass(table, specs, tick);
    if (tick > 1 && table.slot_count == slots_before) ++reused;
    // Now and then the client is not served for a few ticks: records it knows leave, and new
    // ones take their slots before its next cull.
    if (tick % 50 < 3) continue;
    const std::size_t known_before = plain.known.size();
    const protocol::Snapshot a = replicate_for_client(fast, table, tick, 0, {0, 0, 0});
    const protocol::Snapshot b = replicate_plainly(plain, table, tick, {0, 0, 0});
    ASSERT_EQ(protocol::encode_snapshot(a), protocol::encode_snapshot(b)) << tick;
    ASSERT_TRUE(same_records(fast, plain)) << tick;
    ASSERT_TRUE(same_walks(fast, table, {0, 0, 0}, tick + 1)) << tick;
    slot_culls += fast.culled_looked_at == fast.known_slots.slots.size() && fast.culled_looked_at != known_before;
    if (plain.known.size() < known_before + b.entities.size()) ++forgotten_and_found;
    const std::uint32_t ack = tick - std::min<std::uint32_t>(tick - 1, random() % 4);
    ack_sent_records(fast, ack, ~0u);
    ack_by_walk(plain, ack, ~0u);
    // Now and then the client's record is copied and the copy goes on in its place, the
    // original dropped: the copy's slots are its own.
    if (tick % 97 == 0) {
      Replication copy = fast;
      fast = Replication{};
      fast = copy;
    }
  }
  // The run exercised what the slots must get right, and the cull walked what the budget says.
  EXPECT_LT(table.slot_count, std::uint32_t(car_count + 30));
  EXPECT_GT(reused, 1000u);
  if (GetParam() < std::uint64_t{1} << 20) EXPECT_GT(forgotten_and_found, 100u);
  if (knows_most) {
    EXPECT_GT(slot_culls, 1000u);
  } else {
    EXPECT_EQ(slot_culls, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(KnownSlots, KnownSlotsByBudget,
                         testing::Values(std::uint64_t{24}, std::uint64_t{700}, std::uint64_t{1} << 20));

// The slots reach the highest slot the client ever learnt, soon the whole table; the cull looks
// at the client's own records only, so its work follows what the client knows.
TEST(KnownSlots, CullLooksAtTheKnownRecordsOnly) {
  constexpr std::uint32_t far_count = 20000, near_count = 10;
  std::vector<test::Spec> specs;
  for (std::uint32_t i = 1; i <= far_count; ++i)
    specs.push_back({car_key(1, i), {10000.0f + float(i % 100), 0, float(i / 100)}});
  for (std::uint32_t i = 1; i <= near_count; ++i) specs.push_back({car_key(2, i), {float(i), 0, 0}});
  EntityTable table;
  Replication r;
  for (std::uint32_t tick = 1; tick <= 5; ++tick) {
    test::run_pass(table, specs, tick);
    const std::size_t known_before = r.known.size();
    replicate_for_client(r, table, tick, 0, {0, 0, 0});
    EXPECT_EQ(r.culled_looked_at, known_before) << tick;
    ack_sent_records(r, tick, ~0u);
  }
  EXPECT_EQ(r.known.size(), std::size_t(near_count));
  EXPECT_GT(r.known_slots.slots.size(), std::size_t(far_count));  // the near cars hold the last slots
}

}  // namespace
}  // namespace brenvik::net::server
