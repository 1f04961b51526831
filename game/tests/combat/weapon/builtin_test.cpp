/*
 * Compares the built-in weapon table with values written out here, so that an unintended change to
 * a checked field fails a test. The tests only read the table through builtin_weapons() and merge
 * nothing, so they share no changing state and need no order among themselves. Names and positions
 * are checked first, because the other tests reach their records by index. Guns, the links between
 * single and twin weapons, and melee weapons then follow, each with the fields that matter for its
 * kind.
 */
#include <numbers>

#include <gtest/gtest.h>

#include "brenvik/game/combat/weapon/builtin.hpp"

namespace brenvik::game {
namespace {

TEST(BuiltinWeapons, NamesAndIndicesInTableOrder) {
  const std::array<std::string_view, 11> names{"pistol",   "shotgun",   "ak47", "twin_pistols",
                                               "smg",      "sawn_off",  "twin_smg", "truncheon",
                                               "cleaver",  "bat",       "crowbar"};
  const auto table = builtin_weapons();
  // A record's position is its weapon index, so a record inserted in the middle of the table
  // shifts the ones after it and fails here on both name and index.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(table[i].name, names[i]);
    EXPECT_EQ(table[i].index, i);
    EXPECT_FALSE(table[i].thrown());
    // These two fields are zero for the twin weapons as well: their pace stands in the ordinary
    // fields, such as 0.175 for fire_interval and 1.8 for reload_time on the twin pistols.
    EXPECT_EQ(table[i].pair_fire_interval, 0.0f);
    EXPECT_EQ(table[i].pair_reload_time, 0.0f);
  }
}

TEST(BuiltinWeapons, GunValues) {
  // The rows below are filled by position, so a member added or moved here needs the same change
  // in every row.
  struct Row {
    WeaponIndex index;
    std::string_view legacy, fire, empty, reload;
    float fire_interval, range;
    int damage, magazine, spare, fewest, most, inaccuracy, melee_damage, cone, code;
    float reload_time;
    std::uint32_t max_reserve;
    glm::vec3 muzzle;
    int class_a, class_b;
    bool automatic, impact, handgun;
    WeaponHold hold;
    WeaponAim aim;
    int rank;
  };
  using enum WeaponHold;
  using enum WeaponAim;
  // The legacy name is no key: rows 2, 4 and 6 all carry "AK47". Rows 4 and 6 differ only in
  // index, reload time (1.9 and 2.4), class_a and aim. In each row max_reserve is a whole number
  // of magazines, for example 114 = 6 * 19 and 24 = 12 * 2.
  const Row rows[] = {
      {0, "PISTOL", "GUNSHOT1", "GLOCKEMPTY", "GLOCKRELOAD", 0.25f, 35, 1, 19, 2, 1, 3, 2, 2, 0, 254, 1.3f, 114,
       {0, 0.03f, 0.09f}, 0, 2, false, false, true, Hand, TwoHand, 1},
      {1, "SHOTGUN", "COMBATSHOT", "SAWNOFFEMPTY", "COMBATRELOAD", 1.0f, 15, 4, 5, 3, 1, 3, 2, 3, 7, 256, 2.2f, 30,
       {0, 0.04f, 0.67f}, 2, 1, false, true, false, Shotgun, Long, 2},
      {2, "AK47", "AUTOGUNSHOT", "GLOCKEMPTY", "AUTORELOAD", 0.1f, 45, 1, 60, 0, 6, 12, 5, 3, 0, 416, 2.2f, 240,
       {0, 0.04f, 0.59f}, 2, 0, true, true, false, Rifle, Long, 3},
      {3, "TWIN_PISTOLS", "GUNSHOT1", "GLOCKEMPTY", "GLOCKRELOAD", 0.175f, 35, 1, 19, 0, 1, 3, 1, 2, 0, 254, 1.8f,
       114, {0, 0.03f, 0.09f}, 0, 2, false, false, true, Hand, Twin, 1},
      {4, "AK47", "AUTOGUNSHOT", "GLOCKEMPTY", "AUTORELOAD", 0.1f, 35, 1, 31, 0, 6, 12, 3, 2, 0, 385, 1.9f, 124,
       {0, 0.06f, 0.32f}, 2, 0, true, false, false, Hand, TwoHand, 4},
      {5, "SAWN_OFF", "SAWNOFFSHOT", "SAWNOFFEMPTY", "SAWNOFFRELOAD", 0.5f, 15, 4, 2, 6, 1, 3, 1, 2, 15, 388, 1.9f,
       24, {0, 0.018f, 0.37f}, 2, 1, false, true, false, Hand, Long, 2},
      {6, "AK47", "AUTOGUNSHOT", "GLOCKEMPTY", "AUTORELOAD", 0.1f, 35, 1, 31, 0, 6, 12, 3, 2, 0, 385, 2.4f, 124,
       {0, 0.06f, 0.32f}, 1, 0, true, false, false, Hand, Twin, 4},
  };
  for (const Row& row : rows) {
    // Adds the weapon index to each failure below, as the same checks run for every row.
    SCOPED_TRACE(row.index);
    const WeaponDef& d = builtin_weapons()[row.index];
    EXPECT_EQ(d.legacy_name, row.legacy);
    EXPECT_EQ(d.sounds, (SoundsDef{row.fire, row.empty, row.reload}));
    // Floats are compared exactly, here and below, so the table has to hold the very same value
    // and not one that is merely close.
    EXPECT_EQ(d.fire_interval, row.fire_interval);
    EXPECT_EQ(d.range, row.range);
    EXPECT_EQ(d.damage, row.damage);
    EXPECT_EQ(d.magazine, row.magazine);
    EXPECT_EQ(d.spare_magazines, row.spare);
    // The casts are needed because braces reject a narrowing conversion from int.
    EXPECT_EQ(d.burst, (Burst{static_cast<std::uint8_t>(row.fewest), static_cast<std::uint8_t>(row.most)}));
    EXPECT_EQ(d.inaccuracy, row.inaccuracy);
    EXPECT_EQ(d.melee_damage, row.melee_damage);
    EXPECT_EQ(d.cone, row.cone);
    EXPECT_EQ(d.code, row.code);
    EXPECT_EQ(d.reload_time, row.reload_time);
    EXPECT_EQ(d.max_reserve, row.max_reserve);
    EXPECT_EQ(d.muzzle, row.muzzle);
    EXPECT_EQ(d.class_a, row.class_a);
    EXPECT_EQ(d.class_b, row.class_b);
    EXPECT_EQ(d.automatic, row.automatic);
    EXPECT_EQ(d.impact_flag, row.impact);
    EXPECT_EQ(d.handgun, row.handgun);
    EXPECT_EQ(d.hold, row.hold);
    // Not a column of its own but derived from the hold: Shotgun and Rifle count as two-handed,
    // Hand does not, even where the aim is TwoHand or Twin.
    EXPECT_EQ(d.two_handed, row.hold != Hand);
    EXPECT_EQ(d.aim, row.aim);
    EXPECT_EQ(d.rank, row.rank);
    // The guns have a melee_damage above zero but no melee record, so the damage alone does not
    // tell a melee weapon.
    EXPECT_FALSE(d.melee.has_value());
  }
}

TEST(BuiltinWeapons, PairLinks) {
  const auto table = builtin_weapons();
  // The links run both ways: pairs leads from the single weapon to its twin and single leads back.
  // A change to one side needs the matching change to the other.
  EXPECT_EQ(table[weapon::pistol].pairs, weapon::twin_pistols);
  EXPECT_EQ(table[weapon::smg].pairs, weapon::twin_smg);
  EXPECT_EQ(table[weapon::twin_pistols].single, weapon::pistol);
  EXPECT_EQ(table[weapon::twin_smg].single, weapon::smg);
  for (WeaponIndex i : {weapon::shotgun, weapon::ak47, weapon::sawn_off, weapon::truncheon}) {
    EXPECT_FALSE(table[i].pairs.has_value()) << i;
    EXPECT_FALSE(table[i].single.has_value()) << i;
  }
}

TEST(BuiltinWeapons, MeleeWeapons) {
  // Each entry holds the index, then melee_damage and code, the two values that are listed per
  // weapon; the remaining expectations are the same for all four.
  const std::pair<WeaponIndex, std::pair<int, int>> rows[] = {
      {weapon::truncheon, {2, 445}}, {weapon::cleaver, {3, 508}}, {weapon::bat, {3, 506}}, {weapon::crowbar, {2, 507}}};
  for (const auto& [index, values] : rows) {
    SCOPED_TRACE(index);
    const WeaponDef& d = builtin_weapons()[index];
    // Has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(d.melee.has_value());
    EXPECT_EQ(*d.melee, (MeleeDef{1.2f, 1.0f, std::numbers::pi_v<float> / 2, 0.4f}));
    EXPECT_EQ(d.melee_damage, values.first);
    EXPECT_EQ(d.code, values.second);
    EXPECT_EQ(d.legacy_name, "");
    EXPECT_EQ(d.sounds, (SoundsDef{"PISTOLWHIP", "", ""}));
    EXPECT_EQ(d.fire_interval, 0.0f);
    EXPECT_EQ(d.range, 0.0f);
    EXPECT_EQ(d.magazine, 0);
    EXPECT_EQ(d.burst, (Burst{0, 0}));
    EXPECT_EQ(d.muzzle, glm::vec3(0.0f));
    EXPECT_EQ(d.hold, WeaponHold::Hand);
    EXPECT_EQ(d.aim, WeaponAim::None);
    EXPECT_EQ(d.rank, 1);
    EXPECT_FALSE(d.two_handed);
  }
}

}  // namespace
}  // namespace brenvik::game
