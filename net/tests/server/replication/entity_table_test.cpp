// The entity table's pass: ids by key across passes and hand-overs, the index, the grid, the
// history and its interpolation, description revisions, interned names and the id counter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "table_fixture.hpp"

namespace brenvik::net::server {
namespace {

using test::id_of;
using test::run_pass;
using test::Spec;

// Player, PlayerOwnModel and Placed keys compare by kind and first word alone; Car and Officer
// keys differ as soon as the second word does. The kind counts as well, so a car and a pedestrian
// with the same two words stay two entities.
TEST(EntityKeys, OneWordKindsIgnoreTheSecondWord) {
  struct Case {
    EntityKey a, b;
    bool equal;
  };
  const Case cases[] = {
      {{EntityKeyKind::Player, 5, 1}, {EntityKeyKind::Player, 5, 2}, true},
      {{EntityKeyKind::PlayerOwnModel, 5, 1}, {EntityKeyKind::PlayerOwnModel, 5, 9}, true},
      {{EntityKeyKind::Placed, 7, 0}, {EntityKeyKind::Placed, 7, 3}, true},
      {{EntityKeyKind::Car, 1, 2}, {EntityKeyKind::Car, 1, 3}, false},
      {{EntityKeyKind::Ped, 1, 2}, {EntityKeyKind::Ped, 1, 2}, true},
      {{EntityKeyKind::Officer, 4, 2}, {EntityKeyKind::Officer, 4, 3}, false},
      {{EntityKeyKind::Car, 1, 2}, {EntityKeyKind::Ped, 1, 2}, false},
      {{EntityKeyKind::Player, 5, 0}, {EntityKeyKind::PlayerOwnModel, 5, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << static_cast<int>(c.a.kind) << " " << c.a.b << " " << c.b.b;
    // Keys that compare equal must hash alike, or a lookup would search the wrong bucket and miss
    // them. Unequal keys may share a hash, so nothing is asked of them.
    if (c.equal) {
      EXPECT_EQ(EntityKeyHash{}(c.a), EntityKeyHash{}(c.b));
    }
  }
}

TEST(EntityTablePass, HandedOverCarsAndPedestriansKeepTheirIds) {
  EntityTable table;
  run_pass(table, {{car_key(1, 10)}, {ped_key(1, 20)}, {car_key(1, 11)}}, 1);
  const std::uint32_t car = id_of(table, car_key(1, 10));
  const std::uint32_t ped = id_of(table, ped_key(1, 20));
  const std::uint32_t stays = id_of(table, car_key(1, 11));
  // 0 is never an id, so the equalities after the second pass would prove nothing if both sides
  // were 0.
  ASSERT_NE(car, 0u);
  ASSERT_NE(ped, 0u);
  // Bubble 1 hands car 10 (now 3) and pedestrian 20 (now 4) to bubble 2; an unknown pair changes nothing.
  const std::vector<multisim::BubbleHandOver> hand_overs = {{{{10, 3}, {99, 5}}, {{20, 4}}, 1, 2}};
  // The hand-over goes in with the very pass that lists the entities under their new keys. Applied
  // later, car 3 and pedestrian 4 of bubble 2 would already have been met as unknown keys and
  // given new ids.
  run_pass(table, {{car_key(2, 3)}, {ped_key(2, 4)}, {car_key(1, 11)}, {car_key(2, 5)}}, 2, hand_overs);
  EXPECT_EQ(id_of(table, car_key(2, 3)), car);
  EXPECT_EQ(id_of(table, ped_key(2, 4)), ped);
  EXPECT_EQ(id_of(table, car_key(1, 11)), stays);
  EXPECT_FALSE(entity_id_of(table, car_key(1, 10)));
  EXPECT_FALSE(entity_id_of(table, ped_key(1, 20)));
  // The hand-over also names 5 as a new number, but for car 99, which the table never held. Car 5
  // of bubble 2 therefore counts as new and must not take over an id in use.
  const std::uint32_t fresh = id_of(table, car_key(2, 5));
  EXPECT_NE(fresh, car);
  EXPECT_NE(fresh, ped);
  EXPECT_NE(fresh, stays);
  // The key the record was made under answers through the index, also after the move.
  EXPECT_EQ(entity_key_of(table, car), car_key(2, 3));
  EXPECT_EQ(entity_key_of(table, ped), ped_key(2, 4));
  EXPECT_FALSE(entity_key_of(table, 1000));
  // The moved car's history goes on under its id.
  ASSERT_TRUE(table.history.contains(car));
  // One sample from each pass. A car that had been given a new id would have only the sample of
  // tick 2.
  EXPECT_EQ(table.history.at(car).size(), 2u);
}

// What a pass does not add is forgotten under whichever key holds its id: a key a hand-over moved
// it to, or a key given an id beside the passes.
TEST(EntityTablePass, KeysMovedOrGivenBesideThePassGoWhenThePassLacksThem) {
  EntityTable table;
  run_pass(table, {{car_key(1, 10)}, {car_key(1, 11)}, {ped_key(1, 20)}}, 1);
  const std::uint32_t moved = id_of(table, car_key(1, 10));
  const std::uint32_t stays = id_of(table, car_key(1, 11));
  // This gives car 7 of bubble 7 an id without adding a record for it, so the key is known to the
  // table while the list, and with it the history, has nothing under that id.
  const std::uint32_t beside = entity_id_for(table, car_key(7, 7));
  const std::vector<multisim::BubbleHandOver> hand_overs = {{{{10, 3}}, {}, 1, 2}};
  // Only car 11 is added. Car 10 is first moved to key 3 of bubble 2 and then left out, so both
  // its old key and its new one must be gone afterwards.
  run_pass(table, {{car_key(1, 11)}}, 2, hand_overs);
  EXPECT_FALSE(entity_id_of(table, car_key(2, 3)));
  EXPECT_FALSE(entity_id_of(table, car_key(1, 10)));
  EXPECT_FALSE(entity_id_of(table, car_key(7, 7)));
  EXPECT_FALSE(entity_id_of(table, ped_key(1, 20)));
  EXPECT_EQ(table.ids.size(), 1u);
  EXPECT_EQ(id_of(table, car_key(1, 11)), stays);
  EXPECT_FALSE(table.history.contains(moved));
  EXPECT_FALSE(table.history.contains(beside));
  EXPECT_EQ(table.history.size(), 1u);
  // The first pass gave out three slots; car 10 and pedestrian 20 return theirs. The key given an
  // id beside the passes had no record and so has no slot to return.
  EXPECT_EQ(table.free_slots.size(), 2u);
}

TEST(EntityTablePass, AnEntityMissingForOnePassComesBackWithANewId) {
  EntityTable table;
  run_pass(table, {{player_key(4), {1, 0, 1}}, {placed_key(9)}}, 1);
  const std::uint32_t first = id_of(table, player_key(4));
  run_pass(table, {{placed_key(9)}}, 2);
  EXPECT_FALSE(entity_id_of(table, player_key(4)));
  // Tick 1 had a sample under this id, but the history leaves with the entity, so even a tick that
  // was once recorded gets no answer.
  EXPECT_FALSE(position_at(table, first, 1));
  EXPECT_EQ(entity_by_id(table, first), nullptr);
  run_pass(table, {{player_key(4), {1, 0, 1}}, {placed_key(9)}}, 3);
  const std::uint32_t again = id_of(table, player_key(4));
  EXPECT_NE(again, 0u);
  // An id is not given back to its key after a gap: whoever still holds the old id must not take
  // the returned player for the one that left.
  EXPECT_NE(again, first);
  EXPECT_FALSE(position_at(table, first, 1));
  EXPECT_EQ(position_at(table, again, 3), glm::vec3(1, 0, 1));
}

TEST(EntityTablePass, APassWithoutEntitiesEmptiesTheTable) {
  EntityTable table;
  run_pass(table, {{car_key(1, 1), {10, 0, 10}}, {ped_key(1, 2), {-100, 0, 500}}}, 1);
  ASSERT_EQ(table.entities.size(), 2u);
  // The table has to be filled first, or the checks for emptiness after the second pass would hold
  // trivially.
  ASSERT_FALSE(table.grid.empty());
  run_pass(table, {}, 2);
  EXPECT_TRUE(table.entities.empty());
  EXPECT_TRUE(table.ids.empty());
  EXPECT_TRUE(table.index.empty());
  EXPECT_TRUE(table.grid.empty());
  EXPECT_TRUE(table.history.empty());
}

TEST(EntityTablePass, IndexAndGridDescribeTheList) {
  EntityTable table;
  // Times 1e6 this gives 3e13, and divided by the cell size of 64 still about 4.7e11, far beyond a
  // 32-bit cell number. Converting such a float to an integer is undefined in C++, so the cell
  // must be clamped before the conversion.
  const float far = 30000000.0f;
  run_pass(table,
           {{car_key(1, 1), {10, 0, 10}}, {car_key(1, 2), {-0.5f, 3, 130}}, {car_key(1, 3), {63.9f, 0, 0}},
            {car_key(1, 4), {64.0f, 0, 0}}, {car_key(1, 5), {-far * 1e6f, 0, far * 1e6f}}},
           1);
  for (std::size_t i = 0; i < table.entities.size(); ++i) EXPECT_EQ(table.index.at(table.entities[i].id), i);
  const auto cell = [&](std::int32_t x, std::int32_t z) {
    // Looked up with find, since operator[] would insert an empty cell for a miss and upset the
    // count of cells at the end.
    const auto found = table.grid.find({x, z});
    return found == table.grid.end() ? std::vector<std::uint32_t>{} : found->second;
  };
  // Cells hold places in the entity list, not ids: the first and third cars are at places 0 and 2.
  // An x of 63.9 still falls in cell 0, while 64.0 starts cell 1.
  EXPECT_EQ(cell(0, 0), (std::vector<std::uint32_t>{0, 2}));
  // Cells round down, not towards zero: -0.5 / 64 gives cell -1, and 130 / 64 gives cell 2. The
  // height of 3 plays no part.
  EXPECT_EQ(cell(-1, 2), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(cell(1, 0), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(cell(INT32_MIN, INT32_MAX), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(table.grid.size(), 4u);
}

TEST(EntityTableHistory, PositionAtInterpolatesAndClampsToTheSamples) {
  EntityTable table;
  // Only ticks 10 and 20 get a pass, so the ticks between have no sample and must be interpolated.
  // Tick 12 lies a fifth of the way: x is 10 + 0.2 * 10 = 12 and y is 20 + 0.2 * 20 = 24.
  for (std::uint32_t tick = 10; tick <= 20; tick += 10)
    run_pass(table, {{car_key(1, 1), {static_cast<float>(tick), 2.0f * tick, 0}}}, tick);
  const std::uint32_t id = id_of(table, car_key(1, 1));
  struct Case {
    std::uint32_t tick;
    glm::vec3 expected;
  };
  const Case cases[] = {
      {15, {15, 30, 0}},  // halfway between the samples of ticks 10 and 20
      {12, {12, 24, 0}},
      {10, {10, 20, 0}},  // on a sample
      {3, {10, 20, 0}},   // before the oldest: the oldest
      {20, {20, 40, 0}},
      {500, {20, 40, 0}},  // after the newest: the newest
  };
  for (const Case& c : cases) {
    const auto at = position_at(table, id, c.tick);
    ASSERT_TRUE(at) << c.tick;
    EXPECT_NEAR(at->x, c.expected.x, 1e-4) << c.tick;
    EXPECT_NEAR(at->y, c.expected.y, 1e-4) << c.tick;
  }
  // The table has given out a single id, so the next one belongs to nobody; an unknown id gives no
  // position instead of a clamped one.
  EXPECT_FALSE(position_at(table, id + 1, 15));
}

TEST(EntityTableHistory, KeepsSixtyTicksOfSamples) {
  EntityTable table;
  for (std::uint32_t tick = 1; tick <= 100; ++tick) run_pass(table, {{car_key(1, 1), {float(tick), 0, 0}}}, tick);
  const auto& samples = table.history.at(id_of(table, car_key(1, 1)));
  // Sixty ticks back from tick 100 is tick 40, and both ends are kept, which makes 61 samples.
  ASSERT_EQ(samples.size(), 61u);
  EXPECT_EQ(samples.front().tick, 40u);
  EXPECT_EQ(samples.back().tick, 100u);
  // Two seconds back is the oldest that answers; older ticks get the oldest sample.
  EXPECT_EQ(position_at(table, id_of(table, car_key(1, 1)), 10)->x, 40.0f);
}

// A history holding as many ids as the list but not all of the list's own (a record's entry
// gone, another id's kept) is still extended on the pool: the records whose entry it lacks get
// theirs as the plain pass gives them, and the samples are the plain pass's.
TEST(EntityTableHistory, APooledPassGivesTheRecordsTheHistoryLacksTheirSamples) {
  std::vector<Spec> first, second;
  for (std::uint32_t i = 0; i < 700; ++i) {
    first.push_back({car_key(1, i), {float(i), 0, 1}});
    second.push_back({car_key(1, i), {float(i), 2, 3}});
  }
  EntityTable plain, pooled;
  run_pass(plain, first, 1);
  // The comparison below says something only if this table really took the pooled way, hence the
  // check of what the pass reports.
  EXPECT_TRUE(run_pass(pooled, first, 1, {}, true).history_and_grid);
  const std::uint32_t lacking = id_of(plain, car_key(1, 650));
  // The same id is erased from both tables below, so both must have given it to the same car.
  ASSERT_EQ(lacking, id_of(pooled, car_key(1, 650)));
  // One entry goes and one comes, so the history still counts 700 ids, as many as the list. A
  // check of the sizes alone would take the two for matching.
  for (EntityTable* table : {&plain, &pooled}) {
    table->history.erase(lacking);
    table->history[100000].push_back({1, 5, 5, 5});
  }
  run_pass(plain, second, 2);
  EXPECT_TRUE(run_pass(pooled, second, 2, {}, true).history_and_grid);
  // With equal sizes, finding each id of the plain history in the pooled one also shows that the
  // pooled one holds no id too many.
  ASSERT_EQ(pooled.history.size(), plain.history.size());
  for (const auto& [id, samples] : plain.history) {
    SCOPED_TRACE(::testing::Message() << "id " << id);
    ASSERT_TRUE(pooled.history.contains(id));
    const auto& other = pooled.history.at(id);
    ASSERT_EQ(other.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(other[i].tick, samples[i].tick);
      EXPECT_EQ(other[i].x, samples[i].x);
      EXPECT_EQ(other[i].y, samples[i].y);
      EXPECT_EQ(other[i].z, samples[i].z);
    }
  }
  ASSERT_TRUE(pooled.history.contains(lacking));
  // The erased samples do not come back: the entry starts afresh with the sample of tick 2.
  ASSERT_EQ(pooled.history.at(lacking).size(), 1u);
  EXPECT_EQ(pooled.history.at(lacking).front().tick, 2u);
}

TEST(EntityTableRevisions, AChangedDescriptionRaisesTheRevision) {
  struct Case {
    const char* what;
    Spec then;
    bool raised;
  };
  const EntityKey key = placed_key(3);
  const Spec base{key, {0, 0, 0}, "crate", std::nullopt, "blue", protocol::EntityClass::Prop};
  Spec moved = base;
  // A position is no part of the description, so a move alone must leave the revision as it is.
  moved.world = {50, 1, 2};
  Spec model = base;
  model.model = "barrel";
  Spec tag = base;
  tag.tag = "red";
  Spec untagged = base;
  untagged.tag = std::nullopt;
  Spec kind = base;
  kind.kind = protocol::EntityClass::Model;
  Spec player = base;
  player.player = 2;
  const Case cases[] = {{"moved only", moved, false}, {"model", model, true},      {"tag", tag, true},
                        {"tag gone", untagged, true}, {"kind", kind, true},        {"player", player, true},
                        {"unchanged", base, false}};
  for (const Case& c : cases) {
    EntityTable table;
    run_pass(table, {base}, 1);
    EXPECT_EQ(table.entities.at(0).revision, 1u) << c.what;
    run_pass(table, {c.then}, 2);
    EXPECT_EQ(table.entities.at(0).revision, c.raised ? 2u : 1u) << c.what;
    // The same description once more: the revision is raised against the pass before, not against
    // the first one, so it stays at 2 and does not climb with every pass.
    run_pass(table, {c.then}, 3);
    EXPECT_EQ(table.entities.at(0).revision, c.raised ? 2u : 1u) << c.what;
  }
  // The details of a placed entity count too.
  EntityTable table;
  // The steps of a pass are called one by one here, because the details are set on the record
  // between making it and adding it.
  TablePass pass = begin_table_pass(table, {});
  NetEntity record = test::record_of(table, base);
  record.details = EntityDetails{};
  add_entity(pass, record);
  finish_table_pass(pass, 1);
  pass = begin_table_pass(table, {});
  record = test::record_of(table, base);
  // Both passes carry details and only the label differs, so the rise comes from their content and
  // not from their presence.
  record.details = EntityDetails{};
  record.details->label = "Shop";
  add_entity(pass, record);
  finish_table_pass(pass, 2);
  EXPECT_EQ(table.entities.at(0).revision, 2u);
}

TEST(EntityTableNames, InternedOnceAndDroppedWhenMostAreUnused) {
  EntityTable table;
  const SharedName a = intern_entity_name(table, "taxi");
  EXPECT_EQ(intern_entity_name(table, "taxi"), a);
  EXPECT_NE(intern_entity_name(table, "bus"), a);

  struct Case {
    int used_after;  // of 10 names used in the first pass
    std::size_t names_left;
  };
  // Names are dropped only when more than half are unused: with 4 of 10 in use the 6 others go,
  // while with 5 in use exactly half are unused and all 10 stay.
  const Case cases[] = {{4, 4}, {5, 10}, {0, 0}, {10, 10}};
  for (const Case& c : cases) {
    EntityTable t;
    static const char* models[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"};
    std::vector<Spec> all, some;
    for (std::uint32_t i = 0; i < 10; ++i) all.push_back({car_key(1, i), {}, models[i]});
    for (int i = 0; i < c.used_after; ++i) some.push_back(all[i]);
    run_pass(t, all, 1);
    EXPECT_EQ(t.names.size(), 10u);
    run_pass(t, some, 2);
    EXPECT_EQ(t.names.size(), c.names_left) << c.used_after;
    // A name still in use keeps its one copy.
    for (const NetEntity& record : t.entities) EXPECT_EQ(t.names.at(*record.model), record.model);
  }
}

TEST(EntityTableIds, TheCounterWrapsToOneSkippingIdsInUse) {
  EntityTable table;
  run_pass(table, {{car_key(1, 1)}, {car_key(1, 2)}}, 1);
  EXPECT_EQ(id_of(table, car_key(1, 1)), 1u);
  EXPECT_EQ(id_of(table, car_key(1, 2)), 2u);
  // The next id given is the largest one, and the one after that has to wrap.
  table.last_id = std::numeric_limits<std::uint32_t>::max() - 1;
  run_pass(table, {{car_key(1, 1)}, {car_key(1, 2)}, {car_key(1, 3)}, {car_key(1, 4)}, {car_key(1, 5)}}, 2);
  EXPECT_EQ(id_of(table, car_key(1, 1)), 1u);
  EXPECT_EQ(id_of(table, car_key(1, 2)), 2u);
  EXPECT_EQ(id_of(table, car_key(1, 3)), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(id_of(table, car_key(1, 4)), 3u);  // 0 is never an id; 1 and 2 are in use
  EXPECT_EQ(id_of(table, car_key(1, 5)), 4u);
  // The counter stands at the last id given, past the ones it skipped, so the next search goes on
  // from there.
  EXPECT_EQ(table.last_id, 4u);
  // The id is held twice, in the record and in its state, and the two must agree for kept, wrapped
  // and new ids alike.
  for (const NetEntity& record : table.entities) EXPECT_EQ(record.state.id, record.id);
}

}  // namespace
}  // namespace brenvik::net::server
