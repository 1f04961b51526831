/*
 * Checks how a parsed weapon file is laid over an existing weapon record: normally a key that is
 * present replaces the base's value and an absent one keeps it. Text goes through file() into a
 * WeaponRon, apply_weapon_file merges that with a base, and the returned WeaponDef is compared
 * with expected values. Bases come from builtin_weapons() or, for throwing and detonation, from
 * thrown_base(), whose numbers the expectations depend on. The cases also fix derived results:
 * hands and aim, normalised names, degrees turned into radians, the clamped count and the dropping
 * of an empty detonation.
 */
#include <gtest/gtest.h>

#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/mods/weapons/overlay.hpp"

namespace brenvik::mods {
namespace {

using game::builtin_weapons;
using game::WeaponAim;
using game::WeaponDef;
using game::WeaponHold;
namespace weapon = game::weapon;

// A text that does not read is reported here, but the test goes on with an empty record, so the
// expectations that follow then see the plain base values.
WeaponRon file(std::string_view text) {
  auto result = read_weapon_ron(text);
  EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error().full());
  return result ? *result : WeaponRon{};
}

// A thrown base whose detonation is only a blast.
WeaponDef thrown_base() {
  WeaponDef d;
  d.name = "grenade";
  d.throw_def = game::ThrowDef{};
  d.throw_def->speed = 10;
  // The clamp, fuse and detonation tests build on these values: a file without fuse must still
  // give 2.0, and a count of 4 without max is held against the 5 here.
  d.throw_def->fuse = 2.0f;
  d.throw_def->count = 1;
  d.throw_def->max = 5;
  d.throw_def->detonate = game::DetonateDef{};
  d.throw_def->detonate->blast = game::BlastDef{3.0f, 10, 1.0f};
  return d;
}

TEST(ApplyWeaponFile, EmptyFileGivesTheBase) {
  // An empty record has no key set, so a field that gets a default instead of the base's value
  // breaks the equality for some weapon.
  for (const WeaponDef& base : builtin_weapons()) EXPECT_EQ(apply_weapon_file(WeaponRon{}, base), base) << base.name;
  EXPECT_EQ(apply_weapon_file(WeaponRon{}, thrown_base()), thrown_base());
}

TEST(ApplyWeaponFile, PlainKeysReplace) {
  const WeaponDef r = apply_weapon_file(
      file("(damage: 9, fire_interval: 0.5, magazine: 12, spare_magazines: 1, max_reserve: 99, reload_time: 3,"
           " range: 50, inaccuracy: 7, cone: 20, melee_damage: 4, burst: (2, 4), automatic: true, handgun: false,"
           " rank: 3, muzzle: (0.1, 0.2, 0.3), like: \"smg\", pairs: false, pair_fire_interval: 1,"
           " pair_reload_time: 1)"),
      builtin_weapons()[weapon::pistol]);
  // Starting from a copy of the same built-in means the whole-record comparison also catches
  // fields that change without being named in the file.
  WeaponDef expected = builtin_weapons()[weapon::pistol];
  expected.damage = 9;
  expected.fire_interval = 0.5f;
  expected.magazine = 12;
  expected.spare_magazines = 1;
  expected.max_reserve = 99;
  expected.reload_time = 3;
  expected.range = 50;
  expected.inaccuracy = 7;
  expected.cone = 20;
  expected.melee_damage = 4;
  expected.burst = {2, 4};
  expected.automatic = true;
  expected.handgun = false;
  expected.rank = 3;
  expected.muzzle = {0.1f, 0.2f, 0.3f};
  // like, pairs and the pair timings are the loader's: the record keeps its own.
  EXPECT_EQ(r, expected);
}

TEST(ApplyWeaponFile, HoldAndAim) {
  using enum WeaponHold;
  using enum WeaponAim;
  struct Case {
    std::string_view text;
    game::WeaponIndex base;
    WeaponHold hold;
    bool two_handed;
    WeaponAim aim;
  };
  // A given hold decides two_handed, and without an aim key it also derives the aim: Rifle over
  // the pistol gives Long, Hand over the shotgun gives TwoHand. An explicit aim wins over the
  // derived one, except that a twin weapon stays Twin whatever the file says. The last two rows
  // show that naming the hold matters even when it is unchanged: the truncheon goes from None to
  // TwoHand.
  const Case cases[] = {
      {"(hold: Rifle)", weapon::pistol, Rifle, true, Long},
      {"(hold: Rifle)", weapon::twin_pistols, Rifle, true, Twin},
      {"(hold: Shotgun, aim: Handgun)", weapon::pistol, Shotgun, true, TwoHand},
      {"(hold: Hand)", weapon::shotgun, Hand, false, TwoHand},
      {"(hold: Hand, aim: Long)", weapon::ak47, Hand, false, Long},
      {"(aim: Handgun)", weapon::shotgun, Shotgun, true, TwoHand},
      {"(aim: Long)", weapon::pistol, Hand, false, Long},
      {"(aim: Long)", weapon::twin_smg, Hand, false, Twin},
      {"(hold: Hand)", weapon::truncheon, Hand, false, TwoHand},
      {"()", weapon::truncheon, Hand, false, None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " over " << builtin_weapons()[c.base].name);
    const WeaponDef r = apply_weapon_file(file(c.text), builtin_weapons()[c.base]);
    EXPECT_EQ(r.hold, c.hold);
    EXPECT_EQ(r.two_handed, c.two_handed);
    EXPECT_EQ(r.aim, c.aim);
  }
}

TEST(ApplyWeaponFile, SoundNames) {
  const WeaponDef& pistol = builtin_weapons()[weapon::pistol];
  WeaponDef r = apply_weapon_file(file("(sounds: (fire: \" gunshot1 \"))"), pistol);
  // Names are trimmed and put in upper case. The sounds record merges key by key, so the empty
  // sound stays the pistol's own.
  EXPECT_EQ(r.sounds.fire, "GUNSHOT1");
  EXPECT_EQ(r.sounds.empty, "GLOCKEMPTY");
  r = apply_weapon_file(file("(sounds: (empty: \"click\"))"), pistol);
  EXPECT_EQ(r.sounds, (game::SoundsDef{"GUNSHOT1", "CLICK", "GLOCKRELOAD"}));
  // Trimming covers Unicode spaces such as U+3000 and U+2003, while upper-casing leaves the
  // accented letter alone and changes just the ASCII ones around it.
  r = apply_weapon_file(file("(sounds: (fire: \"\\u{3000}Boom\\u{2003}\", reload: \"r\u00e9load\"))"), pistol);
  EXPECT_EQ(r.sounds.fire, "BOOM");
  EXPECT_EQ(r.sounds.reload, "R\u00e9LOAD");
  // Comparing the data pointers, not the text, shows that spellings which normalise to the same
  // name share one stored string.
  EXPECT_EQ(intern_sound_name(" shot ").data(), intern_sound_name("SHOT").data());
}

TEST(ApplyWeaponFile, MeleeOnlyOverAMeleeRecord) {
  const WeaponDef& bat = builtin_weapons()[weapon::bat];
  const WeaponDef r = apply_weapon_file(file("(melee: (reach: 2.0, arc: 90, interval: 0.8))"), bat);
  ASSERT_TRUE(r.melee);
  EXPECT_EQ(r.melee->reach, 2.0f);
  // Not in the file, so this is the bat's own value and is not derived from the new reach.
  EXPECT_EQ(r.melee->reach_crouched, 1.0f);
  // Files give angles in degrees and records hold radians, so 90 becomes about 1.5708. The
  // comparison is exact, so the conversion has to use this same float factor.
  EXPECT_EQ(r.melee->arc, 90.0f * 0.017453292f);
  EXPECT_EQ(r.melee->interval, 0.8f);
  // A gun without a melee record is left as it is.
  const WeaponDef& pistol = builtin_weapons()[weapon::pistol];
  EXPECT_EQ(apply_weapon_file(file("(melee: (reach: 2.0))"), pistol), pistol);
}

TEST(ApplyWeaponFile, ThrowValues) {
  const WeaponDef r = apply_weapon_file(
      file("(throw: (speed: 20, lift: 30, impact: true, bounce: 0.5, damage: 2.5, count: 3, max: 8,"
           " sound: \" whoosh\", bounce_sound: \"clonk \"))"),
      thrown_base());
  const game::ThrowDef& t = *r.throw_def;
  EXPECT_EQ(t.speed, 20.0f);
  EXPECT_EQ(t.lift, 30.0f * 0.017453292f);
  EXPECT_EQ(t.fuse, 2.0f);  // left out: kept
  EXPECT_TRUE(t.impact);
  EXPECT_EQ(t.bounce, 0.5f);
  EXPECT_EQ(t.damage, 2.5f);
  EXPECT_EQ(t.count, 3u);
  EXPECT_EQ(t.max, 8u);
  EXPECT_EQ(t.sound, "WHOOSH");
  EXPECT_EQ(t.bounce_sound, "CLONK");
  // The throw section has no say over the detonation, which has its own top-level key in the file.
  EXPECT_EQ(t.detonate, thrown_base().throw_def->detonate);
}

TEST(ApplyWeaponFile, ThrowCountIsClamped) {
  // The count is clamped to between 1 and the merged max: 9 with max 5 gives 5, 3 with max 1 gives
  // 1, and 4 alone is checked against the base's max of 5 and stays 4.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"(throw: (count: 0))", 1}, {"(throw: (count: 9, max: 5))", 5}, {"(throw: (count: 3, max: 1))", 1},
      {"(throw: (count: 4))", 4}, {"(throw: (max: 1))", 1}};
  for (const auto& [text, count] : cases)
    EXPECT_EQ(apply_weapon_file(file(text), thrown_base()).throw_def->count, count) << text;
  // A max of 0 cannot pass the file checks; the clamp still gives 1.
  WeaponRon max_zero;
  // Built by hand because the reader would reject this text. The upper bound then lies below the
  // lower one, and the lower one must win.
  max_zero.throw_def = ThrowDef{};
  max_zero.throw_def->count = 3;
  max_zero.throw_def->max = 0;
  EXPECT_EQ(apply_weapon_file(max_zero, thrown_base()).throw_def->count, 1u);
}

TEST(ApplyWeaponFile, FuseThreeStates) {
  // None removes the fuse, leaving the key out keeps the base's 2.0, and a number replaces it.
  EXPECT_EQ(apply_weapon_file(file("(throw: (fuse: None))"), thrown_base()).throw_def->fuse, std::nullopt);
  EXPECT_EQ(apply_weapon_file(file("(throw: ())"), thrown_base()).throw_def->fuse, 2.0f);
  EXPECT_EQ(apply_weapon_file(file("(throw: (fuse: 4.5))"), thrown_base()).throw_def->fuse, 4.5f);
}

TEST(ApplyWeaponFile, Detonation) {
  const WeaponDef base = thrown_base();
  // Left out: kept. None: removed.
  EXPECT_EQ(apply_weapon_file(file("()"), base).throw_def->detonate, base.throw_def->detonate);
  EXPECT_EQ(apply_weapon_file(file("(detonate: None)"), base).throw_def->detonate, std::nullopt);
  // Removing the only part, with an empty effect list: no detonation at all.
  EXPECT_EQ(apply_weapon_file(file("(detonate: (blast: None, effects: []))"), base).throw_def->detonate, std::nullopt);

  const WeaponDef r = apply_weapon_file(
      file("(detonate: (fire: (radius: 2, time: 5), smoke: (radius: 4, time: inf),"
           " effects: [\" teargas\", \"GROUP:gunflashp\", \"source:staexplode\"], sound: \" bang \"))"),
      base);
  ASSERT_TRUE(r.throw_def->detonate);
  const game::DetonateDef& d = *r.throw_def->detonate;
  // The file names no blast, so the base's blast survives beside the added fire and smoke.
  EXPECT_EQ(d.blast, base.throw_def->detonate->blast);
  EXPECT_EQ(d.fire, (game::SpreadDef{2.0f, 5.0f}));
  EXPECT_EQ(d.smoke->radius, 4.0f);
  // A bare effect name is taken as a group, and matching ignores case and outer spaces but yields
  // the catalogue's own spelling. The results are views, and the record they were read from is
  // already gone here, so they must not point into it.
  EXPECT_EQ(d.effects, (std::vector<std::string_view>{"group:TEARGAS", "group:GUNflashP", "source:STAexplode"}));
  EXPECT_EQ(d.sound, "BANG");

  // Over a base without detonation, starting from an empty one.
  WeaponDef quiet = base;
  quiet.throw_def->detonate.reset();
  const WeaponDef s = apply_weapon_file(file("(detonate: (blast: (radius: 5, peak: 50, time: 2)))"), quiet);
  EXPECT_EQ(s.throw_def->detonate->blast, (game::BlastDef{5.0f, 50, 2.0f}));
  EXPECT_FALSE(s.throw_def->detonate->fire);
  EXPECT_TRUE(s.throw_def->detonate->effects.empty());
  // A detonation that ends up with no parts is dropped rather than stored empty.
  EXPECT_EQ(apply_weapon_file(file("(detonate: ())"), quiet).throw_def->detonate, std::nullopt);
  // Effects not given keep the base's list.
  WeaponDef with_effects = base;
  with_effects.throw_def->detonate->effects = {"group:LASER"};
  EXPECT_EQ(apply_weapon_file(file("(detonate: (sound: \"x\"))"), with_effects).throw_def->detonate->effects,
            (std::vector<std::string_view>{"group:LASER"}));
}

TEST(ApplyWeaponFile, ThrowAndDetonateChangeNothingOnARecordThatIsNotThrown) {
  const WeaponDef& ak = builtin_weapons()[weapon::ak47];
  // Both sections are valid to read, yet neither may create a throw record on a gun, so the result
  // equals the base in full.
  EXPECT_EQ(apply_weapon_file(file("(throw: (speed: 3), detonate: (blast: (radius: 1, peak: 1, time: 1)))"), ak), ak);
}

TEST(ApplyWeaponFile, TheBaseIsNotChanged) {
  const WeaponDef base = thrown_base();
  // The argument is deliberately a non-const copy, so a change made through it would show against
  // the untouched base.
  WeaponDef copy = base;
  (void)apply_weapon_file(file("(damage: 3, throw: (speed: 1), detonate: None)"), copy);
  EXPECT_EQ(copy, base);
}

}  // namespace
}  // namespace brenvik::mods
