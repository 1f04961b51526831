// The own handling table: its header, cells, numbers and error texts.
#include <gtest/gtest.h>

#include "brenvik/gta5/pack/handling_csv.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::gta5 {
namespace {

// Nothing is read from this path; the parser only puts it in front of its error texts.
const std::filesystem::path kPath = "own.csv";

// For texts that must parse. A failure is recorded and gives an empty table, on which at() then
// throws and ends the test.
HandlingTable table(std::string_view text) {
  auto t = parse_handling_csv(text, kPath);
  EXPECT_TRUE(t) << t.error().full();
  return t.value_or(HandlingTable{});
}

// The counterpart for texts that must fail; an unexpected success is recorded and gives an empty
// string.
std::string error(std::string_view text) {
  const auto t = parse_handling_csv(text, kPath);
  EXPECT_FALSE(t);
  return t ? std::string() : t.error().full();
}

const std::string kKnown =
    "(known: id, car, mass, power, top_speed, drive, max_rev, brakes, steering, suspension, damper, grip, cog, damage; "
    "id is required)";

TEST(HandlingCsv, EmptyAndHeaders) {
  // A text without a header row is an empty table, not an error about the missing id.
  EXPECT_TRUE(table("\n  # only comments\n\t\n").empty());
  EXPECT_TRUE(table("Id, CAR, Mass\n").empty());
  EXPECT_EQ(error("id, mass, speed\nalfa, 1, 2\n"), "own.csv: unknown columns [\"speed\"] " + kKnown);
  // All the columns are known, but id is absent. That uses the same message with an empty list.
  EXPECT_EQ(error("car, mass\n"), "own.csv: unknown columns [] " + kKnown);
  EXPECT_EQ(error("id, mass,\n"), "own.csv: unknown columns [\"\"] " + kKnown);
  // A byte order mark isn't stripped, so it becomes part of the first column's name, and the
  // message shows it escaped.
  EXPECT_EQ(error("\xEF\xBB\xBFid, mass\n"), "own.csv: unknown columns [\"\\u{feff}id\"] " + kKnown);
}

TEST(HandlingCsv, RowsAndCells) {
  EXPECT_EQ(table("id, mass\nalfa, 1200\n").at("alfa"), (HandlingCsvRow{{"mass", "1200"}}));
  // Numbers are stored in their shortest form, so 1200.50 loses its last zero.
  EXPECT_EQ(table("id, mass\nalfa, 1200.50\n").at("alfa"), (HandlingCsvRow{{"mass", "1200.5"}}));
  EXPECT_EQ(table("id, mass\n\"ALFA\",\"900\"\r\n").at("alfa"), (HandlingCsvRow{{"mass", "900"}}));
  // A blank cell leaves its key out of the row, so it can't override a value with nothing.
  EXPECT_EQ(table("id, mass, grip\nalfa, ,1.5").at("alfa"), (HandlingCsvRow{{"grip", "1.5"}}));
  // The last row of an id wins.
  EXPECT_EQ(table("id, mass\nalfa, 1000\nalfa, 1100\n").at("alfa"), (HandlingCsvRow{{"mass", "1100"}}));
  // A comma between double quotes still splits: 1 stays in mass, 5 lands in grip.
  EXPECT_EQ(table("id, mass, grip\nalfa, \"1,5\"\n").at("alfa"), (HandlingCsvRow{{"mass", "1"}, {"grip", "5"}}));
  // Extra cells are ignored, rows without an id dropped, the car column ignored.
  const auto t = table("car, id, drive\nAlfa Romeo, alfa, F, extra\nnone, , R\njust a name\n");
  // The second row has a blank id and the third has no id cell at all.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.at("alfa"), (HandlingCsvRow{{"drive", "Front"}}));
}

TEST(HandlingCsv, DriveWords) {
  // Letters and whole words are accepted in any case and stored as one spelling.
  EXPECT_EQ(table("id, drive\na, F\nb, front\nc, Rear\nd, ALL\n").at("d"), (HandlingCsvRow{{"drive", "All"}}));
  EXPECT_EQ(table("id, drive\nc, Rear\n").at("c"), (HandlingCsvRow{{"drive", "Rear"}}));
  EXPECT_EQ(error("id, drive\nalfa, x\n"), "own.csv:2: drive \"x\" (F, R or A)");
}

TEST(HandlingCsv, NumberErrorsCountRecordsNotLines) {
  // The header is record 1, and blank and comment lines don't count, so alfa on the fifth line of
  // the text is reported as 2.
  EXPECT_EQ(error("id, mass\n\n# note\n\nalfa, heavy\n"), "own.csv:2: mass \"heavy\" is not a number: invalid float literal");
  EXPECT_EQ(error("id, mass\nbeta, 1\nalfa, \"a\\b\"\n"), "own.csv:3: mass \"a\\\\b\" is not a number: invalid float literal");
  // Ordinary float parsers accept "inf", so it has to be refused separately.
  EXPECT_EQ(error("id, cog\nalfa, inf\n"), "own.csv:2: cog \"inf\" is not a number: invalid float literal");
}

TEST(HandlingCsv, ReadingTheFile) {
  testkit::TempDir dir;
  const auto path = dir.write("own.csv", "id, mass\nalfa, 1200\n");
  EXPECT_EQ(read_handling_csv(path)->at("alfa"), (HandlingCsvRow{{"mass", "1200"}}));
  const auto missing = read_handling_csv(dir / "missing.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (dir / "missing.csv").string());
  // The chain holds the path and, below it, the cause.
  EXPECT_EQ(missing.error().chain().size(), 2u);
  // The byte 0xFF is not valid UTF-8, so this fails with the path as its message, like the missing
  // file.
  const auto invalid = read_handling_csv(dir.write("bad.csv", "id, mass\n\xFF\n"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), (dir / "bad.csv").string());
}

}  // namespace
}  // namespace brenvik::gta5
