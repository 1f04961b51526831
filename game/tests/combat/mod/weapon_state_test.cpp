/*
 * Pins how a WeaponState changes through firing, cooling down, reloading and breaking from a pair
 * into a single gun. The tests fill a state by hand, then drive it with pull_trigger, start_reload
 * and weapon_state_step, which share its counts, timers and held-trigger flag. Shots and reloads
 * set timers that run down when the test steps the state or clears them itself. Weapon figures
 * come from the shared registry, which the last test extends with two weapons of its own.
 */
#include "brenvik/game/combat/mod/weapon_state.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/intern.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::game {
namespace {

// Every test starts and ends with the built-in registry.
class WeaponStateTest : public ::testing::Test {
 protected:
  // The registry outlives a test, and one test merges weapons into it; without the reset
  // afterwards they would stay for whatever runs next in the process.
  void SetUp() override { reset_weapon_registry_for_tests(); }
  void TearDown() override { reset_weapon_registry_for_tests(); }
};

// Timers and flags keep their defaults. The three counts share a type, so swapping two of them
// still compiles.
WeaponState armed(WeaponIndex weapon, std::uint32_t rounds, std::uint32_t rounds2, std::uint32_t reserve) {
  WeaponState s;
  s.weapon = weapon;
  s.rounds = rounds;
  s.rounds2 = rounds2;
  s.reserve = reserve;
  return s;
}

TEST_F(WeaponStateTest, SemiAutomaticFiresOncePerPress) {
  WeaponState pistol = armed(weapon::pistol, 19, 0, 0);
  EXPECT_EQ(pull_trigger(pistol, true), TriggerResult::fired);
  EXPECT_EQ(pistol.rounds, 18u);
  EXPECT_EQ(pistol.cooldown, 0.25f);
  EXPECT_FLOAT_EQ(pistol.spread_angle, 0.0052359877f);
  // 0.3 s outlasts the 0.25 s cooldown, so the next refusal comes from the held trigger. The call
  // with false then records the release that the last shot needs.
  weapon_state_step(pistol, 0.3f);
  EXPECT_EQ(pull_trigger(pistol, true), TriggerResult::no_shot);  // still held
  EXPECT_EQ(pull_trigger(pistol, false), TriggerResult::no_shot);
  EXPECT_EQ(pull_trigger(pistol, true), TriggerResult::fired);

  WeaponState ak = armed(weapon::ak47, 60, 0, 0);
  int fired = 0;
  // The trigger stays down for 10 steps of 0.05 s, so shots fall on i = 0, 2, 4, 6 and 8.
  for (int i = 0; i < 10; ++i) {
    fired += pull_trigger(ak, true) == TriggerResult::fired;
    weapon_state_step(ak, 0.05f);
  }
  EXPECT_EQ(fired, 5);  // every time the 0.1 s cooldown has run out
  EXPECT_EQ(ak.rounds, 55u);
}

TEST_F(WeaponStateTest, SpreadIsCappedByTheInaccuracyAndRecovers) {
  WeaponState s = armed(weapon::ak47, 60, 0, 0);
  // Clearing the cooldown by hand instead of stepping lets no time pass, so the spread can't
  // recover between shots. 60 rounds outlast the 40 pulls.
  for (int i = 0; i < 40; ++i) {
    pull_trigger(s, true);
    s.cooldown = 0;
  }
  EXPECT_FLOAT_EQ(s.spread_angle, 5 * 0.017453292f);
  weapon_state_step(s, 1.0f);
  // In degrees: the cap of 5, less 2 for one second of recovery, leaves 3.
  EXPECT_FLOAT_EQ(s.spread_angle, 5 * 0.017453292f - 0.034906585f);
}

TEST_F(WeaponStateTest, EmptyGunAsksForOneReload) {
  WeaponState s = armed(weapon::pistol, 0, 0, 30);
  EXPECT_EQ(pull_trigger(s, true), TriggerResult::empty);
  EXPECT_TRUE(s.reloading);
  EXPECT_EQ(s.reload_left, 1.3f);
  EXPECT_EQ(pull_trigger(s, true), TriggerResult::reloading);
  // This step leaves 0.3 s of the 1.3 s; the next one passes the end, returns true and moves 19 of
  // the 30 reserve rounds over.
  EXPECT_FALSE(weapon_state_step(s, 1.0f));
  EXPECT_TRUE(weapon_state_step(s, 0.5f));
  EXPECT_EQ(s.rounds, 19u);
  EXPECT_EQ(s.reserve, 11u);

  // Holding the trigger on an empty gun asks nothing.
  WeaponState held = armed(weapon::pistol, 0, 0, 30);
  held.trigger_held = true;
  EXPECT_EQ(pull_trigger(held, true), TriggerResult::no_shot);
  EXPECT_FALSE(held.reloading);
}

TEST_F(WeaponStateTest, ASingleGunWithAnEmptyMagazineDoesNotFireFromTheSecond) {
  WeaponState s = armed(weapon::pistol, 0, 5, 30);
  EXPECT_EQ(pull_trigger(s, true), TriggerResult::empty);
  EXPECT_EQ(s.rounds, 0u);
  EXPECT_EQ(s.rounds2, 5u);
  EXPECT_TRUE(s.reloading);
  // Counts whose sum wraps to 0 still fire from a loaded magazine.
  WeaponState full = armed(weapon::pistol, 0xFFFFFFFFu, 1, 0);
  EXPECT_EQ(pull_trigger(full, true), TriggerResult::fired);
  EXPECT_EQ(full.rounds, 0xFFFFFFFEu);
  // A pair with its first magazine empty fires the second.
  WeaponState pair = armed(weapon::twin_pistols, 0, 5, 30);
  EXPECT_EQ(pull_trigger(pair, true), TriggerResult::fired);
  EXPECT_EQ(pair.rounds, 0u);
  EXPECT_EQ(pair.rounds2, 4u);
}

TEST_F(WeaponStateTest, StartReloadNeedsRoomAndRounds) {
  struct Case {
    WeaponIndex weapon;
    std::uint32_t rounds, rounds2, reserve;
    bool endless, reloading, want;
  };
  const Case cases[] = {
      {weapon::pistol, 19, 0, 50, false, false, false},        // full magazine
      {weapon::pistol, 10, 0, 50, false, false, true},
      {weapon::pistol, 10, 0, 0, false, false, false},         // nothing in reserve
      {weapon::pistol, 10, 0, 0, true, false, true},           // endless
      {weapon::pistol, 10, 0, 50, false, true, false},         // already reloading
      {weapon::twin_pistols, 19, 3, 50, false, false, true},   // second magazine short
      {weapon::twin_pistols, 19, 19, 50, false, false, false},
      {weapon::twin_pistols, 19, 3, 0, false, false, false},
  };
  for (const Case& c : cases) {
    WeaponState s = armed(c.weapon, c.rounds, c.rounds2, c.reserve);
    s.endless = c.endless;
    s.reloading = c.reloading;
    EXPECT_EQ(start_reload(s), c.want) << c.weapon << " " << c.rounds << " " << c.rounds2;
  }
}

TEST_F(WeaponStateTest, PairReloadSharesTheShortfall) {
  struct Case {
    std::uint32_t rounds, rounds2, reserve;
    WeaponIndex weapon_after;
    std::uint32_t rounds_after, rounds2_after, reserve_after;
  };
  // The first row needs 9 + 9 rounds and leaves 2 of 20. In the second all 10 go in, 5 to each
  // gun. In the third, 5 + 3 + 10 = 18 rounds cannot fill even one magazine of 19, so a single
  // pistol holds them all.
  const Case cases[] = {
      {10, 10, 20, weapon::twin_pistols, 19, 19, 2},
      {10, 10, 10, weapon::twin_pistols, 15, 15, 0},
      {5, 3, 10, weapon::pistol, 18, 0, 0},  // 9 + 9 < 19: the pair breaks
  };
  for (const Case& c : cases) {
    WeaponState s = armed(weapon::twin_pistols, c.rounds, c.rounds2, c.reserve);
    ASSERT_TRUE(start_reload(s));
    EXPECT_TRUE(weapon_state_step(s, 2.0f));
    EXPECT_EQ(s.weapon, c.weapon_after) << c.rounds << " " << c.rounds2 << " " << c.reserve;
    EXPECT_EQ(s.rounds, c.rounds_after);
    EXPECT_EQ(s.rounds2, c.rounds2_after);
    EXPECT_EQ(s.reserve, c.reserve_after);
  }
}

TEST_F(WeaponStateTest, PairFiresTheFullerMagazineAndBreaksWhenSpent) {
  WeaponState s = armed(weapon::twin_pistols, 2, 2, 0);
  EXPECT_EQ(pull_trigger(s, true), TriggerResult::fired);  // a tie: the second gun
  EXPECT_EQ(s.rounds2, 1u);
  EXPECT_EQ(s.last_hand, 1);
  EXPECT_EQ(s.cooldown, 0.175f);
  s.cooldown = 0;
  s.trigger_held = false;
  EXPECT_EQ(pull_trigger(s, true), TriggerResult::fired);  // the first has more now
  EXPECT_EQ(s.rounds, 1u);
  EXPECT_EQ(s.last_hand, 0);
  s.cooldown = 0;
  s.trigger_held = false;
  s.single_rate = true;
  EXPECT_EQ(pull_trigger(s, true), TriggerResult::fired);  // second gun, at the pistol's interval
  // The shot empties the second magazine, and the break that follows in the same call puts
  // last_hand back to 0, the one gun left.
  EXPECT_EQ(s.last_hand, 0);
  EXPECT_EQ(s.cooldown, 0.25f);
  // One magazine is empty and nothing is in reserve: the pair became a pistol.
  EXPECT_EQ(s.weapon, weapon::pistol);
  EXPECT_EQ(s.rounds, 1u);
  EXPECT_EQ(s.rounds2, 0u);
}

TEST_F(WeaponStateTest, BadDtChangesNoTimer) {
  // NaN fails every ordered comparison, so a check such as dt < 0 alone would let it through into
  // the timers.
  for (const float dt : {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, -1.0f}) {
    WeaponState s = armed(weapon::pistol, 5, 0, 30);
    s.cooldown = 0.2f;
    s.spread_angle = 0.01f;
    ASSERT_TRUE(start_reload(s));
    EXPECT_FALSE(weapon_state_step(s, dt)) << dt;
    EXPECT_EQ(s.cooldown, 0.2f);
    EXPECT_EQ(s.spread_angle, 0.01f);
    EXPECT_EQ(s.reload_left, 1.3f);
  }
}

TEST_F(WeaponStateTest, ModWeaponsAndTheirPairs) {
  WeaponIndex single = 0, pair = 0;
  const auto merged = merge_weapons([&](WeaponMerge& m) -> core::Result<void> {
    m.clear();
    WeaponDef stinger = builtin_weapons()[weapon::smg];
    stinger.name = intern_name("stinger");
    stinger.magazine = 12;
    stinger.max_reserve = 24;
    // The links copied from the smg are dropped, so the new weapons are not tied to its pair.
    stinger.single.reset();
    stinger.pairs.reset();
    single = BRENVIK_TRY(m.append(stinger));
    WeaponDef twin = stinger;
    twin.name = intern_name("twin_stinger");
    twin.fire_interval = 0.05f;
    // The single gun has to be appended first, because the pair's definition stores the index that
    // append returned.
    twin.single = single;
    pair = BRENVIK_TRY(m.append(twin));
    return {};
  });
  ASSERT_TRUE(merged) << merged.error().full();
  WeaponState s = armed(pair, 12, 12, 100);
  EXPECT_EQ(pull_trigger(s, true), TriggerResult::fired);
  EXPECT_EQ(s.cooldown, 0.05f);
  s.rounds = 2;
  s.rounds2 = 2;
  ASSERT_TRUE(start_reload(s));
  EXPECT_TRUE(weapon_state_step(s, 5.0f));
  EXPECT_EQ(s.rounds, 12u);
  EXPECT_EQ(s.rounds2, 12u);
  EXPECT_EQ(s.reserve, 80u);
  break_pair(s);
  EXPECT_EQ(s.weapon, single);
  EXPECT_EQ(s.rounds, 12u);  // what fits of 24 in the single gun
  // Filling both magazines from 2 to 12 took 20 of the 100 in reserve; the break then cuts the
  // remaining 80 to max_reserve, 24.
  EXPECT_EQ(s.reserve, 24u);
}

}  // namespace
}  // namespace brenvik::game
