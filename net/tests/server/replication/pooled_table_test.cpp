// The table pass with its bubbles' and players' records, its history and its grid made on the
// frame pool gives the very table of the pass made one record at a time: four bubbles of the
// generated city with traffic and pedestrians, a tagged car, pedestrians and cars coming and going,
// players moving between bubbles, changing their looks, driving, coming and leaving, two tables
// rebuilt from the same world every tick and held equal field by field.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "../server/server_world.hpp"
#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/world_entities.hpp"
#include "brenvik/net/server/server/client_record.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"

namespace brenvik::net::server::test {
namespace {

// Everything of a record: names by their bytes and by which interned copy they are.
void expect_same_record(const NetEntity& a, const NetEntity& b, const EntityTable& ta, const EntityTable& tb,
                        std::size_t at) {
  SCOPED_TRACE(::testing::Message() << "record " << at << " id " << a.id);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.slot, b.slot);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(model_name(a), model_name(b));
  ASSERT_TRUE(a.model && b.model);
  EXPECT_EQ(a.model, interned_name(ta, *a.model));
  EXPECT_EQ(b.model, interned_name(tb, *b.model));
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.player, b.player);
  EXPECT_EQ(a.details, b.details);
  EXPECT_EQ(bool(a.tag), bool(b.tag));
  if (a.tag && b.tag) EXPECT_EQ(*a.tag, *b.tag);
  EXPECT_EQ(a.revision, b.revision);
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(bool(a.path), bool(b.path));
  EXPECT_EQ(a.world, b.world);
}

void expect_same_table(const EntityTable& a, const EntityTable& b) {
  ASSERT_EQ(a.entities.size(), b.entities.size());
  for (std::size_t i = 0; i < a.entities.size(); ++i) expect_same_record(a.entities[i], b.entities[i], a, b, i);
  EXPECT_EQ(a.ids, b.ids);
  EXPECT_EQ(a.slot_count, b.slot_count);
  EXPECT_EQ(a.free_slots, b.free_slots);
  EXPECT_EQ(a.last_id, b.last_id);
  EXPECT_EQ(a.names.size(), b.names.size());
  ASSERT_EQ(a.history.size(), b.history.size());
  for (const auto& [id, samples] : a.history) {
    const auto found = b.history.find(id);
    ASSERT_NE(found, b.history.end()) << id;
    ASSERT_EQ(samples.size(), found->second.size()) << id;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].tick, found->second[i].tick);
      EXPECT_EQ(samples[i].x, found->second[i].x);
      EXPECT_EQ(samples[i].y, found->second[i].y);
      EXPECT_EQ(samples[i].z, found->second[i].z);
    }
  }
  ASSERT_EQ(a.grid.size(), b.grid.size());
  for (const auto& [cell, positions] : a.grid) EXPECT_EQ(positions, b.grid.at(cell));
}

TEST(PooledTablePass, FourBubblesGiveTheTableOfThePlainPass) {
  ASSERT_GE(core::frame_thread_pool().thread_count(), 2u);
  multisim::MultisimWorld world = server_world({.generated = true, .traffic = true, .peds = true});
  const std::array<std::array<float, 2>, 4> places{{{1050, 1050}, {3050, 1050}, {1050, 3050}, {3050, 3050}}};
  for (std::uint32_t i = 0; i < places.size(); ++i) put(world, i + 1, places[i][0], places[i][1]);
  EntityTable plain, pooled;
  std::size_t most_bubbles = 0, most_records = 0, tagged = 0, ids_kept = 0, records = 0, made_on_pool = 0;
  std::size_t hand_over_ticks = 0, history_on_pool = 0, players_shown = 0, player_cars = 0;
  std::size_t names_dropped = 0;
  // The players' records made on the pool, and those the last pass lets it make: a record whose
  // key the last pass had and whose name is interned already.
  std::size_t players_on_pool = 0, player_cars_on_pool = 0, players_known = 0, player_cars_known = 0;
  for (std::uint32_t tick = 1; tick <= 240; ++tick) {
    // A fifth player goes from the first place to the second: his bubble parts and merges.
    const float walked = std::min(1.0f, float(tick) / 200.0f);
    put(world, 5, 1050 + 2000 * walked, 1080);
    // The others stand with the velocity their states report; the fourth drives his car from
    // tick 60.
    for (std::uint32_t i = 0; i < 4; ++i) {
      multisim::PlayerMotion motion;
      motion.player_id = i + 1;
      motion.position = {places[i][0], 0, places[i][1]};
      motion.velocity = {0.5f * float(i + 1), 0, 0};
      motion.driving = i == 3 && tick >= 60;
      multisim::set_player_state(world, i + 1, motion, {0, 0});
    }
    const multisim::WorldStepOutcome outcome = multisim::step_multisim_world(world, test::tick);
    hand_over_ticks += outcome.hand_overs.empty() ? 0 : 1;
    most_bubbles = std::max(most_bubbles, world.grouping.groups.size());
    std::vector<VehicleTag> tags;
    for (const multisim::BubbleGroup& group : world.grouping.groups) {
      const multisim::Bubble* bubble = multisim::bubble_by_id(world, group.id);
      if (bubble && bubble->traffic && !bubble->traffic->traffic.cars.empty())
        tags.push_back({group.id, bubble->traffic->traffic.cars.front().id, tick % 60 < 30 ? "wanted" : "taxi"});
    }
    // Every 40th tick each car carries a tag of its own, which the next pass's records hold no
    // more: most names go unused at once and are dropped.
    std::vector<std::string> own_tags;
    if (tick % 40 == 0) {
      for (const multisim::BubbleGroup& group : world.grouping.groups)
        if (const multisim::Bubble* bubble = multisim::bubble_by_id(world, group.id); bubble && bubble->traffic)
          for (const auto& car : bubble->traffic->traffic.cars)
            own_tags.push_back(fmt::format("tag {} {} {}", tick, group.id, car.id.value));
      std::size_t next = 0;
      for (const multisim::BubbleGroup& group : world.grouping.groups)
        if (const multisim::Bubble* bubble = multisim::bubble_by_id(world, group.id); bubble && bubble->traffic)
          for (const auto& car : bubble->traffic->traffic.cars) tags.push_back({group.id, car.id, own_tags[next++]});
    }
    const std::size_t names_before = plain.names.size();
    std::unordered_set<std::string> known_names;
    for (const auto& [text, name] : plain.names) known_names.insert(text);
    std::vector<ClaimedPed> claimed;
    // Players 1 to 4 are shown all along, the second in another cast every 50 ticks; the fifth
    // only from tick 100, the third not from tick 180 to 200.
    std::map<std::uint32_t, PlayerState> states;
    for (std::uint32_t id = 1; id <= 5; ++id) {
      if ((id == 5 && tick < 100) || (id == 3 && tick >= 180 && tick < 200)) continue;
      PlayerState& state = states[id];
      state.world_player = id;
      state.player_id = id + 10;
      state.model = id == 2 && tick / 50 % 2 == 1 ? "cast/other.bnt" : "cast/mark.bnt";
      state.rotation = {1, {std::int16_t(tick), 2, 3}};
      state.status_byte_3 = std::uint8_t(id);
      if (id == 4 && tick >= 60) state.car = PlayerCar{"banshee", 7};
    }
    TableInputs inputs{outcome.hand_overs, &states, {}, tags, claimed};
    std::unordered_set<std::uint32_t> last_ids;
    for (const NetEntity& record : plain.entities) last_ids.insert(record.id);
    interest_sets(plain, world, inputs, tick);
    inputs.pooled = true;
    const PoolShare share = interest_sets(pooled, world, inputs, tick);
    ASSERT_NO_FATAL_FAILURE(expect_same_table(plain, pooled)) << "tick " << tick;
    if (::testing::Test::HasFailure()) FAIL() << "tick " << tick;
    most_records = std::max(most_records, plain.entities.size());
    records += plain.entities.size();
    made_on_pool += share.records;
    history_on_pool += share.history_and_grid ? 1 : 0;
    names_dropped += plain.names.size() < names_before ? 1 : 0;
    for (const NetEntity& record : plain.entities) tagged += record.tag ? 1 : 0;
    for (const NetEntity& record : plain.entities) {
      players_shown += record.player ? 1 : 0;
      player_cars += record.player && record.kind == protocol::EntityClass::Car ? 1 : 0;
      if (!record.player || !last_ids.contains(record.id) || !known_names.contains(model_name(record)))
        continue;
      ++(record.kind == protocol::EntityClass::Car ? player_cars_known : players_known);
    }
    players_on_pool += share.players;
    player_cars_on_pool += share.player_cars;
    for (const NetEntity& record : plain.entities) ids_kept += last_ids.contains(record.id) ? 1 : 0;
  }
  // The case is what it says: several bubbles, parting and merging, a crowd of records, tags, ids
  // kept from pass to pass; and the pooled pass made most records, the history and the grid on the
  // pool.
  EXPECT_GE(most_bubbles, 4u);
  EXPECT_GT(hand_over_ticks, 0u);
  EXPECT_GT(made_on_pool * 10, records * 9) << made_on_pool << " of " << records;
  EXPECT_GT(history_on_pool, 230u);
  EXPECT_GE(names_dropped, 5u);
  EXPECT_GT(most_records, 200u);
  EXPECT_GT(tagged, 100u);
  EXPECT_EQ(players_shown, 4u * 240 + 141 - 20);
  EXPECT_EQ(player_cars, 181u);
  // Every player's record the last pass knew was made whole on the pool, as himself and in his car.
  EXPECT_GT(players_known, 880u);
  EXPECT_GT(player_cars_known, 170u);
  EXPECT_EQ(players_on_pool, players_known);
  EXPECT_EQ(player_cars_on_pool, player_cars_known);
  EXPECT_GT(ids_kept, 10000u);
}

}  // namespace
}  // namespace brenvik::net::server::test
