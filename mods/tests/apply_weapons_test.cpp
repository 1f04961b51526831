/*
 * Checks how weapons loaded from mods are merged with the built-in ones. Planning matches names
 * without regard to case: a weapon named like a built-in fills that slot, one named like an
 * earlier mod weapon replaces it in place, and others are appended with indexes from 11 on.
 * Merging puts such a plan into the registry and logs the counts. A gun and its twin form refer to
 * each other by index, through `pairs` and `single`, so those links have to follow whatever place
 * each one gets. The registry takes one merge until it is reset, hence the reset around each test.
 */
#include "brenvik/mods/lib/apply_weapons.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/weapon/intern.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"

namespace brenvik::mods {
namespace {

namespace log = core::log;
using ::testing::ElementsAre;
using game::WeaponDef;
using game::WeaponIndex;
namespace weapon = game::weapon;

// A loaded mod weapon: a copy of a built-in record under the given name and damage, with an
// optional twin form named `twin`.
ModWeapon loaded(std::string_view name, std::uint8_t damage, std::optional<std::string_view> twin = std::nullopt) {
  ModWeapon w;
  w.mod_id = "m";
  w.name = std::string(name);
  // The copy still carries the index of the built-in record, so the indexes the tests expect can
  // only come from the merge.
  w.weapon = game::builtin_weapons()[weapon::ak47];
  w.weapon.name = game::intern_name(name);
  w.weapon.damage = damage;
  // Both links are cleared before the twin is copied from `w.weapon`, so a link seen in a result
  // was set by the merge.
  w.weapon.pairs.reset();
  w.weapon.single.reset();
  if (twin) {
    WeaponDef pair = w.weapon;
    pair.name = game::intern_name(*twin);
    // One more than the gun's damage, so a test can tell the two forms apart: a gun of 5 has a
    // twin of 6. The sum is an int and has to be cast back.
    pair.damage = static_cast<std::uint8_t>(damage + 1);
    w.twin = pair;
  }
  return w;
}

class ApplyWeaponsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game::reset_weapon_registry_for_tests();
    log::set_filter(log::parse_filter("info", log::Level::info));
  }
  void TearDown() override { game::reset_weapon_registry_for_tests(); }

  log::CaptureSink capture;
};

TEST_F(ApplyWeaponsTest, ABuiltInReplacedKeepsItsNameAndIndex) {
  // The mod's gun has no twin form, yet the slot keeps its link to the twin pistols, and their
  // record stays as it was. Only the figures, such as the damage of 9, come from the mod.
  merge_mod_weapons(std::vector{loaded("PISTOL", 9)});
  const WeaponDef& pistol = game::weapon_def(weapon::pistol);
  EXPECT_EQ(pistol.name, "pistol");
  EXPECT_EQ(pistol.index, weapon::pistol);
  EXPECT_EQ(pistol.damage, 9);
  EXPECT_EQ(pistol.pairs, std::optional<WeaponIndex>(weapon::twin_pistols));
  EXPECT_EQ(game::weapon_def(weapon::twin_pistols), game::builtin_weapons()[weapon::twin_pistols]);
  // A replacement takes no new index, so the count of mod weapons stays 0 and the list of added
  // names is empty.
  EXPECT_EQ(game::mod_weapon_count(), 0u);
  EXPECT_THAT(capture.texts(), ElementsAre("mod weapons: 0 added (), 1 replaced"));
  EXPECT_EQ(capture.records()[0].target, "brenvik_game::combat::weapon");
}

TEST_F(ApplyWeaponsTest, AGunWithATwinReplacesBoth) {
  // The name `my_twins` is lost: the twin goes into the slot linked from the pistol and takes that
  // slot's name and index. Gun and twin count as two replacements.
  merge_mod_weapons(std::vector{loaded("pistol", 5, "my_twins")});
  const WeaponDef& twin = game::weapon_def(weapon::twin_pistols);
  EXPECT_EQ(twin.name, "twin_pistols");
  EXPECT_EQ(twin.index, weapon::twin_pistols);
  EXPECT_EQ(twin.damage, 6);
  EXPECT_EQ(twin.single, std::optional<WeaponIndex>(weapon::pistol));
  EXPECT_FALSE(twin.pairs);
  EXPECT_EQ(game::weapon_single(weapon::twin_pistols), weapon::pistol);
  EXPECT_THAT(capture.texts(), ElementsAre("mod weapons: 0 added (), 2 replaced"));
}

TEST_F(ApplyWeaponsTest, ABuiltInWithoutATwinDropsTheTwinForm) {
  // The bat has no twin slot to fill, so the mod's twin is neither put in another slot nor
  // appended as a new weapon.
  const WeaponMergePlan plan = plan_weapon_merge(std::vector{loaded("Bat", 7, "twin_bats")});
  ASSERT_TRUE(plan.slots[weapon::bat]);
  EXPECT_EQ(plan.slots[weapon::bat]->name, "bat");
  EXPECT_FALSE(plan.slots[weapon::bat]->pairs);
  EXPECT_EQ(std::ranges::count_if(plan.slots, [](const auto& s) { return s.has_value(); }), 1);
  EXPECT_TRUE(plan.added.empty());
}

TEST_F(ApplyWeaponsTest, NewWeaponsAndTheirTwinsInIndexOrder) {
  // A twin comes directly after its gun, so flamer gets 11, its twin 12 and laser 13. Each half
  // links to the other, and neither has a link of its own kind.
  merge_mod_weapons(std::vector{loaded("flamer", 3, "twin_flamers"), loaded("laser", 4)});
  EXPECT_EQ(game::mod_weapon_count(), 3u);
  const WeaponDef& flamer = game::weapon_def(11);
  const WeaponDef& twins = game::weapon_def(12);
  EXPECT_EQ(flamer.name, "flamer");
  EXPECT_EQ(flamer.index, 11);
  EXPECT_EQ(flamer.pairs, std::optional<WeaponIndex>(12));
  EXPECT_FALSE(flamer.single);
  EXPECT_EQ(twins.name, "twin_flamers");
  EXPECT_EQ(twins.index, 12);
  EXPECT_EQ(twins.single, std::optional<WeaponIndex>(11));
  EXPECT_FALSE(twins.pairs);
  EXPECT_EQ(game::weapon_def(13).name, "laser");
  EXPECT_EQ(game::weapon_by_name("LASER"), std::optional<WeaponIndex>(13));
  EXPECT_THAT(capture.texts(), ElementsAre("mod weapons: 3 added (flamer, twin_flamers, laser), 0 replaced"));
}

TEST_F(ApplyWeaponsTest, ALaterWeaponOfTheSameNameReplacesInPlace) {
  // The later weapon wins outright, including the spelling of its name, but keeps index 11.
  WeaponMergePlan plan = plan_weapon_merge(std::vector{loaded("flamer", 1), loaded("Flamer", 2)});
  ASSERT_EQ(plan.added.size(), 1u);
  EXPECT_EQ(plan.added[0].name, "Flamer");
  EXPECT_EQ(plan.added[0].damage, 2);
  EXPECT_EQ(plan.added[0].index, 11);

  // With twins: the new twin takes the old twin's place; without one, the old twin stays behind
  // unlinked; a twin given again is appended at the end.
  plan = plan_weapon_merge(std::vector{loaded("flamer", 1, "twin_a"), loaded("gun", 10), loaded("flamer", 2, "twin_b")});
  // `twin_b` takes index 12 from `twin_a`, so the flamer's link stays valid and gun stays behind
  // them at 13.
  ASSERT_EQ(plan.added.size(), 3u);
  EXPECT_EQ(plan.added[0].damage, 2);
  EXPECT_EQ(plan.added[0].pairs, std::optional<WeaponIndex>(12));
  EXPECT_EQ(plan.added[1].name, "twin_b");
  EXPECT_EQ(plan.added[1].single, std::optional<WeaponIndex>(11));
  EXPECT_EQ(plan.added[1].index, 12);
  EXPECT_EQ(plan.added[2].name, "gun");

  plan = plan_weapon_merge(
      std::vector{loaded("flamer", 1, "twin_a"), loaded("flamer", 2), loaded("flamer", 3, "twin_c")});
  // The second flamer has no twin, which unlinks `twin_a` but leaves it at 12; removing it would
  // shift the indexes after it. The third flamer then has no linked twin to replace, so `twin_c`
  // is appended at 13.
  ASSERT_EQ(plan.added.size(), 3u);
  EXPECT_EQ(plan.added[0].damage, 3);
  EXPECT_EQ(plan.added[0].pairs, std::optional<WeaponIndex>(13));
  EXPECT_EQ(plan.added[1].name, "twin_a");
  EXPECT_EQ(plan.added[2].name, "twin_c");
  EXPECT_EQ(plan.added[2].index, 13);
  EXPECT_EQ(plan.added[2].single, std::optional<WeaponIndex>(11));

  // Merged, two mods' flamers count as one added weapon.
  merge_mod_weapons(std::vector{loaded("flamer", 1), loaded("flamer", 2)});
  EXPECT_EQ(game::weapon_def(11).damage, 2);
  EXPECT_THAT(capture.texts(), ElementsAre("mod weapons: 1 added (flamer), 0 replaced"));
}

TEST_F(ApplyWeaponsTest, NoModWeaponsLeavesTheBuiltInsAndLogsNothing) {
  // An empty list must leave each slot unset, since a set slot means that a built-in is replaced.
  const WeaponMergePlan plan = plan_weapon_merge({});
  EXPECT_TRUE(std::ranges::none_of(plan.slots, [](const auto& s) { return s.has_value(); }));
  merge_mod_weapons({});
  for (WeaponIndex i = 0; i < game::builtin_weapon_count; ++i)
    EXPECT_EQ(game::weapon_def(i), game::builtin_weapons()[i]);
  EXPECT_EQ(game::mod_weapon_count(), 0u);
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(ApplyWeaponsTest, ASecondMergeIsRefusedWithAWarning) {
  merge_mod_weapons(std::vector{loaded("flamer", 1)});
  // Drops the first merge's line, so that the single record counted below belongs to the second
  // merge.
  capture.clear();
  merge_mod_weapons(std::vector{loaded("laser", 1)});
  // The refused merge changes nothing: index 11 is still the first merge's weapon, and the only
  // record is the warning.
  EXPECT_EQ(game::weapon_def(11).name, "flamer");
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, log::Level::warn);
  EXPECT_THAT(capture.texts()[0], ::testing::StartsWith("mod weapons: "));
}

}  // namespace
}  // namespace brenvik::mods
