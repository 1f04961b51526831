/*
 * Checks how the text of a vehicle file becomes a VehicleDef: which keys may be absent, which
 * spellings of a value are equal, and which texts are refused. Accepted texts are compared field
 * by field or as whole records, and refused ones by the message that error_of returns. Reading
 * checks form and number range only; values such as a weight of 0 or eleven paints pass through as
 * written.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/mods/vehicles/vehicle_def.hpp"

namespace brenvik::mods {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Folds both outcomes into one string. Comparing with "<accepted>" by EXPECT_NE therefore asks
// only that the text is refused, leaving the message open.
std::string error_of(std::string_view text) {
  auto parsed = read_vehicle_def(text);
  if (parsed) return "<accepted>";
  return parsed.error().full();
}

TEST(VehicleFile, EmptyRecordLeavesEverythingAbsent) {
  auto def = read_vehicle_def("()");
  ASSERT_TRUE(def.has_value()) << def.error().full();
  EXPECT_EQ(*def, VehicleDef{});
  EXPECT_FALSE(def->model || def->like || def->name || def->mass || def->drive || def->traffic ||
               def->engine_sound || def->paints_from || def->grip);
  EXPECT_FALSE(def->left_hand_drive);
  EXPECT_TRUE(def->paints.empty());
  // The record name may be left out, but a different one is refused, as the next line shows.
  EXPECT_EQ(read_vehicle_def("VehicleDef()").value(), *def);
  EXPECT_THAT(error_of("Vehicle()"), HasSubstr("`VehicleDef`"));
}

TEST(VehicleFile, EveryKeyGiven) {
  // Mixes the allowed spellings on purpose: whole numbers and exponents for float fields, a value
  // with and without Some, a record with its name and tuples without one.
  const char* text = R"(VehicleDef(
    model: "body/car.gltf",
    like: "cvan",
    name: "Van, new",
    mass: 1350.0,
    power: 120,
    max_rev: 6.5e3,
    top_speed: Some(52.5),
    drive: Rear,
    brakes: 0.8,
    cog: -0.25,
    suspension: 1,
    damper: 2,
    steering: 35,
    grip: 1.5,
    damage: 0.5,
    engine_sound: "TAXI",
    traffic: Traffic(weight: 3, districts: ["north", "docks"], max_active: 2),
    left_hand_drive: true,
    paints: [(1.0, 0.5, 0.25), (0, 1, 2)],
    paints_from: None,
))";
  auto def = read_vehicle_def(text);
  ASSERT_TRUE(def.has_value()) << def.error().full();
  EXPECT_EQ(def->model, std::optional<std::string>("body/car.gltf"));
  EXPECT_EQ(def->like, std::optional<std::string>("cvan"));  // not upper-cased here
  EXPECT_EQ(def->name, std::optional<std::string>("Van, new"));
  EXPECT_EQ(def->mass, 1350.0f);
  EXPECT_EQ(def->power, 120.0f);
  EXPECT_EQ(def->max_rev, 6500.0f);
  EXPECT_EQ(def->top_speed, 52.5f);
  EXPECT_EQ(def->drive, Drive::Rear);
  // The f suffix matters: 0.8 has no exact binary form, so the float nearest to it differs from
  // the double, and a comparison with plain 0.8 would fail.
  EXPECT_EQ(def->brakes, 0.8f);
  EXPECT_EQ(def->cog, -0.25f);
  EXPECT_EQ(def->suspension, 1.0f);
  EXPECT_EQ(def->damper, 2.0f);
  EXPECT_EQ(def->steering, 35.0f);
  EXPECT_EQ(def->grip, 1.5f);
  EXPECT_EQ(def->damage, 0.5f);
  EXPECT_EQ(def->engine_sound, std::optional<std::string>("TAXI"));
  EXPECT_EQ(def->traffic, (Traffic{3, {"north", "docks"}, 2u}));
  EXPECT_TRUE(def->left_hand_drive);
  // The 2 in the second paint is kept as 2.0; components are not clamped to 1.
  EXPECT_EQ(def->paints, (std::vector<Paint>{{1.0f, 0.5f, 0.25f}, {0.0f, 1.0f, 2.0f}}));
  // An explicit None gives the same state as leaving the key out.
  EXPECT_EQ(def->paints_from, std::nullopt);
}

TEST(VehicleFile, OptionalValuesBareOrExplicit) {
  const auto bare = read_vehicle_def("(mass: 1350.0, drive: Rear, like: \"taxi\")").value();
  const auto explicit_ = read_vehicle_def("(mass: Some(1350.0), drive: Some(Rear), like: Some(\"taxi\"))").value();
  EXPECT_EQ(bare, explicit_);
  EXPECT_EQ(bare.mass, 1350.0f);
  EXPECT_EQ(read_vehicle_def("(mass: None, traffic: None, drive: None)").value(), VehicleDef{});
  // Some may wrap a record and again a field inside it. The weight was not given and takes its
  // default of 1.
  EXPECT_EQ(read_vehicle_def("(traffic: Some((max_active: Some(4))))")->traffic, (Traffic{1, {}, 4u}));
}

TEST(VehicleFile, Drive) {
  EXPECT_EQ(read_vehicle_def("(drive: Front)")->drive, Drive::Front);
  EXPECT_EQ(read_vehicle_def("(drive: All)")->drive, Drive::All);
  // Variant names are case-sensitive. MatchesRegex has to match the whole message, unlike
  // HasSubstr.
  EXPECT_THAT(error_of("(drive: rear)"),
              MatchesRegex("1:9: unknown variant `rear` of `Drive`, expected one of `Front`, `Rear`, `All`"));
  // A variant is a bare word; the same name in quotes is a string and is refused.
  EXPECT_NE(error_of("(drive: \"Rear\")"), "<accepted>");
}

TEST(VehicleFile, TrafficRecord) {
  EXPECT_EQ(read_vehicle_def("(traffic: (districts: [\"a\"]))")->traffic, (Traffic{1, {"a"}, std::nullopt}));
  // An empty record is not the same as no record: traffic is present here, with a weight of 1 and
  // no districts or limit.
  EXPECT_EQ(read_vehicle_def("(traffic: ())")->traffic, (Traffic{1, {}, std::nullopt}));
  EXPECT_EQ(read_vehicle_def("(traffic: (weight: 0))")->traffic, (Traffic{0, {}, std::nullopt}));  // the builder treats 0
  EXPECT_THAT(error_of("(traffic: (weights: 2))"),
              HasSubstr("unknown field `weights` of `Traffic`, expected one of `weight`, `districts`, `max_active`"));
  EXPECT_THAT(error_of("(traffic: Cars(weight: 2))"), HasSubstr("`Traffic`"));
  EXPECT_THAT(error_of("(traffic: (weight: 1, weight: 2))"), HasSubstr("duplicate field `weight` of `Traffic`"));
}

TEST(VehicleFile, WholeNumbers) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The upper bound is the largest unsigned 32-bit value. A sign is refused even where the number
  // would fit, as in +1 and -0, and so is a fraction of zero, as in 1.0. Hexadecimal is accepted.
  const Case cases[] = {
      {"(traffic: (max_active: 4294967295))", true},
      {"(traffic: (max_active: 4294967296))", false},
      {"(traffic: (max_active: -1))", false},
      {"(traffic: (max_active: +1))", false},
      {"(traffic: (max_active: 1.0))", false},
      {"(traffic: (weight: 4294967295))", true},
      {"(traffic: (weight: -0))", false},
      {"(traffic: (weight: 2.5))", false},
      {"(traffic: (weight: 0x10))", true},
      {"(traffic: (weight: \"2\"))", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_vehicle_def(c.text).has_value(), c.accepted) << c.text;
  // Acceptance alone would not show a value that was cut or wrapped, so the largest one is also
  // read back.
  EXPECT_EQ(read_vehicle_def("(traffic: (max_active: 4294967295))")->traffic->max_active, 4294967295u);
}

TEST(VehicleFile, FloatForms) {
  // Float fields take forms that whole-number fields refuse, such as -0, and also an underscore
  // between digits: 1_000.5 is 1000.5.
  auto inf = read_vehicle_def("(grip: inf, damage: -inf, mass: NaN, power: 1e3, cog: 1_000.5, brakes: -0)");
  ASSERT_TRUE(inf.has_value()) << inf.error().full();
  EXPECT_EQ(*inf->grip, std::numeric_limits<float>::infinity());
  EXPECT_EQ(*inf->damage, -std::numeric_limits<float>::infinity());
  // NaN is unequal to itself, so EXPECT_EQ could not pass here.
  EXPECT_TRUE(std::isnan(*inf->mass));
  EXPECT_EQ(*inf->power, 1000.0f);
  EXPECT_EQ(*inf->cog, 1000.5f);
  EXPECT_NE(error_of("(mass: \"1200\")"), "<accepted>");
  EXPECT_NE(error_of("(mass: true)"), "<accepted>");
}

TEST(VehicleFile, Paints) {
  EXPECT_THAT(error_of("(paints: [(1.0, 0.5)])"), HasSubstr("3 elements"));
  EXPECT_THAT(error_of("(paints: [(1.0, 0.5, 0.25, 1.0)])"), HasSubstr("3 elements"));
  // Square brackets make a list, which is refused for a paint even with the right three numbers.
  EXPECT_NE(error_of("(paints: [[1.0, 0.5, 0.25]])"), "<accepted>");
  // Every tuple is followed by a comma, the last one too, so this also relies on a trailing comma
  // being accepted.
  std::string eleven = "(paints: [";
  for (int i = 0; i < 11; ++i) eleven += "(1, 1, 1),";
  eleven += "])";
  EXPECT_EQ(read_vehicle_def(eleven)->paints.size(), 11u);  // the builder refuses more than 10
}

TEST(VehicleFile, UnknownAndRepeatedKeys) {
  EXPECT_THAT(error_of("(\n  colour: (1, 1, 1),\n)"),
              MatchesRegex("2:3: unknown field `colour` of `VehicleDef`, expected one of `model`, `like`, `name`, "
                           "`mass`, `power`, `max_rev`, `top_speed`, `drive`, `brakes`, `cog`, `suspension`, "
                           "`damper`, `steering`, `grip`, `damage`, `engine_sound`, `traffic`, "
                           "`left_hand_drive`, `paints`, `paints_from`"));
  // Points at the second grip, which starts at the 13th character, not at the first.
  EXPECT_THAT(error_of("(grip: 1.0, grip: 2.0)"), MatchesRegex("1:13: duplicate field `grip` of `VehicleDef`"));
  EXPECT_THAT(error_of("(Grip: 1.0)"), HasSubstr("unknown field `Grip`"));
}

// Each kind of failure that reading a vehicle file can end with, with the whole text of its error.
TEST(VehicleFile, EveryFailureWithItsText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each position is that of the offending token, counted from 1. A tuple of the wrong length is
  // reported at its opening parenthesis, column 11 in both paint cases, whether it is too short or
  // too long. The two signs fail differently: +1 for having a sign at all, -1 for being out of
  // range.
  const Case cases[] = {
      {"Car()", "1:1: expected record `VehicleDef`, found `Car`"},
      {"(traffic: Cars(weight: 2))", "1:11: expected record `Traffic`, found `Cars`"},
      {"(traffic: (weights: 1))",
       "1:12: unknown field `weights` of `Traffic`, expected one of `weight`, `districts`, `max_active`"},
      {"(traffic: (weight: 1, weight: 2))", "1:23: duplicate field `weight` of `Traffic`"},
      {"(grip: 1, grip: 2)", "1:11: duplicate field `grip` of `VehicleDef`"},
      {"(mass: \"1200\")", "1:8: expected a number, found a string"},
      {"(name: 5)", "1:8: expected a string, found `5`"},
      {"(traffic: (weight: 2.5))", "1:20: expected an integer, found `2.5`"},
      {"(traffic: (weight: +1))", "1:20: expected an integer without a sign, found `+1`"},
      {"(traffic: (max_active: -1))", "1:24: integer `-1` out of range (0 to 4294967295)"},
      {"(traffic: (max_active: 4294967296))", "1:24: integer `4294967296` out of range (0 to 4294967295)"},
      {"(traffic: (districts: \"a\"))", "1:23: expected `[`, found a string"},
      {"(paints: [(1, 2)])", "1:11: expected a tuple of 3 elements, found 2"},
      {"(paints: [(1, 2, 3, 4)])", "1:11: expected a tuple of 3 elements, found more"},
      {"(left_hand_drive: 1)", "1:19: expected `true` or `false`, found `1`"},
      {"(drive: rear)", "1:9: unknown variant `rear` of `Drive`, expected one of `Front`, `Rear`, `All`"},
      {"() x", "1:4: expected the end of the text, found `x`"},
  };
  // Compares the complete text, so a change to any wording, position or list of names shows up
  // here.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(VehicleFile, OnlyBlankAndCommentsAfterTheRecord) {
  EXPECT_EQ(error_of("(mass: 1.0) // heavy\n"), "<accepted>");
  EXPECT_THAT(error_of("(mass: 1.0)\n,"), MatchesRegex("2:1: .+"));
  // Empty text is not an empty record; the shortest text accepted in these tests is "()".
  EXPECT_NE(error_of(""), "<accepted>");
}

}  // namespace
}  // namespace brenvik::mods
