/*
 * Tests how the pedestrian state and single pedestrians are built, and which lanes are listed as
 * open. new_peds_state turns a config, a footway graph, a population and a seed into limits and
 * starting values; new_ped then draws from that state's generator and reads the model at the given
 * index. The lane tests fill populated_lanes and closed_lanes by hand and compare the list with a
 * written answer or a plainly sorted one.
 */
#include "brenvik/game/peds/mod/peds_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "brenvik/core/log.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "peds_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

TEST(NewPedsState, LevelsDensitiesAndWalkersGiveCapacityBatchAndSpacings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::uint8_t level;
    float density;
    std::uint8_t alt;
    // The state keeps corrected values: level 7 becomes 4, and a NaN, negative or infinite density
    // becomes 1. Density 0 is valid and stays 0; the 0.05 floor acts on the scaling factor, hence
    // a narrow spacing of 25 / 0.05 = 500.
    std::uint8_t stored_level;
    float stored_density;
    std::uint64_t capacity, batch;
    float narrow, wide;
  };
  // The rows fit one factor, 4/3 for level 2 at density 1: capacity 399 * 4/3 = 532, batch 17 *
  // 4/3 = 22.67 rounded to 23, narrow spacing 25 / (4/3) = 18.75, and the wide one twice that.
  // Below 1 only the spacings still follow it: level 0 has 2/3, so 25 becomes 37.5. The alt walker
  // changes just the batch, whose base is 64 instead of 17.
  const Case table[] = {
      {4, 2.0f, 0, 4, 2.0f, 1596, 68, 6.25f, 12.5f},    // 5.33 clamped to 4
      {4, 2.0f, 1, 4, 2.0f, 1596, 256, 6.25f, 12.5f},   // the wide batch
      {2, 0.0f, 0, 2, 0.0f, 399, 17, 500.0f, 1000.0f},  // raised to 0.05
      {1, 1.0f, 0, 1, 1.0f, 399, 17, 25.0f, 50.0f},
      {1, 1.0f, 1, 1, 1.0f, 399, 64, 25.0f, 50.0f},
      {0, 1.0f, 0, 0, 1.0f, 399, 17, 37.5f, 75.0f},     // below 1: capacity and batch stay
      {7, 1.0f, 0, 4, 1.0f, 1064, 45, 9.375f, 18.75f},  // level 7 counts as 4
      {2, nan, 0, 2, 1.0f, 532, 23, 18.75f, 37.5f},     // NaN density counts as 1
      {2, -3.0f, 0, 2, 1.0f, 532, 23, 18.75f, 37.5f},
      {2, std::numeric_limits<float>::infinity(), 0, 2, 1.0f, 532, 23, 18.75f, 37.5f},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(::testing::Message() << "level " << int(c.level) << " density " << c.density << " alt "
                                      << int(c.alt));
    PedsConfig config;
    config.level = c.level;
    config.density = c.density;
    config.alt_walker = c.alt;
    const PedsState s = new_peds_state(config, one_lane(), four_models(), seed);
    EXPECT_EQ(s.config.level, c.stored_level);
    EXPECT_FLOAT_EQ(s.config.density, c.stored_density);
    EXPECT_EQ(s.capacity, c.capacity);
    EXPECT_EQ(s.spawn_batch, c.batch);
    EXPECT_FLOAT_EQ(s.narrow_spacing, c.narrow);
    EXPECT_FLOAT_EQ(s.wide_spacing, c.wide);
  }
}

TEST(NewPedsState, WarnsForOutsideValues) {
  // The sink must exist before the state is built, because both warnings are logged while
  // new_peds_state corrects the config.
  core::log::CaptureSink sink;
  PedsConfig config;
  config.level = 9;
  config.density = std::numeric_limits<float>::quiet_NaN();
  (void)new_peds_state(config, one_lane(), four_models(), seed);
  EXPECT_TRUE(sink.contains("peds: level 9 is above 4; 4 is used"));
  EXPECT_TRUE(sink.contains("peds: density nan is not a finite number of at least 0; 1.0 is used"));
}

TEST(NewPedsState, StartsWithOneZeroFocusAndSeedZeroAsOne) {
  const PedsState a = new_peds_state({}, one_lane(), four_models(), 0);
  const PedsState b = new_peds_state({}, one_lane(), four_models(), 1);
  const PedsState c = new_peds_state({}, one_lane(), four_models(), 48879);
  EXPECT_EQ(a.rng.state, b.rng.state);
  EXPECT_NE(a.rng.state, c.rng.state);
  // The product wraps modulo 2^64 and its lowest bit is set, so the state can't be zero, which an
  // xorshift generator would never leave.
  EXPECT_EQ(c.rng.state, (48879ULL * 0x9E3779B97F4A7C15ULL) | 1);
  ASSERT_EQ(a.focus.size(), 1u);
  EXPECT_EQ(a.focus[0], FocusPoint{});
  EXPECT_EQ(a.next_id, 1u);
  EXPECT_FLOAT_EQ(a.bark_time, 1000.0f);
  EXPECT_TRUE(a.spawning_on);
  EXPECT_FALSE(a.ambient_off);
  EXPECT_EQ(a.corpse_focus.state, CorpseFocusState::none);
  EXPECT_TRUE(a.peds.empty() && a.events.empty() && a.populated_lanes.empty());
}

TEST(NewPed, DrawsSpeedTimidityLateralAndVariationInOrder) {
  PedsState s = state_on(one_lane());
  // This copy, taken before new_ped draws, repeats the same sequence, so the checks must stay in
  // the order of the draws. Reordering the draws in new_ped would change the pedestrians a given
  // seed produces, and an extra one would show in the final comparison of states.
  core::XorShift64Star replay = s.rng;
  const Ped p = new_ped(s, PedId{5}, 1, {1, 2, 3}, 0.5f);
  EXPECT_FLOAT_EQ(p.walk_speed, replay.uniform() * 0.30000007f + 1.3f);
  EXPECT_FLOAT_EQ(p.timidity, replay.uniform() * 0.026999950f + 0.91f);
  EXPECT_FLOAT_EQ(p.lat, replay.uniform() * 1.2f - 0.6f);
  EXPECT_EQ(p.variation, replay.step() & 3);
  EXPECT_EQ(s.rng.state, replay.state);
  EXPECT_EQ(p.home_lat, p.lat);
  EXPECT_GE(p.walk_speed, 1.3f);
  EXPECT_LT(p.walk_speed, 1.6f);
  EXPECT_EQ(p.id, PedId{5});
  EXPECT_EQ(p.pos, (Vec3{1, 2, 3}));
  EXPECT_EQ(p.ground, 2.0f);
  EXPECT_EQ(p.stuck.saved, (Vec3{1, 2, 3}));
  EXPECT_TRUE(std::holds_alternative<activity::Walk>(p.state));
  EXPECT_EQ(p.real, 0);
  EXPECT_EQ(p.curious_ok, 1);
  EXPECT_FLOAT_EQ(p.since_bark, 1000.0f);
  EXPECT_EQ(p.pending.kind, no_reaction);
}

TEST(NewPed, ReadsTheModelEntry) {
  PedPopulation population;
  ped_model_add(population, ped_model_entry("CAST/Cop10_Female.bnt"));
  PedModel tough = ped_model_entry("cast/ped_male_01.bnt");
  // Health 0 in an entry gives a pedestrian with health 1, not a dead one. The entry with flags
  // 0x08 comes out with head_kills off and a recover delay of 1.
  tough.health = 0;
  tough.flags = 0x08;
  ped_model_add(population, tough);
  PedModel strong = tough;
  strong.path = "cast/ped_male_02.bnt";
  strong.health = 5;
  strong.flags = 0;
  ped_model_add(population, strong);
  PedsState s = new_peds_state({}, one_lane(), population, seed);
  EXPECT_EQ(s.population.models[0].path, "cast/cop10_female.bnt");
  EXPECT_EQ(s.population.models[0].look, 0x2001u);
  const Ped cop = new_ped(s, PedId{1}, 0, {}, 0);
  EXPECT_EQ(cop.cop, 1);
  EXPECT_EQ(cop.woman, 1);
  EXPECT_FLOAT_EQ(cop.vitals.health, 1.0f);
  EXPECT_FLOAT_EQ(cop.vitals.max_health, 1.0f);
  EXPECT_TRUE(cop.vitals.head_kills);
  EXPECT_FLOAT_EQ(cop.vitals.recover_delay, 0.0f);
  const Ped zero = new_ped(s, PedId{2}, 1, {}, 0);
  EXPECT_EQ(zero.cop, 0);
  EXPECT_EQ(zero.woman, 0);
  EXPECT_FLOAT_EQ(zero.vitals.health, 1.0f);
  EXPECT_FALSE(zero.vitals.head_kills);
  EXPECT_FLOAT_EQ(zero.vitals.recover_delay, 1.0f);
  const Ped five = new_ped(s, PedId{3}, 2, {}, 0);
  EXPECT_FLOAT_EQ(five.vitals.health, 5.0f);
  EXPECT_FLOAT_EQ(five.vitals.max_health, 5.0f);
}

TEST(NewPed, IdsKeepCountingAcrossDespawns) {
  PedsState s = state_on(one_lane());
  add_ped(s, {});
  add_ped(s, {});
  // ped_despawn takes an index and ped_remove an id. Index 1 goes first, so index 0 still names
  // the first pedestrian. The next id is 3 all the same, so an old PedId can't come to mean
  // someone new.
  ped_despawn(s, 1);
  ped_remove(s, s.peds[0].id);
  const Ped& third = add_ped(s, {});
  EXPECT_EQ(third.id, PedId{3});
}

TEST(OpenPopulatedLanes, SkipsClosedLanesAndSorts) {
  PedsState s = state_on(one_lane());
  // The mapped bool plays no part: lane 3 is false and is still listed. A closed lane that isn't
  // populated, such as 40 below, changes nothing.
  s.populated_lanes = {{7, true}, {3, false}, {12, true}};
  EXPECT_EQ(open_populated_lanes(s), (std::vector<std::uint32_t>{3, 7, 12}));
  s.closed_lanes = {12, 40};
  EXPECT_EQ(open_populated_lanes(s), (std::vector<std::uint32_t>{3, 7}));
  s.closed_lanes.clear();
  s.populated_lanes.clear();
  std::vector<std::uint32_t> many;
  // Thirty lanes go in from 60 down to 2, so insertion order can't give the right answer by luck.
  for (std::uint32_t l = 60; l > 0; l -= 2) s.populated_lanes[l] = l % 4 == 0;
  for (std::uint32_t l = 2; l <= 60; l += 2) many.push_back(l);
  EXPECT_EQ(open_populated_lanes(s), many);
}

// Against the plain form (every open lane, sorted) on the lanes of 150 parallel footways and
// keys past them: a table of sets, then seeded sets of many sizes with seeded closed lanes.
TEST(OpenPopulatedLanes, GivesTheSortedOpenLanesOfAnySet) {
  testkit::world::NetBuilder b;
  for (int i = 0; i < 150; ++i) {
    const auto z = static_cast<float>(10 * i);
    b.footway(b.node(0, z), b.node(100, z), 0, z, 100, z);
  }
  PedsState s = state_on(graph_of(b.spec()));
  const auto lanes = static_cast<std::uint32_t>(footways_of(s).lanes.size());
  ASSERT_GE(lanes, 150u);
  const auto plain = [](const PedsState& state) {
    std::vector<std::uint32_t> out;
    for (const auto& [lane, allowed] : state.populated_lanes)
      if (!state.closed_lanes.contains(lane)) out.push_back(lane);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The keys sit at multiples of 64 and at the end of the graph, where a table of bits could drop
  // or misplace one; keys past the graph must still be listed. Only the last row, with 22 keys, is
  // long enough for the bits.
  const std::vector<std::vector<std::uint32_t>> table = {
      {},         {0},        {63, 64},  {lanes - 1, lanes, lanes + 1}, {127, 0, 128, 65, 1},
      {4000000000u, 5, lanes, 70000, 64}, {lanes + 9, lanes + 3},
      {149, 148, 0, 1, 2, 63, 64, 65, 127, 128, 129, 5, 6, 7, 8, 9, 10, 11, lanes + 2, lanes + 7, 70000, 3},
  };
  for (const auto& keys : table) {
    s.populated_lanes.clear();
    for (const std::uint32_t l : keys) s.populated_lanes[l] = l % 2 == 0;
    s.closed_lanes = {5, lanes + 3};
    EXPECT_EQ(open_populated_lanes(s), plain(s)) << keys.size();
  }
  std::mt19937 rng(407);
  // (Below 16 lanes the list is sorted plainly; the larger sets read a bit per lane.)
  for (const std::uint32_t n : {1u, 10u, 15u, 16u, 17u, 100u, 1000u}) {
    std::uniform_int_distribution<std::uint32_t> lane(0, lanes + lanes / 8);
    s.populated_lanes.clear();
    s.closed_lanes.clear();
    // A lane drawn twice only overwrites its entry, so the set can be smaller than n. About one
    // draw in nine falls past the graph.
    for (std::uint32_t i = 0; i < n; ++i) s.populated_lanes[lane(rng)] = i % 3 == 0;
    for (std::uint32_t i = 0; i < n / 4; ++i) s.closed_lanes.insert(lane(rng));
    const auto open = open_populated_lanes(s);
    EXPECT_EQ(open, plain(s)) << n;
    // In the large sets some closed lane must also be populated, or the comparison would pass
    // without testing the exclusion.
    if (n >= 100) {
      EXPECT_LT(open.size(), s.populated_lanes.size());
    }
  }
}

}  // namespace
}  // namespace brenvik::game
