// One client's replication: the candidate walk and its priorities, the cull and its keep radius,
// the budget, removals and their repetition, acknowledgements and changed descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "brenvik/net/server/replication/interest.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "table_fixture.hpp"

namespace brenvik::net::server {
namespace {

using test::id_of;
using test::run_pass;
using test::Spec;

std::vector<std::uint32_t> ids_of(const std::vector<protocol::EntityState>& states) {
  std::vector<std::uint32_t> out;
  for (const auto& s : states) out.push_back(s.id);
  return out;
}
std::vector<std::uint32_t> ids_of(const std::vector<protocol::SnapshotEntity>& entities) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entities) out.push_back(e.id);
  return out;
}

// The tick's acknowledgement of exactly one snapshot.
void ack(Replication& r, std::uint32_t tick) { ack_sent_records(r, tick, 0); }

TEST(InterestCandidates, RadiusOwnPlayerAndPriorities) {
  EntityTable table;
  run_pass(table,
           {{car_key(1, 1), {0, 0, 0}},
            {car_key(1, 2), {250, 0, 0}},       // exactly at the radius
            {car_key(1, 3), {250.01f, 0, 0}},   // just outside
            {player_key(7), {1, 0, 0}, "cast/mark.bnt", 7},  // the client's own player
            {player_key(8), {0, 0, -50}, "cast/mark.bnt", 8},
            {car_key(1, 4), {0, 30, 0}}},  // 30 m above: inside, the distance counts for the priority
           5);
  std::unordered_map<std::uint32_t, KnownEntity> known;
  known[id_of(table, player_key(8))].last_sent = 5;   // sent in this very tick
  known[id_of(table, car_key(1, 4))].last_sent = 1;   // four ticks ago
  std::map<std::uint32_t, float> found;
  auto walk = interest_candidates(table, {0, 0, 0}, 250.0f, 7, known, 5);
  while (const auto c = walk.next()) found[c->entity->id] = c->priority;
  EXPECT_EQ(found.size(), 4u);
  EXPECT_FLOAT_EQ(found.at(id_of(table, car_key(1, 1))), 1000.0f);  // never sent, distance 0
  EXPECT_FLOAT_EQ(found.at(id_of(table, car_key(1, 2))), 1000.0f / 11.0f);
  EXPECT_FALSE(found.contains(id_of(table, car_key(1, 3))));
  EXPECT_FALSE(found.contains(id_of(table, player_key(7))));
  EXPECT_FLOAT_EQ(found.at(id_of(table, player_key(8))), 1.0f / 3.0f);  // staleness 1 at 50 m
  EXPECT_FLOAT_EQ(found.at(id_of(table, car_key(1, 4))), 4.0f / (30.0f / 25.0f + 1.0f));
  // A last sent tick later than the tick counts as staleness 1.
  known[id_of(table, car_key(1, 1))].last_sent = 9;
  auto again = interest_candidates(table, {0, 0, 0}, 250.0f, 7, known, 5);
  bool seen = false;
  while (const auto c = again.next()) {
    if (c->entity->id == id_of(table, car_key(1, 1))) {
      EXPECT_FLOAT_EQ(c->priority, 1.0f);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST(InterestCandidates, AHugeRadiusWalksTheGridNotTheSquare) {
  EntityTable table;
  run_pass(table, {{car_key(1, 1), {1e6f, 0, 0}}, {car_key(1, 2), {-1e6f, 0, 1e6f}}}, 1);
  std::unordered_map<std::uint32_t, KnownEntity> known;
  std::size_t count = 0;
  auto walk = interest_candidates(table, {0, 0, 0}, 3.0e38f, 0, known, 1);
  while (walk.next()) ++count;
  EXPECT_EQ(count, 2u);
  auto none = interest_candidates(table, {0, 0, 0}, std::nanf(""), 0, known, 1);
  EXPECT_FALSE(none.next());
}

TEST(Replication, KeepRadiusAndTheClientsOwnPlayer) {
  EntityTable table;
  Replication r;
  r.player_id = 3;
  run_pass(table, {{car_key(1, 1), {240, 0, 0}}, {car_key(1, 2), {260, 0, 0}}, {player_key(1), {}, "p", 3}}, 1);
  protocol::Snapshot s = replicate_for_client(r, table, 1, 0, {0, 0, 0});
  EXPECT_EQ(ids_of(s.states), std::vector<std::uint32_t>{id_of(table, car_key(1, 1))});
  EXPECT_FALSE(r.known.contains(id_of(table, player_key(1))));
  // The known car moves out to 270 m: kept; to 276 m: culled.
  struct Step {
    float x;
    bool known;
  };
  const Step steps[] = {{270, true}, {275, true}, {276, false}};
  std::uint32_t tick = 2;
  for (const Step& step : steps) {
    run_pass(table, {{car_key(1, 1), {step.x, 0, 0}}, {car_key(1, 2), {260, 0, 0}}, {player_key(1), {}, "p", 3}},
             tick);
    s = replicate_for_client(r, table, tick, 0, {0, 0, 0});
    EXPECT_EQ(r.known.contains(id_of(table, car_key(1, 1))), step.known) << step.x;
    EXPECT_EQ(s.removed.size(), step.known ? 0u : 1u) << step.x;
    EXPECT_TRUE(s.states.empty() || step.known);
    for (const auto& state : s.states) EXPECT_NE(state.id, id_of(table, player_key(1)));
    ++tick;
  }
}

TEST(Replication, ANewEntityGoesBeforeAKnownOneAtTheSameDistance) {
  EntityTable table;
  Replication r;
  r.budget = 1;  // one entity per snapshot
  run_pass(table, {{car_key(1, 1), {100, 0, 0}}}, 1);
  replicate_for_client(r, table, 1, 0, {0, 0, 0});
  ack(r, 1);
  run_pass(table, {{car_key(1, 1), {100, 0, 0}}, {car_key(1, 2), {0, 0, 100}}}, 1000);
  // Known, sent 999 ticks ago: 999 / 5 against the newcomer's 1000 / 5.
  protocol::Snapshot s = replicate_for_client(r, table, 1000, 0, {0, 0, 0});
  EXPECT_EQ(ids_of(s.states), std::vector<std::uint32_t>{id_of(table, car_key(1, 2))});
  // The skipped known entity stays known, and the newcomer is known now.
  EXPECT_TRUE(r.known.contains(id_of(table, car_key(1, 1))));
  EXPECT_TRUE(r.known.contains(id_of(table, car_key(1, 2))));
}

TEST(Replication, TheBudgetFillsAndTheFirstCandidateIsAlwaysTaken) {
  EntityTable table;
  std::vector<Spec> specs;
  for (std::uint32_t i = 0; i < 40; ++i) specs.push_back({car_key(1, i), {float(i), 0, 0}, "carx"});
  const auto pass_with_status = [&](std::uint32_t tick) {
    TablePass pass = begin_table_pass(table, {});
    for (const Spec& spec : specs) {
      NetEntity record = test::record_of(table, spec);
      record.state.status = protocol::PlayerStatus{};
      add_entity(pass, record);
    }
    finish_table_pass(pass, tick);
  };
  Replication r;
  r.budget = 100000;
  pass_with_status(1);
  EXPECT_EQ(replicate_for_client(r, table, 1, 0, {0, 0, 0}).entities.size(), 40u);
  ack(r, 1);
  r.budget = 1200;
  pass_with_status(2);
  const protocol::Snapshot s = replicate_for_client(r, table, 2, 0, {0, 0, 0});
  EXPECT_EQ(s.states.size(), 31u);  // 31 × (24 + 14) = 1178 bytes; a 32nd would make 1216
  EXPECT_TRUE(s.entities.empty());
  EXPECT_EQ(r.known.size(), 40u);  // acknowledged ones that did not fit stay known

  // A budget smaller than any estimate: the first candidate still goes; a new one that did not
  // fit counts as new again.
  Replication small;
  small.budget = 10;
  const protocol::Snapshot first = replicate_for_client(small, table, 2, 0, {0, 0, 0});
  EXPECT_EQ(first.states.size(), 1u);
  EXPECT_EQ(first.entities.size(), 1u);
  EXPECT_EQ(small.known.size(), 1u);
}

TEST(Replication, RemovalsRepeatUntilAcknowledged) {
  EntityTable table;
  Replication r;
  run_pass(table, {{car_key(1, 1), {0, 0, 0}}, {car_key(1, 2), {5, 0, 0}}}, 1);
  replicate_for_client(r, table, 1, 0, {0, 0, 0});
  const std::uint32_t gone = id_of(table, car_key(1, 1));
  run_pass(table, {{car_key(1, 2), {5, 0, 0}}}, 2);
  for (std::uint32_t tick = 2; tick <= 80; ++tick) {
    const protocol::Snapshot s = replicate_for_client(r, table, tick, 0, {0, 0, 0});
    ASSERT_EQ(s.removed, std::vector<std::uint32_t>{gone}) << tick;
    ASSERT_LE(r.removals.at(gone).ticks.size(), 64u);
  }
  EXPECT_EQ(r.removals.at(gone).ticks.front(), 17u);  // the last 64 ticks
  // An acknowledgement of a snapshot older than the kept ticks ends nothing; one of a kept tick does.
  ack(r, 10);
  EXPECT_TRUE(r.removals.contains(gone));
  ack_sent_records(r, 60, 1u << 2);  // tick 60 and 57
  EXPECT_FALSE(r.removals.contains(gone));
  EXPECT_TRUE(replicate_for_client(r, table, 81, 0, {0, 0, 0}).removed.empty());
}

TEST(Replication, AnEntityBackBeforeItsRemovalWasAcknowledgedIsLearntAgain) {
  EntityTable table;
  Replication r;
  run_pass(table, {{car_key(1, 1), {0, 0, 0}}}, 1);
  replicate_for_client(r, table, 1, 0, {0, 0, 0});
  ack(r, 1);
  const std::uint32_t id = id_of(table, car_key(1, 1));
  run_pass(table, {{car_key(1, 1), {400, 0, 0}}}, 2);
  EXPECT_EQ(replicate_for_client(r, table, 2, 0, {0, 0, 0}).removed, std::vector<std::uint32_t>{id});
  run_pass(table, {{car_key(1, 1), {10, 0, 0}}}, 3);
  const protocol::Snapshot s = replicate_for_client(r, table, 3, 0, {0, 0, 0});
  // Still removed in this snapshot (the removals are made before the fill), then taken out.
  EXPECT_EQ(s.removed, std::vector<std::uint32_t>{id});
  EXPECT_EQ(ids_of(s.entities), std::vector<std::uint32_t>{id});
  EXPECT_FALSE(r.removals.contains(id));
  EXPECT_TRUE(replicate_for_client(r, table, 4, 0, {0, 0, 0}).removed.empty());
}

TEST(Replication, AnEmptyTableRemovesEverythingAtOnce) {
  EntityTable table;
  Replication r;
  std::vector<Spec> specs;
  for (std::uint32_t i = 0; i < 5; ++i) specs.push_back({car_key(1, i), {float(i), 0, 0}});
  run_pass(table, specs, 1);
  replicate_for_client(r, table, 1, 0, {0, 0, 0});
  run_pass(table, {}, 2);
  const protocol::Snapshot s = replicate_for_client(r, table, 2, 0, {0, 0, 0});
  EXPECT_EQ(s.removed, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(r.known.empty());
}

TEST(Replication, AtMost256RemovalsTheLowestAndNoneAfter900Ticks) {
  EntityTable table;
  Replication r;
  r.budget = 1000000;
  std::vector<Spec> specs;
  for (std::uint32_t i = 0; i < 300; ++i) specs.push_back({car_key(1, i), {float(i % 50), 0, float(i / 50)}});
  run_pass(table, specs, 1);
  EXPECT_EQ(replicate_for_client(r, table, 1, 0, {0, 0, 0}).states.size(), 300u);
  run_pass(table, {}, 2);
  protocol::Snapshot s = replicate_for_client(r, table, 2, 0, {0, 0, 0});
  ASSERT_EQ(s.removed.size(), 256u);
  EXPECT_EQ(s.removed.front(), 1u);
  EXPECT_EQ(s.removed.back(), 256u);
  EXPECT_TRUE(std::is_sorted(s.removed.begin(), s.removed.end()));
  ack(r, 2);  // the 256 sent are done; the other 44 go next
  s = replicate_for_client(r, table, 3, 0, {0, 0, 0});
  ASSERT_EQ(s.removed.size(), 44u);
  EXPECT_EQ(s.removed.front(), 257u);
  // Never acknowledged: sent until 900 ticks after the cull at tick 2, then dropped.
  s = replicate_for_client(r, table, 901, 0, {0, 0, 0});
  EXPECT_EQ(s.removed.size(), 44u);
  s = replicate_for_client(r, table, 902, 0, {0, 0, 0});
  EXPECT_TRUE(s.removed.empty());
  EXPECT_TRUE(r.removals.empty());
}

// A removal that lower ones push out of the snapshots keeps only the ticks of the last 64 as well:
// an acknowledgement of a snapshot from before them ends nothing.
TEST(Replication, ARemovalNoLongerSentKeepsOnlyTheRecentTicks) {
  EntityTable table;
  Replication r;
  r.budget = 1000000;
  std::vector<Spec> specs;
  for (std::uint32_t i = 0; i <= 256; ++i) specs.push_back({car_key(1, i), {float(i % 50), 0, float(i / 50)}});
  run_pass(table, specs, 1);
  replicate_for_client(r, table, 1, 0, {0, 0, 0});
  const std::uint32_t highest = id_of(table, car_key(1, 256));
  specs.pop_back();
  run_pass(table, specs, 2);
  EXPECT_EQ(replicate_for_client(r, table, 2, 0, {0, 0, 0}).removed, std::vector<std::uint32_t>{highest});
  // The 256 lower ones fill every later snapshot's removals.
  run_pass(table, {}, 3);
  for (std::uint32_t tick = 3; tick <= 70; ++tick) {
    const protocol::Snapshot s = replicate_for_client(r, table, tick, 0, {0, 0, 0});
    ASSERT_EQ(s.removed.size(), 256u);
    ASSERT_LT(s.removed.back(), highest);
  }
  EXPECT_TRUE(r.removals.at(highest).ticks.empty());
  ack_sent_records(r, 2, 0);
  EXPECT_TRUE(r.removals.contains(highest));
}

// The tick list of a removal no longer sent loses a tick as that tick leaves the window: an
// acknowledgement of it made after the snapshot 63 ticks later still ends the removal; made after
// the snapshot 64 ticks later, it ends nothing.
TEST(Replication, ARemovalNoLongerSentLosesItsTickAsTheTickLeavesTheWindow) {
  EntityTable table;
  Replication r;
  r.budget = 1000000;
  std::vector<Spec> specs;
  for (std::uint32_t i = 0; i <= 256; ++i) specs.push_back({car_key(1, i), {float(i % 50), 0, float(i / 50)}});
  run_pass(table, specs, 1);
  replicate_for_client(r, table, 1, 0, {0, 0, 0});
  const std::uint32_t highest = id_of(table, car_key(1, 256));
  specs.pop_back();
  run_pass(table, specs, 2);
  ASSERT_EQ(replicate_for_client(r, table, 2, 0, {0, 0, 0}).removed, std::vector<std::uint32_t>{highest});
  run_pass(table, {}, 3);  // the 256 lower ones fill every later snapshot's removals
  for (std::uint32_t tick = 3; tick <= 2 + tick_window; ++tick) replicate_for_client(r, table, tick, 0, {0, 0, 0});
  ASSERT_EQ(r.removals.at(highest).ticks, std::vector<std::uint32_t>{2});
  Replication one_tick_later = r;
  ack(r, 2);
  EXPECT_FALSE(r.removals.contains(highest));
  replicate_for_client(one_tick_later, table, 3 + tick_window, 0, {0, 0, 0});
  ack(one_tick_later, 2);
  EXPECT_TRUE(one_tick_later.removals.contains(highest));
}

// An entity culled, back in view and culled again keeps its new removal when its first cull's
// lifetime ends; the new one ends 900 ticks after its own cull.
TEST(Replication, ARemovalCulledAgainOutlivesTheFirstCull) {
  EntityTable table;
  Replication r;
  run_pass(table, {{car_key(1, 1), {0, 0, 0}}}, 1);
  replicate_for_client(r, table, 1, 0, {0, 0, 0});
  const std::uint32_t id = id_of(table, car_key(1, 1));
  run_pass(table, {{car_key(1, 1), {400, 0, 0}}}, 2);
  ASSERT_EQ(replicate_for_client(r, table, 2, 0, {0, 0, 0}).removed, std::vector<std::uint32_t>{id});
  run_pass(table, {{car_key(1, 1), {10, 0, 0}}}, 3);
  replicate_for_client(r, table, 3, 0, {0, 0, 0});
  ASSERT_FALSE(r.removals.contains(id));
  run_pass(table, {{car_key(1, 1), {400, 0, 0}}}, 10);
  ASSERT_EQ(replicate_for_client(r, table, 10, 0, {0, 0, 0}).removed, std::vector<std::uint32_t>{id});
  for (const std::uint32_t tick : {2 + removal_lifetime, 9 + removal_lifetime})
    EXPECT_EQ(replicate_for_client(r, table, tick, 0, {0, 0, 0}).removed, std::vector<std::uint32_t>{id}) << tick;
  EXPECT_TRUE(replicate_for_client(r, table, 10 + removal_lifetime, 0, {0, 0, 0}).removed.empty());
  EXPECT_TRUE(r.removals.empty());
}

// An entity that leaves and comes back every other tick is culled 400 times in 800 ticks, with one
// removal at most; the cull order keeps a bounded size, and the removal of one that stays away
// still ends 900 ticks after its cull.
TEST(Replication, ACullOrderStaysBoundedWhileAnEntityComesAndGoes) {
  EntityTable table;
  Replication r;
  const EntityKey coming = car_key(1, 1), staying = car_key(1, 2);
  run_pass(table, {{coming, {0, 0, 0}}, {staying, {5, 0, 0}}}, 1);
  replicate_for_client(r, table, 1, 0, {0, 0, 0});
  const std::uint32_t away = id_of(table, staying), back = id_of(table, coming);
  std::size_t culls = 0, longest = 0;
  for (std::uint32_t tick = 2; tick <= 801; ++tick) {
    const bool out = tick % 2 == 0;
    run_pass(table, {{coming, {out ? 400.0f : 10.0f, 0, 0}}}, tick);
    const protocol::Snapshot s = replicate_for_client(r, table, tick, 0, {0, 0, 0});
    ASSERT_TRUE(std::binary_search(s.removed.begin(), s.removed.end(), away)) << tick;
    // Culled on the even ticks, it is still removed in the next snapshot (made before the fill).
    ASSERT_TRUE(std::binary_search(s.removed.begin(), s.removed.end(), back)) << tick;
    culls += out;
    longest = std::max(longest, r.removals_by_cull.size());
  }
  EXPECT_EQ(culls, 400u);
  EXPECT_LE(longest, 2 * 2 + 16u);  // two removals at most
  // Back in view since tick 801, it has no removal left; the one that stayed away ends on time.
  EXPECT_EQ(replicate_for_client(r, table, 1 + removal_lifetime, 0, {0, 0, 0}).removed, std::vector<std::uint32_t>{away});
  EXPECT_TRUE(replicate_for_client(r, table, 2 + removal_lifetime, 0, {0, 0, 0}).removed.empty());
  EXPECT_TRUE(r.removals.empty());
}

TEST(Replication, DescriptionsEndWithAnAcknowledgementAndAChangeSendsThemAgain) {
  EntityTable table;
  Replication r;
  const auto pass = [&](std::uint32_t tick, std::string_view model, std::optional<std::string_view> tag) {
    run_pass(table, {{car_key(1, 1), {10, 0, 0}, model, std::nullopt, tag}}, tick);
  };
  pass(1, "taxi", std::nullopt);
  const std::uint32_t id = id_of(table, car_key(1, 1));
  // Sent at 1 and (the snapshot lost) again at 2; the acknowledgement of 2 ends it.
  EXPECT_EQ(ids_of(replicate_for_client(r, table, 1, 0, {0, 0, 0}).entities), std::vector<std::uint32_t>{id});
  pass(2, "taxi", std::nullopt);
  EXPECT_EQ(ids_of(replicate_for_client(r, table, 2, 0, {0, 0, 0}).entities), std::vector<std::uint32_t>{id});
  ack(r, 2);
  pass(3, "taxi", std::nullopt);
  protocol::Snapshot s = replicate_for_client(r, table, 3, 0, {0, 0, 0});
  EXPECT_TRUE(s.entities.empty());
  EXPECT_EQ(ids_of(s.states), std::vector<std::uint32_t>{id});
  // A new tag is a new revision: described again, with the tag, until acknowledged.
  pass(4, "taxi", "wanted");
  s = replicate_for_client(r, table, 4, 0, {0, 0, 0});
  ASSERT_EQ(s.entities.size(), 1u);
  EXPECT_EQ(s.entities[0].tag, "wanted");
  EXPECT_EQ(r.known.at(id).revision, 2u);
  ack(r, 4);
  pass(5, "taxi", "wanted");
  EXPECT_TRUE(replicate_for_client(r, table, 5, 0, {0, 0, 0}).entities.empty());
}

TEST(Replication, AcknowledgementBitsCoverThe32TicksBefore) {
  struct Case {
    std::uint32_t ack, bits;
    bool received;  // tick 100
  };
  const Case cases[] = {{100, 0, true},         {101, 1, true},  {101, 2, false},
                        {132, 1u << 31, true},  {133, ~0u, false}, {99, ~0u, false}};
  for (const Case& c : cases) {
    EntityTable table;
    Replication r;
    run_pass(table, {{car_key(1, 1)}}, 100);
    replicate_for_client(r, table, 100, 0, {0, 0, 0});
    ack_sent_records(r, c.ack, c.bits);
    EXPECT_EQ(r.known.begin()->second.acked, c.received) << c.ack << " " << c.bits;
  }
}

TEST(Replication, PathsAndSequenceTravelWithTheSnapshot) {
  EntityTable table;
  Replication r;
  TablePass pass = begin_table_pass(table, {});
  NetEntity record = test::record_of(table, {placed_key(1), {1, 0, 1}, "docks:crane"});
  record.path = std::make_shared<const std::vector<glm::vec3>>(
      std::vector<glm::vec3>{{1, 0, 1}, {2.005f, std::nanf(""), 3e8f}});
  add_entity(pass, record);
  finish_table_pass(pass, 7);
  const protocol::Snapshot s = replicate_for_client(r, table, 7, 42, {0, 0, 0});
  EXPECT_EQ(s.tick, 7u);
  EXPECT_EQ(s.sequence, 42u);
  ASSERT_EQ(s.paths.size(), 1u);
  EXPECT_EQ(s.paths[0].points, (std::vector<protocol::Centimetres>{{100, 0, 100}, {201, 0, 2147483647}}));
}

TEST(StoreIfNewer, KeepsTheGreaterValue) {
  std::unordered_map<std::uint32_t, std::uint32_t> table;
  EXPECT_TRUE(store_if_newer(table, 1, 5));
  EXPECT_TRUE(store_if_newer(table, 1, 5));  // equal: stored
  EXPECT_FALSE(store_if_newer(table, 1, 4));
  EXPECT_EQ(table.at(1), 5u);
  EXPECT_TRUE(store_if_newer(table, 1, 6));
  EXPECT_EQ(table.at(1), 6u);
}

TEST(NearestNamedCar, TheNearestFreeCarOfThatModel) {
  EntityTable table;
  run_pass(table,
           {{car_key(1, 1), {30, 0, 0}, "taxi"},
            {car_key(1, 2), {10, 0, 0}, "taxi", 4},  // a player's car
            {car_key(1, 3), {12, 0, 0}, "bus"},
            {car_key(1, 4), {-20, 0, 0}, "taxi"},
            {car_key(1, 5), {20, 0, 0}, "taxi"},
            {placed_key(6), {1, 0, 0}, "taxi", std::nullopt, std::nullopt, protocol::EntityClass::Prop}},
           1);
  const NetEntity* best = nearest_named_car(table, "taxi", {0, 0, 0}, 50.0f, {0, 0, 0});
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->key, car_key(1, 4));  // 20 m against 20 m: the earlier record
  best = nearest_named_car(table, "taxi", {0, 0, 0}, 50.0f, {22, 0, 0});
  EXPECT_EQ(best->key, car_key(1, 5));
  EXPECT_EQ(nearest_named_car(table, "van", {0, 0, 0}, 50.0f, {0, 0, 0}), nullptr);
  EXPECT_EQ(nearest_named_car(table, "taxi", {0, 0, 0}, 5.0f, {0, 0, 0}), nullptr);
}

}  // namespace
}  // namespace brenvik::net::server
