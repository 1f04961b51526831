// The lines of one weapon in the weapons report.
#include "brenvik/mods/bin/mods/weapon_lines.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/game/combat/weapon/builtin.hpp"

namespace brenvik::mods::tool {
namespace {

using Lines = std::vector<std::string>;

// The match ignores case and surrounding blanks but covers the whole name: "pistol2" and "pis tol"
// stay names of their own. An empty name and a byte that is not valid UTF-8 must give false as
// well.
TEST(WeaponLines, ABuiltInNameReplacesTheOriginal) {
  for (const std::string_view name : {"pistol", "Pistol", " pistol ", "CROWBAR", "twin_smg"})
    EXPECT_TRUE(replaces_builtin(name)) << name;
  for (const std::string_view name : {"pistol2", "pis tol", "", "\xFF"}) EXPECT_FALSE(replaces_builtin(name)) << name;
}

TEST(WeaponLines, GunsShowAutomaticAndConeOnlyWhenSet) {
  // Fields that the test does not set, such as damage and magazine, are formatted from the gun
  // itself, so rebalancing the built-in pistol leaves the test valid.
  game::WeaponDef gun = game::builtin_weapons()[game::weapon::pistol];
  gun.fire_interval = 0.25f;
  gun.range = 12.5f;
  gun.cone = 0;
  gun.automatic = false;
  gun.handgun = false;
  gun.hold = game::WeaponHold::Rifle;
  gun.aim = game::WeaponAim::Long;
  gun.muzzle = {0.1f, -0.0625f, 2.0f};
  gun.sounds = {"BANG", "CLICK", "CLACK\x01"};
  const Lines lines = weapon_body_lines(gun);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("      damage {}, every 0.250 s, magazine {} (+{} spare, at most {}), reload {:.2f} s, range 12.5 m, "
                                  "inaccuracy {} deg",
                                  gun.damage, gun.magazine, gun.spare_magazines, gun.max_reserve, gun.reload_time, gun.inaccuracy));
  EXPECT_EQ(lines[1], fmt::format("      hold Rifle, aim Long, rank {}, muzzle (0.100, -0.062, 2.000), sounds BANG / CLICK / CLACK\\u{{1}}",
                                  gun.rank));
  // Each optional part has its own place: "automatic" follows the interval, the cone ends the
  // first line, and "handgun" stands between aim and rank.
  gun.automatic = true;
  gun.cone = 5;
  gun.handgun = true;
  const Lines more = weapon_body_lines(gun);
  EXPECT_TRUE(more[0].find("every 0.250 s automatic, magazine") != std::string::npos) << more[0];
  EXPECT_TRUE(more[0].ends_with(", cone 5 deg")) << more[0];
  EXPECT_TRUE(more[1].find("aim Long, handgun, rank") != std::string::npos) << more[1];
}

TEST(WeaponLines, MeleeWeaponsHaveOneLine) {
  game::WeaponDef bat = game::builtin_weapons()[game::weapon::bat];
  // The arc is held in radians and printed in whole degrees: 0.5 rad is 28.65, shown as 29.
  bat.melee = game::MeleeDef{1.25f, 0.5f, 0.5f, 0.75f};
  bat.melee_damage = 9;
  bat.rank = 4;
  bat.sounds.fire = "WHACK";
  EXPECT_EQ(weapon_body_lines(bat),
            (Lines{"      melee: damage 9, reach 1.25 m (0.50 m crouched), arc 29 deg either side, every 0.75 s, rank 4, blow WHACK"}));
}

TEST(WeaponLines, ThrownWeaponsAndWhatTheyLeave) {
  game::WeaponDef brick;
  brick.throw_def = game::ThrowDef{};
  game::ThrowDef& t = *brick.throw_def;
  t.speed = 14;
  // The lift is in radians too: 0.34906584 is 20 degrees.
  t.lift = 0.34906584f;
  t.bounce = 0.3f;
  t.damage = 25;
  t.count = 1;
  t.max = 4;
  EXPECT_EQ(weapon_body_lines(brick),
            (Lines{"      thrown: 14.0 m/s, lift 20 deg, fuse none, bounce 0.30, damage 25, 1 a pickup (at most 4)",
                   "      never goes off: it lies where it lands, to be taken again"}));
  // The same definition is changed through the reference. Damage keeps its fraction only when it
  // has one (25, then 12.5), a spread without a duration lasts "inf s", and 6.4 s of smoke is
  // rounded to 6.
  t.fuse = 2.5f;
  t.impact = true;
  t.damage = 12.5f;
  t.detonate = game::DetonateDef{game::BlastDef{3, 10, 1}, game::SpreadDef{4, std::nullopt}, game::SpreadDef{2.5f, 6.4f},
                                 {"FIRE", "SMOKE"}, "BOOM"};
  EXPECT_EQ(weapon_body_lines(brick),
            (Lines{"      thrown: 14.0 m/s, lift 20 deg, fuse 2.5 s, goes off on impact, bounce 0.30, damage 12.5, 1 a pickup (at most 4)",
                   "      goes off: blast 3.0 m peak 10 in 1.0 s, fire 4.0 m for inf s, smoke 2.5 m for 6 s, effects [FIRE, SMOKE], "
                   "sound BOOM"}));
  // An empty detonation still counts as going off, unlike an absent one, so each missing part is
  // spelled out.
  t.detonate = game::DetonateDef{};
  EXPECT_EQ(weapon_body_lines(brick)[1], "      goes off: blast none, fire none, smoke none, effects [], sound its particle's");
}

TEST(WeaponLines, ThePairLine) {
  game::WeaponDef twin;
  twin.name = "twin_uzi";
  // Another exact tie: 0.0625 prints as 0.062.
  twin.fire_interval = 0.0625f;
  twin.reload_time = 2.4f;
  EXPECT_EQ(pair_line(twin), "      pair twin_uzi: every 0.062 s, reload 2.40 s");
}

}  // namespace
}  // namespace brenvik::mods::tool
