/*
 * Checks the reader that turns weapon file text into a WeaponRon or an error. The first group of
 * tests covers the syntax: optional record names, the forms a value may take, the difference
 * between a key left out and one set to None, and reader errors, which begin with line and column.
 * The second group covers the value checks, which run after the whole text has been read and give
 * a bare message without a position. When several values are bad, a fixed order of checks picks
 * the one reported, not their order in the text, and the last tests pin that order down.
 */
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/mods/weapons/weapon_ron.hpp"

namespace brenvik::mods {
namespace {

using ::testing::HasSubstr;

// On an unexpected error the text and message are logged and an empty record is returned, so the
// caller can go on. Callers that look inside an optional part need it to be present, which is why
// some tests assert first.
WeaponRon read_ok(std::string_view text) {
  auto result = read_weapon_ron(text);
  EXPECT_TRUE(result) << text << "\n" << (result ? "" : result.error().full());
  return result ? *result : WeaponRon{};
}

// If the text reads after all, the failure is recorded and an empty string returned, so a
// substring check in the caller fails as well.
std::string read_error(std::string_view text) {
  auto result = read_weapon_ron(text);
  EXPECT_FALSE(result) << text;
  return result ? std::string() : result.error().full();
}

TEST(WeaponRonRead, EmptyRecordWithOrWithoutItsName) {
  EXPECT_EQ(read_ok("()"), WeaponRon{});
  EXPECT_EQ(read_ok("WeaponRon()"), WeaponRon{});
  // White space and both comment styles may stand before, inside and after the record.
  EXPECT_EQ(read_ok("  // comment\nWeaponRon ( ) /* after */ \n"), WeaponRon{});
  // A three-state key that is left out is neither None nor a value, and given() tells that apart.
  EXPECT_FALSE(read_ok("()").detonate.given());
}

TEST(WeaponRonRead, EveryKey) {
  // The text mixes the accepted spellings on purpose: nested records with and without their type
  // name, values bare or wrapped in Some, whole numbers for float fields, and trailing commas.
  const WeaponRon w = read_ok(R"(WeaponRon(
    like: "ak47", damage: 7, fire_interval: 0.2, magazine: 30, spare_magazines: 4,
    max_reserve: 4294967295, reload_time: 1.5, range: 40, inaccuracy: 3, cone: 90,
    melee_damage: 2, burst: (2, 5), automatic: true, hold: Rifle, aim: Long, handgun: false,
    rank: 3, muzzle: (0.0, 0.05, 0.6), sounds: SoundsDef(fire: "bang", empty: Some("click")),
    pairs: false, pair_fire_interval: 0.3, pair_reload_time: 2.0,
    melee: (reach: 1.5, arc: 45), throw: ThrowDef(speed: 12, fuse: None, count: 2),
    detonate: Some(DetonateDef(blast: BlastDef(radius: 4.0, peak: 120, time: 0.5),
                                fire: (radius: 3, time: inf), smoke: None,
                                effects: ["TEARGAS"], sound: "boom")),
  ))");
  EXPECT_EQ(w.like, "ak47");
  EXPECT_EQ(w.damage, 7);
  EXPECT_EQ(w.fire_interval, 0.2f);
  EXPECT_EQ(w.magazine, 30);
  EXPECT_EQ(w.spare_magazines, 4);
  // This is the largest 32-bit unsigned value, so the key must not pass through a signed or
  // narrower type.
  EXPECT_EQ(w.max_reserve, 4294967295u);
  EXPECT_EQ(w.reload_time, 1.5f);
  EXPECT_EQ(w.range, 40.0f);
  EXPECT_EQ(w.inaccuracy, 3);
  EXPECT_EQ(w.cone, 90);
  EXPECT_EQ(w.melee_damage, 2);
  EXPECT_EQ(w.burst, (std::pair<std::uint8_t, std::uint8_t>{2, 5}));
  EXPECT_EQ(w.automatic, true);
  EXPECT_EQ(w.hold, HoldDef::Rifle);
  EXPECT_EQ(w.aim, AimDef::Long);
  EXPECT_EQ(w.handgun, false);
  EXPECT_EQ(w.rank, 3);
  EXPECT_EQ(w.muzzle, (std::array<float, 3>{0.0f, 0.05f, 0.6f}));
  // Some("click") reads the same as the bare string, and the reload sound, which the text leaves
  // out, stays unset.
  EXPECT_EQ(w.sounds, (SoundsDef{"bang", "click", std::nullopt}));
  EXPECT_EQ(w.pairs, false);
  EXPECT_EQ(w.pair_fire_interval, 0.3f);
  EXPECT_EQ(w.pair_reload_time, 2.0f);
  // Angles stay in degrees at this stage, so 45 is stored as written.
  EXPECT_EQ(w.melee, (MeleeDef{1.5f, std::nullopt, 45.0f, std::nullopt}));
  ASSERT_TRUE(w.throw_def);
  EXPECT_EQ(w.throw_def->speed, 12.0f);
  // For the fuse, None is kept as a state of its own, while lift below is just absent.
  EXPECT_TRUE(w.throw_def->fuse.is_none());
  EXPECT_EQ(w.throw_def->count, 2u);
  EXPECT_FALSE(w.throw_def->lift);
  ASSERT_TRUE(w.detonate.has_value());
  EXPECT_EQ(*w.detonate->blast, (BlastDef{4.0f, 120, 0.5f}));
  EXPECT_EQ(w.detonate->fire->radius, 3.0f);
  // An infinite time is a legal value for a spread, so it must come through both the reader and
  // the checks.
  EXPECT_TRUE(std::isinf(w.detonate->fire->time));
  EXPECT_TRUE(w.detonate->smoke.is_none());
  EXPECT_EQ(w.detonate->effects, (std::vector<std::string>{"TEARGAS"}));
  EXPECT_EQ(w.detonate->sound, "boom");
}

TEST(WeaponRonRead, NoneIsLeavingOutExceptForThreeStateKeys) {
  // For ordinary optional keys None means the same as not writing the key, so the result equals an
  // empty record.
  EXPECT_EQ(read_ok("(range: None, like: None, sounds: None, melee: None, throw: None)"), WeaponRon{});
  EXPECT_EQ(read_ok("(range: Some(40.0))").range, 40.0f);
  EXPECT_TRUE(read_ok("(detonate: None)").detonate.is_none());
  // Detonate is a three-state key: None asks for removal, so it must not compare equal to a file
  // that says nothing about it.
  EXPECT_NE(read_ok("(detonate: None)"), read_ok("()"));
  // Inside the nested records.
  EXPECT_EQ(read_ok("(throw: (speed: None))"), read_ok("(throw: ())"));
  EXPECT_NE(read_ok("(throw: (fuse: None))"), read_ok("(throw: ())"));
  EXPECT_EQ(read_ok("(detonate: (effects: None))"), read_ok("(detonate: ())"));
  // An empty list is a given value and differs from an absent one, whereas None for effects counts
  // as leaving it out.
  EXPECT_NE(read_ok("(detonate: (effects: []))"), read_ok("(detonate: ())"));
  EXPECT_NE(read_ok("(detonate: (blast: None))"), read_ok("(detonate: ())"));
  EXPECT_EQ(read_ok("(throw: (impact: false))").throw_def->impact, false);
  // False and absent have to stay apart, or a file could not switch off an impact that is set in
  // the base.
  EXPECT_FALSE(read_ok("(throw: ())").throw_def->impact.has_value());
}

TEST(WeaponRonRead, ANestedRecordWithoutKeysIsPresent) {
  // Empty parentheses still make the nested record present, with its fields unset. In Some(()) the
  // outer pair belongs to Some and the inner pair is the record.
  for (std::string_view text : {"(melee: ())", "(melee: MeleeDef())", "(melee: Some(()))"}) {
    const WeaponRon w = read_ok(text);
    ASSERT_TRUE(w.melee) << text;
    EXPECT_EQ(*w.melee, MeleeDef{});
  }
  EXPECT_EQ(read_ok("(sounds: ())").sounds, SoundsDef{});
  EXPECT_EQ(read_ok("(detonate: ())").detonate, ron::ThreeState<DetonateDef>::of({}));
}

TEST(WeaponRonRead, BlastInItsThreeForms) {
  // The Some wrapper and the type name are both optional, and the three spellings must give equal
  // records.
  const WeaponRon a = read_ok("(detonate: (blast: Some(BlastDef(radius: 4.0, peak: 120, time: 0.5))))");
  const WeaponRon b = read_ok("(detonate: (blast: (radius: 4.0, peak: 120, time: 0.5)))");
  const WeaponRon c = read_ok("(detonate: (blast: BlastDef(radius: 4.0, peak: 120, time: 0.5)))");
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_TRUE(a.detonate->blast.has_value());
}

TEST(WeaponRonRead, ReaderErrorsCarryLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view part;
  };
  // Each row pairs a text with a part of its expected error. Columns count from 1: in the damage
  // row nine characters come before the minus sign, giving 1:10, and a lone parenthesis fails just
  // past its end, at 1:2. The rows naming unknown fields also fix the order in which the known
  // fields are listed.
  const Case cases[] = {
      {"(Range: 40.0)", "unknown field `Range` of `WeaponRon`, expected one of `like`, `damage`, `fire_interval`, "
                        "`magazine`, `spare_magazines`, `max_reserve`, `reload_time`, `range`, `inaccuracy`, `cone`, "
                        "`melee_damage`, `burst`, `automatic`, `hold`, `aim`, `handgun`, `rank`, `muzzle`, `sounds`, "
                        "`pairs`, `pair_fire_interval`, `pair_reload_time`, `melee`, `throw`, `detonate`"},
      {"(range: 1.0, range: 2.0)", "duplicate field `range` of `WeaponRon`"},
      {"(hold: Pistol)", "unknown variant `Pistol` of `HoldDef`"},
      {"(aim: TwoHand)", "unknown variant `TwoHand` of `AimDef`"},
      {"(magazine: 256)", "out of range"},
      {"(damage: -1)", "1:10"},
      {"Weapon()", "expected record `WeaponRon`"},
      {"() ()", "expected the end of the text"},
      {"(range: \"far\")", "1:9"},
      {"(burst: (1, 2, 3))", "tuple of 2"},
      {"(muzzle: (1, 2))", "tuple of 3"},
      {"(detonate: (fire: Blast(radius: 3.0, time: 2.0)))", "expected record `SpreadDef`"},
      {"(detonate: (fire: (Radius: 3.0, time: 2.0)))", "unknown field `Radius` of `SpreadDef`, expected one of "
                                                       "`radius`, `time`"},
      {"(detonate: (fire: SpreadDef(radius: 3.0, time: 2.0, radius: 4.0)))", "duplicate field `radius` of `SpreadDef`"},
      {"(detonate: (blast: (radius: 3.0, time: 2.0)))", "missing field `peak` of `BlastDef`"},
      {"(detonate: (blast: (radius: 3.0)))", "missing field `peak` of `BlastDef`"},
      {"(detonate: (blast: ()))", "missing field `radius` of `BlastDef`"},
      {"(detonate: (smoke: ()))", "missing field `radius` of `SpreadDef`"},
      {"(detonate: (blast: (radius: 1, peak: 256, time: 1)))", "out of range"},
      {"(detonate: (blast: (radius: 1, peak: -1, time: 1)))", "1:"},
      {"(throw: (count: 4294967296))", "out of range"},
      {"(throw: (count: -1))", "1:"},
      {"(melee: (Reach: 1))", "unknown field `Reach` of `MeleeDef`, expected one of `reach`, `reach_crouched`, "
                              "`arc`, `interval`"},
      {"(sounds: (fire: 3))", "1:"},
      {"(throw: (speed: 1, speed: 2))", "duplicate field `speed` of `ThrowDef`"},
      {"(", "1:2"},
  };
  for (const Case& c : cases) {
    const std::string error = read_error(c.text);
    EXPECT_THAT(error, HasSubstr(c.part)) << c.text;
    // Reader errors start with line and column, unlike the value checks, so this also shows that
    // the rows fail while reading and not in a later check.
    EXPECT_THAT(error, ::testing::MatchesRegex("^[0-9]+:[0-9]+: .*")) << c.text;
  }
}

TEST(WeaponRonRead, OnlyTheFirstMissingRequiredKeyIsNamed) {
  // Both peak and time are missing here, and the one declared first is reported.
  const std::string error = read_error("(detonate: (blast: (radius: 3.0)))");
  EXPECT_THAT(error, HasSubstr("missing field `peak` of `BlastDef`"));
  EXPECT_THAT(error, ::testing::Not(HasSubstr("`time`")));
  EXPECT_THAT(read_error("(detonate: (fire: (time: 3.0)))"), HasSubstr("missing field `radius` of `SpreadDef`"));
}

// These are accepted values at the edges of their ranges. The rejected neighbours, such as 256 for
// peak and 4294967296 for count, are in the error table above.
TEST(WeaponRonRead, InRangeLimitsRead) {
  EXPECT_EQ(read_ok("(detonate: (blast: (radius: 1, peak: 255, time: 1)))").detonate->blast->peak, 255);
  EXPECT_EQ(read_ok("(throw: (count: 4294967295))").throw_def->count, 4294967295u);
  EXPECT_EQ(read_ok("(magazine: 1)").magazine, 1);
  EXPECT_EQ(read_ok("(damage: 255)").damage, 255);
}

TEST(WeaponRonRead, AnyReadableMuzzleOrDamagePasses) {
  // These keys have no value check, so zero, NaN and infinity go through. NaN is not equal to
  // itself, hence isnan in place of a comparison.
  const WeaponRon w = read_ok("(muzzle: (NaN, -inf, 1e30), damage: 0, rank: 0, max_reserve: 0)");
  EXPECT_TRUE(std::isnan((*w.muzzle)[0]));
  EXPECT_EQ(w.damage, 0);
}

// The value checks, each failing and passing at its bounds.
TEST(WeaponRonChecks, TableOfValues) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> message;  // none: passes
  };
  // The "above 0" checks also refuse infinity and NaN, whereas blast and spread times may be
  // infinite. Some values probe float rounding: 1e-45 still reads as the smallest float above zero
  // and passes, while 1.0000001 and 60.00001 round to floats just over their limits and fail. A
  // count of 0 passes here because it is clamped later, when the file is applied.
  const Case cases[] = {
      // 1 to 5: above 0.
      {"(fire_interval: 0)", "fire_interval must be above 0"},
      {"(fire_interval: -0.0)", "fire_interval must be above 0"},
      {"(fire_interval: -1)", "fire_interval must be above 0"},
      {"(fire_interval: inf)", "fire_interval must be above 0"},
      {"(fire_interval: NaN)", "fire_interval must be above 0"},
      {"(fire_interval: 1e-45)", std::nullopt},
      {"(reload_time: 0)", "reload_time must be above 0"},
      {"(range: -inf)", "range must be above 0"},
      {"(pair_fire_interval: 0)", "pair_fire_interval must be above 0"},
      {"(pair_reload_time: NaN)", "pair_reload_time must be above 0"},
      // 6 to 8.
      {"(magazine: 0)", "magazine must be at least 1"},
      {"(magazine: 1)", std::nullopt},
      {"(burst: (0, 5))", "burst: (fewest, most), at least 1"},
      {"(burst: (3, 2))", "burst: (fewest, most), at least 1"},
      {"(burst: (2, 2))", std::nullopt},
      {"(burst: (1, 255))", std::nullopt},
      {"(cone: 90)", std::nullopt},
      {"(cone: 91)", "cone: at most 90 degrees"},
      // 9 to 13: throw.
      {"(throw: (speed: 0))", "throw speed must be above 0"},
      {"(throw: (fuse: 0))", "throw fuse must be above 0"},
      {"(throw: (fuse: inf))", "throw fuse must be above 0"},
      {"(throw: (fuse: None))", std::nullopt},
      {"(throw: (bounce: 0, lift: -45))", std::nullopt},
      {"(throw: (bounce: 1, lift: 80))", std::nullopt},
      {"(throw: (bounce: 1.0000001))", "throw: bounce from 0 to 1, lift from -45 to 80 degrees"},
      {"(throw: (bounce: -0.1))", "throw: bounce from 0 to 1, lift from -45 to 80 degrees"},
      {"(throw: (bounce: NaN))", "throw: bounce from 0 to 1, lift from -45 to 80 degrees"},
      {"(throw: (lift: 80.5))", "throw: bounce from 0 to 1, lift from -45 to 80 degrees"},
      {"(throw: (lift: -45.5))", "throw: bounce from 0 to 1, lift from -45 to 80 degrees"},
      {"(throw: (lift: NaN))", "throw: bounce from 0 to 1, lift from -45 to 80 degrees"},
      {"(throw: (max: 0))", "throw max: at least 1"},
      {"(throw: (max: 1, count: 0, damage: -5))", std::nullopt},
      // 14 to 17: detonate.
      {"(detonate: (blast: (radius: 60, peak: 1, time: 1)))", std::nullopt},
      {"(detonate: (blast: (radius: 60.00001, peak: 1, time: 1)))",
       "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(detonate: (blast: (radius: 0, peak: 1, time: 1)))", "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(detonate: (blast: (radius: NaN, peak: 1, time: 1)))",
       "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(detonate: (blast: (radius: 3, peak: 1, time: inf)))", std::nullopt},
      {"(detonate: (blast: (radius: 3, peak: 1, time: 0)))", "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(detonate: (blast: (radius: 3, peak: 1, time: NaN)))",
       "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(detonate: (fire: (radius: inf, time: 1)))", "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(detonate: (fire: (radius: 1, time: -1)))", "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(detonate: (smoke: (radius: 61, time: 1)))", "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(detonate: (smoke: (radius: 60, time: inf)))", std::nullopt},
      {"(detonate: (effects: [\"TEARGAS\", \" group:gunflashp \"]))", std::nullopt},
      {"(detonate: (effects: [\"TEARGAS\", \"nothing\", \"other\"]))", "no GAMEfx group \"nothing\""},
      {"(detonate: (effects: []))", std::nullopt},
      {"(detonate: None)", std::nullopt},
      // 18 to 21: melee.
      {"(melee: (reach: 0, arc: 0))", "melee reach must be above 0"},
      {"(melee: (reach_crouched: -1))", "melee reach_crouched must be above 0"},
      {"(melee: (interval: inf))", "melee interval must be above 0"},
      {"(melee: (arc: 180))", std::nullopt},
      {"(melee: (arc: 0))", "melee arc: above 0, at most 180 degrees"},
      {"(melee: (arc: 180.1))", "melee arc: above 0, at most 180 degrees"},
      {"(melee: (arc: NaN))", "melee arc: above 0, at most 180 degrees"},
      {"(melee: (arc: inf))", "melee arc: above 0, at most 180 degrees"},
  };
  for (const Case& c : cases) {
    auto result = read_weapon_ron(c.text);
    if (!c.message) {
      // The message after the macro is evaluated only when the expectation fails, so error() is
      // not touched on a successful result.
      EXPECT_TRUE(result) << c.text << ": " << result.error().full();
      continue;
    }
    // An assertion is needed because the next step reads the error, which does not exist when the
    // text was accepted.
    ASSERT_FALSE(result) << c.text;
    // A check failure has its own message and no position.
    EXPECT_EQ(result.error().full(), *c.message) << c.text;
  }
}

// Several failing values: the earliest step in the order decides.
TEST(WeaponRonChecks, OrderOfTheChecks) {
  // The rows mostly write the bad values against the order of checking. With magazine before
  // fire_interval in the text, fire_interval is still the one reported, so the position in the
  // file has no influence. Sections follow the same rule: weapon keys come first, then throw,
  // detonate and melee.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(magazine: 0, fire_interval: 0)", "fire_interval must be above 0"},
      {"(range: 0, reload_time: 0)", "reload_time must be above 0"},
      {"(pair_reload_time: 0, range: 0)", "range must be above 0"},
      {"(cone: 100, burst: (0, 1), magazine: 0)", "magazine must be at least 1"},
      {"(throw: (speed: 0), cone: 91)", "cone: at most 90 degrees"},
      {"(throw: (max: 0, lift: 90, bounce: 2, fuse: 0, speed: 0))", "throw speed must be above 0"},
      {"(throw: (max: 0, lift: 90, fuse: 0))", "throw fuse must be above 0"},
      {"(throw: (max: 0, lift: 90))", "throw: bounce from 0 to 1, lift from -45 to 80 degrees"},
      {"(melee: (reach: 0), detonate: (effects: [\"x\"]), throw: (max: 0))", "throw max: at least 1"},
      {"(melee: (reach: 0), detonate: (effects: [\"x\"], smoke: (radius: 0, time: 1)))",
       "detonate: radii above 0 and at most 60 m, times above 0"},
      {"(melee: (reach: 0), detonate: (effects: [\"x\"]))", "no GAMEfx group \"x\""},
      {"(melee: (arc: 0, interval: 0, reach_crouched: 0, reach: 0))", "melee reach must be above 0"},
      {"(melee: (arc: 0, interval: 0, reach_crouched: 0))", "melee reach_crouched must be above 0"},
      {"(melee: (arc: 0, interval: 0))", "melee interval must be above 0"},
  };
  for (const auto& [text, message] : cases) {
    auto result = read_weapon_ron(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().full(), message) << text;
  }
}

// Every check against all the checks after it: the file holds a failing value for each step from
// the first one tried on, written in reverse order, and the first of those steps decides.
TEST(WeaponRonChecks, EachCheckComesBeforeEveryLaterOne) {
  // One check of the sequence: the section its key belongs to, a value that fails it, and the
  // exact message expected. The message is an owned string because some are formatted at run time.
  struct Step {
    std::string_view record;  // empty: a key of the weapon record itself
    std::string_view value;
    std::string message;
  };
  const auto above_zero = [](std::string_view label) { return fmt::format("{} must be above 0", label); };
  const std::string throw_range = "throw: bounce from 0 to 1, lift from -45 to 80 degrees";
  const std::string radii = "detonate: radii above 0 and at most 60 m, times above 0";
  // The position in this array is the expected order of checking, so a new check has to be
  // inserted at its true place. Neighbours that share a message, such as bounce and lift or the
  // three radius rows, cannot be told apart by the test, so their order among themselves is not
  // proven.
  const Step steps[] = {
      {"", "fire_interval: 0", above_zero("fire_interval")},
      {"", "reload_time: 0", above_zero("reload_time")},
      {"", "range: 0", above_zero("range")},
      {"", "pair_fire_interval: 0", above_zero("pair_fire_interval")},
      {"", "pair_reload_time: 0", above_zero("pair_reload_time")},
      {"", "magazine: 0", "magazine must be at least 1"},
      {"", "burst: (0, 1)", "burst: (fewest, most), at least 1"},
      {"", "cone: 91", "cone: at most 90 degrees"},
      {"throw", "speed: 0", above_zero("throw speed")},
      {"throw", "fuse: 0", above_zero("throw fuse")},
      {"throw", "bounce: 2", throw_range},
      {"throw", "lift: 90", throw_range},
      {"throw", "max: 0", "throw max: at least 1"},
      {"detonate", "blast: (radius: 0, peak: 1, time: 1)", radii},
      {"detonate", "fire: (radius: 61, time: 1)", radii},
      {"detonate", "smoke: (radius: 1, time: 0)", radii},
      {"detonate", "effects: [\"TEARGAS\", \"nothing\"]", "no GAMEfx group \"nothing\""},
      {"melee", "reach: 0", above_zero("melee reach")},
      {"melee", "reach_crouched: 0", above_zero("melee reach_crouched")},
      {"melee", "interval: 0", above_zero("melee interval")},
      {"melee", "arc: 0", "melee arc: above 0, at most 180 degrees"},
  };
  // Guards against a row being lost or added unnoticed. The number has to change together with the
  // array: 8 weapon keys, 5 for throw, 4 for detonate and 4 for melee.
  ASSERT_EQ(std::size(steps), 21u);
  for (std::size_t first = 0; first < std::size(steps); ++first) {
    // Values are grouped by section because a section may appear just once in a file; repeating it
    // would be a duplicate field error and no check would run.
    std::map<std::string_view, std::vector<std::string_view>> records;
    // Walks from the last step down to first, with the decrement inside the condition so the
    // unsigned index does not wrap. With first at 19 it takes 20 and then 19, so melee gets arc
    // before interval.
    for (std::size_t i = std::size(steps); i-- > first;) records[steps[i].record].push_back(steps[i].value);
    std::string text = "(";
    // Sections are written in reverse order of checking too, with the weapon's own keys last. For
    // first at 19 the text becomes "(melee: (arc: 0, interval: 0), )", and the trailing comma is
    // accepted.
    for (std::string_view record : {"melee", "detonate", "throw", ""}) {
      auto found = records.find(record);
      // Once first has moved past a section's last step, that section has no values and is left
      // out altogether.
      if (found == records.end()) continue;
      const std::string values = fmt::format("{}", fmt::join(found->second, ", "));
      text += record.empty() ? values + ", " : fmt::format("{}: ({}), ", record, values);
    }
    text += ")";
    auto result = read_weapon_ron(text);
    ASSERT_FALSE(result) << text;
    // All the later steps fail as well, so getting exactly this message proves that the step at
    // first is tried before those with a different message.
    EXPECT_EQ(result.error().full(), steps[first].message) << text;
  }
}

TEST(WeaponRonChecks, ReaderErrorsComeBeforeAnyCheck) {
  // The zero interval would fail the first value check, but 256 does not fit the magazine's type.
  // Reading stops there, so the checks are not reached even though the bad interval stands earlier
  // in the text.
  const std::string error = read_error("(fire_interval: 0, magazine: 256)");
  EXPECT_THAT(error, HasSubstr("out of range"));
  EXPECT_THAT(error, ::testing::Not(HasSubstr("fire_interval")));
}

}  // namespace
}  // namespace brenvik::mods
