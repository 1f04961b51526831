// GTA V handling data: the XML files, the conversions with their numeric examples and the
// lines a car gets.
#include <gtest/gtest.h>

#include "brenvik/gta5/pack/handling.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::gta5 {
namespace {

using testkit::TempDir;

// The fields are pasted in as raw XML and nothing is escaped, so names and values must not contain
// markup characters. The type defaults to the one that the reader accepts.
std::string item(std::string_view name, std::string_view fields, std::string_view type = "CHandlingData") {
  return fmt::format("<Item type=\"{}\"><handlingName>{}</handlingName>{}</Item>", type, name, fields);
}

std::string handling_file(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CHandlingDataMgr><HandlingData>" + items +
         "</HandlingData></CHandlingDataMgr>";
}

std::string value(std::string_view field, std::string_view v) { return fmt::format("<{} value=\"{}\" />", field, v); }

// The pairs of one item, read through a pack root's handling.meta.
std::vector<HandlingPair> pairs_of(const std::string& fields) {
  // The item is called CAR and looked up as "car", so every conversion test also relies on the
  // lookup ignoring case. A car without an item gives an empty list here, the same as an item
  // without usable fields.
  TempDir pack;
  pack.write("handling.meta", handling_file(item("CAR", fields)));
  const auto data = read_handling_meta(pack.path(), std::nullopt);
  EXPECT_TRUE(data.messages.empty());
  return gta_handling_lines(data, "car").value_or(std::vector<HandlingPair>{});
}

// An empty result means that the key was left out, which several tests expect for unusable input.
std::optional<std::string> pair(const std::vector<HandlingPair>& pairs, std::string_view key) {
  for (const auto& p : pairs)
    if (p.key == key) return p.value;
  return std::nullopt;
}

TEST(HandlingNumbers, RoundingAndTexts) {
  // Exact halves go to the even neighbour: 1500.5 down to 1500, 1501.5 up to 1502.
  EXPECT_EQ(round_whole(1500.5), 1500);
  EXPECT_EQ(round_whole(1501.5), 1502);
  EXPECT_EQ(round_decimals(1.4285714, 2), 1.43);
  EXPECT_EQ(round_decimals(0.125, 2), 0.12);  // an exact tie goes to the even digit
  EXPECT_EQ(handling_number_text(1500), "1500");
  EXPECT_EQ(handling_number_text(1.43), "1.43");
  EXPECT_EQ(handling_number_text(4.00), "4");
  // Large numbers are written out in full, without an exponent.
  EXPECT_EQ(handling_number_text(1e21), "1000000000000000000000");
  EXPECT_EQ(parse_decimal("1.5"), 1.5);
  // A sign, a missing digit before the point and an exponent are all accepted: -.5 × 10 = -5. The
  // whole text must be a number, so the leading space and the bare "1e" below are refused.
  EXPECT_EQ(parse_decimal("-.5e1"), -5.0);
  EXPECT_EQ(parse_decimal("inf"), std::nullopt);
  EXPECT_EQ(parse_decimal(" 1"), std::nullopt);
  EXPECT_EQ(parse_decimal("1e"), std::nullopt);
}

TEST(HandlingConversion, WorkedExamples) {
  const auto base = pairs_of(value("fMass", "1500.0") + value("fInitialDriveForce", "0.30"));
  EXPECT_EQ(pair(base, "mass"), "1500");
  // Both power examples in this test fit 3 × mass × force²: 3 × 1500 × 0.09 = 405 here, and 3 ×
  // 250 × 0.25 = 187.5 for the light car.
  EXPECT_EQ(pair(base, "power"), "405");
  // A drive force of zero gives no power line at all, not a power of 0.
  EXPECT_EQ(pair(pairs_of(value("fMass", "1500.0") + value("fInitialDriveForce", "0")), "power"), std::nullopt);

  const auto light = pairs_of(value("fMass", "250") + value("fInitialDriveForce", "0.5"));
  // The mass is raised to a minimum of 300, but only in its own line.
  EXPECT_EQ(pair(light, "mass"), "300");
  EXPECT_EQ(pair(light, "power"), "188");  // from the raw 250: 187.5 rounds to even

  struct Case {
    std::string field, text, key, expected;
  };
  // Brakes fit a division by 0.35 with limits: 0.5 gives 1.43, 0.1 would give 0.29 but comes out
  // as 0.8, and 1.5 would give 4.29 but comes out as 4. Steering follows the square, (35 / 40)² =
  // 0.766, not 0.875. Top speed isn't a straight scale: from 90 to 135 it gains 82, from 135 to
  // 175 it gains 138. A front bias counts as Rear at 0.1 and as All from 0.15 to 0.85. The last
  // case also shows that a trailing f is accepted.
  for (const auto& c : std::vector<Case>{{"fInitialDriveMaxFlatVel", "135", "top_speed", "182"},
                                         {"fInitialDriveMaxFlatVel", "90", "top_speed", "100"},
                                         {"fInitialDriveMaxFlatVel", "175", "top_speed", "320"},
                                         {"fInitialDriveMaxFlatVel", "150", "top_speed", "235"},
                                         {"fDriveBiasFront", "0.15", "drive", "All"},
                                         {"fDriveBiasFront", "0.1", "drive", "Rear"},
                                         {"fDriveBiasFront", "0.85", "drive", "All"},
                                         {"fDriveBiasFront", "1.0", "drive", "Front"},
                                         {"fBrakeForce", "0.5", "brakes", "1.43"},
                                         {"fBrakeForce", "0.1", "brakes", "0.8"},
                                         {"fSteeringLock", "40", "steering", "1"},
                                         {"fSteeringLock", "35", "steering", "0.77"},
                                         {"fSuspensionForce", "2.2", "suspension", "44"},
                                         {"fTractionCurveMax", "2.5", "grip", "1.04"},
                                         {"fDeformationDamageMult", "0.7", "damage", "1"},
                                         {"fBrakeForce", "1.5f", "brakes", "4"}})
    EXPECT_EQ(pair(pairs_of(value(c.field, c.text)), c.key), c.expected) << c.field << " " << c.text;

  // The damper needs both values. The example fits five times their mean: (1.2 + 1.6) / 2 × 5 = 7.
  // With one of them missing the line is left out, not guessed from the other.
  EXPECT_EQ(pair(pairs_of(value("fSuspensionCompDamp", "1.2") + value("fSuspensionReboundDamp", "1.6")), "damper"), "7");
  EXPECT_EQ(pair(pairs_of(value("fSuspensionCompDamp", "1.2")), "damper"), std::nullopt);
  // The height comes from the z attribute of the vector. The same field with a value attribute
  // gives nothing.
  EXPECT_EQ(pair(pairs_of("<vecCentreOfMassOffset x=\"0.000000\" y=\"0.000000\" z=\"-0.100000\" />"), "cog"), "0.85");
  EXPECT_EQ(pair(pairs_of(value("vecCentreOfMassOffset", "-0.1")), "cog"), std::nullopt);
  // A field that isn't a number is dropped without a message, since pairs_of expects the message
  // list to be empty.
  EXPECT_EQ(pair(pairs_of(value("fMass", "heavy")), "mass"), std::nullopt);
}

TEST(HandlingConversion, PairOrder) {
  // The fields are given in a different order from the one expected below, so the output order is
  // fixed by the conversion and not by the file.
  const auto pairs = pairs_of(value("fDeformationDamageMult", "0.7") + value("fDriveBiasFront", "0") +
                              value("fMass", "1200") + value("fInitialDriveMaxFlatVel", "120"));
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (HandlingPair{"mass", "1200"}));
  EXPECT_EQ(pairs[1], (HandlingPair{"top_speed", "150"}));
  EXPECT_EQ(pairs[2], (HandlingPair{"drive", "Rear"}));
  EXPECT_EQ(pairs[3], (HandlingPair{"damage", "1"}));
  EXPECT_TRUE(pairs_of("<fNothing />").empty());
}

TEST(HandlingMeta, ModelsItemsAndNesting) {
  TempDir data, pack;
  // The model name is trimmed and lowercased to make the key, and the handling id is uppercased. A
  // model without a handling id gets no entry.
  data.write("vehicles.meta",
             "<CVehicleModelInfo__InitDataList><InitDatas>"
             "<Item><modelName> Adder </modelName><handlingId>adder2</handlingId></Item>"
             "<Item><modelName>lonely</modelName></Item>"
             "</InitDatas></CVehicleModelInfo__InitDataList>");
  // ADDER and ADDER2 both exist with different masses. The 2000 expected below proves that the id
  // from vehicles.meta goes before an item with the model's own name.
  data.write("handling.meta",
             handling_file(item("ADDER", value("fMass", "1000")) + item("ADDER2", value("fMass", "2000")) +
                           item("NESTED", value("fMass", "900") +
                                              "<SubHandlingData><Item type=\"CCarHandlingData\"><handlingName>INNER"
                                              "</handlingName><fBackEndPopUpCarImpulseMult value=\"0.1\"/></Item>"
                                              "</SubHandlingData>") +
                           item("OTHER", value("fMass", "5"), "CBikeHandlingData")));
  const auto d = read_handling_meta(pack.path(), data.path());
  EXPECT_TRUE(d.messages.empty());
  EXPECT_EQ(d.models.at("adder"), "ADDER2");
  EXPECT_FALSE(d.models.contains("lonely"));
  EXPECT_EQ(gta_handling_lines(d, "ADDER")->at(0), (HandlingPair{"mass", "2000"}));
  // An item inside SubHandlingData doesn't become a car of its own, and items of another type are
  // passed over.
  EXPECT_FALSE(d.items.contains("INNER"));
  EXPECT_FALSE(d.items.contains("OTHER"));
  EXPECT_EQ(d.items.at("NESTED").size(), 1u);  // SubHandlingData has no value or z attribute
  // This name isn't in vehicles.meta, so the model name itself serves as the handling id.
  EXPECT_EQ(gta_handling_lines(d, "nested")->at(0), (HandlingPair{"mass", "900"}));
  EXPECT_EQ(gta_handling_lines(d, "missing"), std::nullopt);
}

TEST(HandlingMeta, LaterFilesWinWhole) {
  TempDir data, pack;
  data.write("base/handling.meta", handling_file(item("CAR", value("fMass", "1000") + value("fBrakeForce", "0.5"))));
  // The file's name need not be exactly handling.meta. Its item replaces the earlier one as a
  // whole, so the brake force from base/ must not survive beside the new mass.
  data.write("dlc/update_handling.meta", handling_file(item("CAR", value("fMass", "1100"))));
  const auto d = read_handling_meta(pack.path(), data.path());
  EXPECT_EQ(*gta_handling_lines(d, "car"), (std::vector<HandlingPair>{{"mass", "1100"}}));
  // The pack's own file is read after the data folder and wins. It also starts with a byte order
  // mark and has a lowercase name with a trailing space, neither of which may prevent the match.
  pack.write("handling.meta", "\xEF\xBB\xBF" + handling_file(item("car ", value("fMass", "1200"))));
  EXPECT_EQ(*gta_handling_lines(read_handling_meta(pack.path(), data.path()), "CAR"),
            (std::vector<HandlingPair>{{"mass", "1200"}}));
}

TEST(HandlingMeta, UnreadableFilesBecomeMessages) {
  TempDir data, pack;
  data.write("a/handling.meta", "<not xml");
  data.write("b/handling.meta",
             "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]>" + handling_file(item("E", value("fMass", "1"))));
  data.write("c/handling.meta", handling_file(item("GOOD", value("fMass", "1000"))));
  const auto d = read_handling_meta(pack.path(), data.path());
  // An unreadable file costs only its own items: one message for each, in reading order, and the
  // file in c/ is still used.
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0], fmt::format("handling: {} is not readable XML", (data / "a/handling.meta").string()));
  EXPECT_EQ(d.messages[1], fmt::format("handling: {} is not readable XML", (data / "b/handling.meta").string()));
  EXPECT_TRUE(d.items.contains("GOOD"));
  EXPECT_FALSE(d.items.contains("E"));

  std::vector<std::string> messages;
  // A missing file isn't an error for the caller. The reason is appended to the list that was
  // passed in and the result is empty.
  EXPECT_EQ(read_meta_file(data / "none.meta", messages), std::nullopt);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with(fmt::format("handling: {}: ", (data / "none.meta").string())));
}

TEST(CarHandlingLines, ChoiceKeptIdsAndOwnTable) {
  TempDir pack;
  pack.write("handling.meta", handling_file(item("ADDER", value("fMass", "1500") + value("fBrakeForce", "0.5"))));
  const auto d = read_handling_meta(pack.path(), std::nullopt);
  // The row for taxi has one key that the GTA V item has as well and one that it lacks, to test
  // both replacing and adding.
  const HandlingTable table = {{"taxi", {{"mass", "1200"}, {"max_rev", "7000"}}}, {"prison", {{"mass", "3000"}}}};
  BuildLog log;

  // The own mass 1200 replaces the converted 1500 in its place, the brakes stay, and max_rev,
  // which the item doesn't give, goes to the end.
  EXPECT_EQ(car_handling_lines(d, table, "adder", "taxi", true, log),
            (std::vector<std::string>{"mass: 1200", "brakes: 1.43", "max_rev: 7000"}));
  // GTA V handling not wanted: only the own table's row, and nothing logged.
  EXPECT_EQ(car_handling_lines(d, table, "adder", "taxi", false, log),
            (std::vector<std::string>{"mass: 1200", "max_rev: 7000"}));
  // A kept id never takes GTA V values, but takes its own row.
  EXPECT_EQ(car_handling_lines(d, table, "adder", "prison", true, log), (std::vector<std::string>{"mass: 3000"}));
  // None of the calls so far may log, not even the one for the kept id, whose GTA V values were
  // passed over on purpose.
  EXPECT_TRUE(log.snapshot().empty());

  // No item and no own row gives no lines. As GTA V handling was wanted here, the log says that
  // the car keeps what it had.
  EXPECT_TRUE(car_handling_lines(d, {}, "zentorno", "cab", true, log).empty());
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"cab: no GTA handling for zentorno, keeps the original's"}));
}

}  // namespace
}  // namespace brenvik::gta5
