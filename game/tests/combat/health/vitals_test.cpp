/*
 * Checks how one hit changes a Vitals value: whether the hit is accepted, how far health drops,
 * and which counters it touches. Each test starts from fresh npc or player vitals, sets the few
 * fields that matter and calls vitals_take_damage, which returns true when the hit brings the
 * target down. A refused hit returns false and leaves health as it was.
 */
#include "brenvik/game/combat/health/vitals.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

TEST(Vitals, AmountsThatAreNotFinitePositiveChangeNothing) {
  for (const float x : {0.0f, -0.0f, -2.0f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN()}) {
    Vitals v = npc_vitals();
    v.stagger = 1;
    EXPECT_FALSE(vitals_take_damage(v, x, 1)) << x;
    EXPECT_EQ(v.health, 6.0f) << x;
    // An accepted hit sets since_hit to 0, so a value still at 100 shows that the amount was
    // refused before anything was written.
    EXPECT_EQ(v.since_hit, 100.0f) << x;
    EXPECT_EQ(v.stagger, 1.0f) << x;
  }
}

TEST(Vitals, HitSubtractsAboveTheFloor) {
  struct Case {
    float health, floor_percent, amount;
    bool head_kills;
    std::uint8_t part;
    float want;
    bool down;
  };
  const Case cases[] = {
      {6, 0, 2.5f, false, 1, 3.5f, false},
      {6, 0, 10, false, 1, 0, true},
      {4, 50, 10, false, 1, 3, false},   // the floor: half of 6
      {4, 0, 0.5f, true, 0, 0, true},    // head kill, no floor
      {4, 0, 0.5f, true, 2, 3.5f, false},  // not the head
      {4, 50, 0.5f, true, 0, 3.5f, false}, // a floor disables the head kill
  };
  for (const Case& c : cases) {
    Vitals v = npc_vitals();
    v.health = c.health;
    v.floor_percent = c.floor_percent;
    v.head_kills = c.head_kills;
    v.stagger = 2;
    v.armour = 1;
    EXPECT_EQ(vitals_take_damage(v, c.amount, c.part), c.down);
    EXPECT_EQ(v.health, c.want);
    EXPECT_EQ(v.since_hit, 0);
    // Stagger goes from 2 to 5 and armour from 1 to 6 in all the cases, including those that bring
    // the target down.
    EXPECT_EQ(v.stagger, 5.0f);
    EXPECT_EQ(v.armour, 6.0f);
  }
}

TEST(Vitals, RecoverDelayDownAndInvulnerableIgnoreHits) {
  Vitals player = player_vitals();
  EXPECT_FALSE(vitals_take_damage(player, 1, 1));
  EXPECT_EQ(player.health, 5);
  EXPECT_FALSE(vitals_take_damage(player, 1, 1));  // within the 2 s recover delay
  EXPECT_EQ(player.health, 5);
  // The delay is inclusive: exactly 2 s since the last hit is enough for the next one to count.
  player.since_hit = 2;
  vitals_take_damage(player, 1, 1);
  EXPECT_EQ(player.health, 4);

  Vitals down = npc_vitals();
  down.health = 0;
  EXPECT_FALSE(vitals_take_damage(down, 1, 1));
  EXPECT_EQ(down.since_hit, 100.0f);
  Vitals shielded = npc_vitals();
  shielded.invulnerable = true;
  EXPECT_FALSE(vitals_take_damage(shielded, 1, 1));
  EXPECT_EQ(shielded.health, 6);
}

TEST(Vitals, NanStaggerOnHitKeepsTheOldStagger) {
  Vitals v = npc_vitals();
  v.stagger = 1.5f;
  v.stagger_on_hit = std::numeric_limits<float>::quiet_NaN();
  vitals_take_damage(v, 1, 1);
  EXPECT_EQ(v.stagger, 1.5f);
}

}  // namespace
}  // namespace brenvik::game
