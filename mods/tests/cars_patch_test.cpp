/*
 * Runs small car tables and lists of mod patches through the patcher and compares the whole
 * resulting text, or the exact error, with what is expected. The row and line helpers build both
 * the input and the expected output, and the fixture hands the table over as bytes and captures
 * the log. Patches apply in list order, so a later mod works on the rows an earlier one left, and
 * the log names both when they touch the same cell or added row. Exact strings matter here: a
 * change to a message or to number formatting fails these tests.
 */
#include "brenvik/mods/patch/cars_patch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>

#include "brenvik/core/log.hpp"

namespace brenvik::mods {
namespace {

namespace log = core::log;
using ::testing::ElementsAre;

// A row whose 29 fields are its name, its file key, its hp and then the column's number, END.
std::string row(std::string_view name, std::string_view file, std::string_view hp = "100") {
  std::string text = std::string(name) + "," + std::string(file) + "," + std::string(hp);
  // Columns 3 to 27 hold their own index, so a test can find a column by its text; with the three
  // leading fields and END that makes 29.
  for (int column = 3; column < 28; ++column) text += "," + std::to_string(column);
  return text + ",END";
}

// Most names can stay blank because columns are looked up by a fixed list of names, not by this
// line. Its field count is not checked either: the UTF-8 test passes a header of two fields.
const std::string header = "NAME,FILENAME,HP,MAXREV,SPEED,AVAIL,TRACTION,WEIGHT,,,,,,,,,,,,,,,,,,,,,END";

std::string crlf(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class CarsPatchTest : public ::testing::Test {
 protected:
  // Lets records of every level through, since some tests expect info lines as well as warnings.
  CarsPatchTest() { log::set_filter(log::parse_filter("trace", log::Level::trace)); }

  Result<std::string> patch(std::string_view table, std::vector<TablePatchText> patches) {
    return patch_cars_csv(bytes(table), patches);
  }
  // A patch that unexpectedly succeeds returns its table behind a marker, so the failed comparison
  // shows the output instead of reading an error that is not there.
  std::string error(std::string_view table, std::vector<TablePatchText> patches) {
    auto out = patch(table, std::move(patches));
    return out ? "(no error) " + *out : out.error().full();
  }

  // GoogleTest builds a new fixture for each test, so captures start empty; within one test they
  // add up over several patches until cleared.
  log::CaptureSink capture;
};

// The padded " BUS " and the lowercase "van" are deliberate: file cells match keys without regard
// to blanks or case, yet are written back as they were. The header must be defined above this, as
// these objects are initialised in order.
const std::string table = crlf({header, row("Taxi", "TAXI"), row("Bus", " BUS "), row("Van", "van")});

// Even without changes, blank lines go, rows lose their trailing blanks and each line ends in
// CRLF, including a last one that had no line end. The header keeps its trailing space.
TEST_F(CarsPatchTest, NoChangeStillTidiesTheTable) {
  const std::string untidy = header + " \n" + row("Taxi", "TAXI") + "  \t\n\n   \n" + row("Bus", "BUS") + "\r\n" +
                             row("Van", "VAN");
  auto out = patch(untidy, {{"a", "()"}});
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(*out, crlf({header + " ", row("Taxi", "TAXI"), row("Bus", "BUS"), row("Van", "VAN")}));
  auto empty_list = patch(untidy, {});
  ASSERT_TRUE(empty_list);
  EXPECT_EQ(*empty_list, *out);
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(CarsPatchTest, TableFailures) {
  EXPECT_EQ(error("", {}), "empty table");
  EXPECT_EQ(error(header + "\n" + row("A", "A") + "\nshort,row\n", {}), "row with 2 fields");
  // The trailing comma opens a 30th, empty field. A table with only a header, as in the next case,
  // is valid in itself; there it is the copy that fails.
  EXPECT_EQ(error(header + "\n" + row("A", "A") + ",\n", {}), "row with 30 fields");
  EXPECT_EQ(error(header + "\r\n", {{"m", R"((add: [(file: "cvan", like: "TAXI")]))"}}),
            R"(mod "m": no row "TAXI" to copy)");
}

TEST_F(CarsPatchTest, InvalidUtf8IsReplacedByMaximalSubparts) {
  // E2 82 is one truncated sequence (one U+FFFD); C0 and 80 are two invalid bytes (two).
  const std::string damaged = "NAME\xE2\x82,FILE\xC0\x80\r\n" + row("A\xFF", "A") + "\r\n";
  auto out = patch(damaged, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, crlf({"NAME\uFFFD,FILE\uFFFD\uFFFD", row("A\uFFFD", "A")}));
}

// Column names ignore case but are not trimmed, so "hp " is unknown. END is refused although the
// header has it, and "name" is accepted although the error's list, which covers columns 2 to 27,
// leaves it out.
TEST_F(CarsPatchTest, ColumnNames) {
  EXPECT_EQ(cars_column_index("hp").value(), 2u);
  EXPECT_EQ(cars_column_index("HP").value(), 2u);
  EXPECT_EQ(cars_column_index("name").value(), 0u);
  EXPECT_EQ(cars_column_index("Clut_RGB").value(), 27u);
  EXPECT_EQ(cars_column_index("file").error().full(), R"(column "file" is the row key and cannot be set)");
  const std::string unknown =
      "(one of: hp, max_rev, speed, avail, traction, weight, cylinders, cooling, engine_model, rpm, cog, brake, "
      "roll, suspension, damper, color, w_color, w_width, dmg_out, dmg_in, reserved_cluts, group, turning, "
      "kill_speed, max_active, clut_rgb)";
  EXPECT_EQ(cars_column_index("END").error().full(), "unknown column \"END\" " + unknown);
  EXPECT_EQ(cars_column_index("hp ").error().full(), "unknown column \"hp \" " + unknown);
}

// Whole doubles lose their decimal point and large ones are written out without an exponent.
// Strings pass unchanged, blanks included, except that a comma or line break is refused, since it
// would split the field or the row.
TEST_F(CarsPatchTest, CellTexts) {
  const std::pair<Cell, std::string> cases[] = {
      {Cell{std::int64_t{-7}}, "-7"},
      {Cell{std::int64_t{120}}, "120"},
      {Cell{2.0}, "2"},
      {Cell{0.25}, "0.25"},
      {Cell{-0.5}, "-0.5"},
      {Cell{1e20}, "100000000000000000000"},
      {Cell{0.1}, "0.1"},
      {Cell{std::numeric_limits<double>::quiet_NaN()}, "NaN"},
      {Cell{std::numeric_limits<double>::infinity()}, "inf"},
      {Cell{-std::numeric_limits<double>::infinity()}, "-inf"},
      {Cell{std::string("R")}, "R"},
      {Cell{std::string(" r ")}, " r "},
      {Cell{std::string()}, ""},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(format_cell("m", cell).value(), text);
  EXPECT_EQ(format_cell("m", Cell{std::string("a,b")}).error().full(),
            R"(mod "m": value "a,b" contains a comma or line break)");
  EXPECT_EQ(format_cell("m", Cell{std::string("a\nb")}).error().full(),
            R"(mod "m": value "a\nb" contains a comma or line break)");
  EXPECT_EQ(format_cell("m", Cell{std::string("\r")}).error().full(),
            R"(mod "m": value "\r" contains a comma or line break)");
}

TEST_F(CarsPatchTest, SetCellsAndTheirOwners) {
  // Mod "a" sets hp to 100, the value already there, and still becomes the cell's owner, so "b"
  // setting it draws the warning. Traction and roll have one writer each and log nothing.
  auto out = patch(table, {{"a", R"((set: {"bus": {"HP": 120, "name": "Coach"}, "TAXI": {"hp": 100, "roll": 0.5}}))"},
                           {"b", R"((set: {"TAXI": {"hp": 120, "traction": "F"}}))"}});
  ASSERT_TRUE(out) << out.error().full();
  std::string taxi = row("Taxi", "TAXI", "120");
  // Column 6 is traction and column 14 is roll. The commas in the search keep 6 from matching
  // inside 16 or 26.
  taxi.replace(taxi.find(",6,"), 3, ",F,");
  taxi.replace(taxi.find(",14,"), 4, ",0.5,");
  EXPECT_EQ(*out, crlf({header, taxi, row("Coach", " BUS ", "120"), row("Van", "van")}));
  EXPECT_THAT(capture.texts(), ElementsAre(R"(cars.csv TAXI.hp: mod "b" overrides mod "a")"));
  EXPECT_EQ(capture.records()[0].level, log::Level::warn);
  EXPECT_EQ(capture.records()[0].target, "brenvik_mods::patch");
}

TEST_F(CarsPatchTest, SetFailures) {
  // Only the table's cell is trimmed, not the key in the patch, so " TAXI" finds nothing even
  // though "bus" finds " BUS ".
  EXPECT_EQ(error(table, {{"a", R"((set: {" TAXI": {"hp": 1}}))"}}), R"(mod "a": no row " TAXI")");
  EXPECT_EQ(error(table, {{"a", R"((set: {"taxi": {"file": "X"}}))"}}),
            R"(mod "a", row taxi: column "file" is the row key and cannot be set)");
  EXPECT_NE(error(table, {{"a", R"((set: {"taxi": {"END": "X"}}))"}}).find(R"(mod "a", row taxi: unknown column "END" (one of: hp,)"),
            std::string::npos);
  EXPECT_EQ(error(table, {{"a", R"((set: {"TAXI": {"hp": "1,2"}}))"}}), R"(mod "a": value "1,2" contains a comma or line break)");
  // The position is line and column, counted from 1: the value true starts at character 23 of the
  // patch.
  EXPECT_EQ(error(table, {{"a", R"((set: {"TAXI": {"hp": true}}))"}}),
            R"(mod "a": 1:23: data did not match any variant of untagged enum Cell)");
  EXPECT_EQ(error(table, {{"a", "()"}, {"b", R"((sett: {}))"}}).substr(0, 12), R"(mod "b": 1:2)");
}

TEST_F(CarsPatchTest, DuplicateKeysReachTheFirstRowOnly) {
  const std::string twice = crlf({header, row("One", "DUP"), row("Two", "dup"), row("Three", "TAXI")});
  // The set reaches row One, which the remove then takes out; Two remains with its hp still 100,
  // which shows that neither step touched it. Naming the key twice removes both, as the second
  // search finds the next row.
  auto out = patch(twice, {{"a", R"((set: {"DUP": {"hp": 5}}))"}, {"b", R"((remove: ["dup"]))"}});
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(*out, crlf({header, row("Two", "dup"), row("Three", "TAXI")}));
  auto both = patch(twice, {{"b", R"((remove: ["dup", "DUP"]))"}});
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, crlf({header, row("Three", "TAXI")}));
}

TEST_F(CarsPatchTest, RemoveRowsAndTheStar) {
  auto first = patch(table, {{"a", R"((remove: [" * "]))"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, crlf({header}));
  EXPECT_THAT(capture.texts(), ElementsAre(R"(cars.csv: mod "a" removes the 3 rows no mod replaced)"));
  EXPECT_EQ(capture.records()[0].level, log::Level::info);
  capture.clear();

  // The empty set changes no cell but marks Van as replaced, so the star spares it, as it does the
  // added CVAN. The first star therefore removes Taxi and Bus, the second finds 0 rows, and a
  // missing key is only logged.
  auto later = patch(table, {{"a", R"((set: {"van": {}}, add: [(file: "cvan", like: "taxi")]))"},
                             {"b", R"((remove: ["missing", "*", "*", "CVAN"]))"}});
  ASSERT_TRUE(later) << later.error().full();
  EXPECT_EQ(*later, crlf({header, row("Van", "van")}));
  EXPECT_THAT(capture.texts(), ElementsAre(R"(cars.csv: mod "b" removes row "missing", which is not there)",
                                           R"(cars.csv: mod "b" removes the 2 rows no mod replaced)",
                                           R"(cars.csv: mod "b" removes the 0 rows no mod replaced)",
                                           R"(cars.csv: mod "b" removes row CVAN added by mod "a")"));

  // The mod's own remove runs before its set, so a row it names is gone already.
  EXPECT_EQ(error(table, {{"a", R"((remove: ["*"], set: {"TAXI": {"hp": 1}}))"}}), R"(mod "a": no row "TAXI")");
}

TEST_F(CarsPatchTest, AddRows) {
  // New keys are trimmed and uppercased, and "like" can copy a row added just before. When "b"
  // replaces NEW1, the row keeps its place, and NEW2 keeps the name and hp it copied from the
  // earlier NEW1. Replacing BUS with a copy of itself changes only its key cell, from " BUS " to
  // "BUS".
  auto out = patch(table, {{"a", R"((add: [(file: " new1 ", like: "TAXI", set: {"hp": 2.0, "name": "New"}),
                                           (file: "new2", like: "NEW1")]))"},
                           {"b", R"((add: [(file: "new1", like: "van", set: {"HP": -7}),
                                           NewRow(file: "bus", like: "bus")]))"}});
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(*out, crlf({header, row("Taxi", "TAXI"), row("Bus", "BUS"), row("Van", "van"), row("Van", "NEW1", "-7"),
                        row("New", "NEW2", "2")}));
  EXPECT_THAT(capture.texts(), ElementsAre(R"(cars.csv: mod "b" replaces row NEW1 added by mod "a")",
                                           R"(cars.csv: mod "b" replaces the original row BUS)"));
  // The key is checked after it is normalised, so the error shows "A,B", and a key of blanks is
  // reported as empty.
  EXPECT_EQ(error(table, {{"a", R"((add: [(file: "a,b", like: "TAXI")]))"}}), R"(mod "a": invalid file "A,B")");
  EXPECT_EQ(error(table, {{"a", R"((add: [(file: "  ", like: "TAXI")]))"}}), R"(mod "a": invalid file "")");
  EXPECT_EQ(error(table, {{"a", R"((add: [(file: "x", like: "nope")]))"}}), R"(mod "a": no row "nope" to copy)");
  EXPECT_EQ(error(table, {{"a", R"((add: [(file: "x", like: "taxi", set: {"wheels": 4})]))"}}).substr(0, 48),
            R"(mod "a", row X: unknown column "wheels" (one of:)");
  // The value is formatted before its column is looked up.
  EXPECT_EQ(error(table, {{"a", R"((add: [(file: "x", like: "taxi", set: {"wheels": "4,4"})]))"}}),
            R"(mod "a": value "4,4" contains a comma or line break)");
}

TEST_F(CarsPatchTest, LfInputBecomesCrLf) {
  const std::string lf = header + "\n" + row("Taxi", "TAXI") + "\n" + row("Bus", "BUS") + "\n";
  auto out = patch(lf, {{"a", R"((set: {"BUS": {"speed": 0.25}}))"}});
  ASSERT_TRUE(out);
  std::string bus = row("Bus", "BUS");
  // Column 4 is speed. The patched row and the untouched ones get the same CRLF line ends.
  bus.replace(bus.find(",4,"), 3, ",0.25,");
  EXPECT_EQ(*out, crlf({header, row("Taxi", "TAXI"), bus}));
}

}  // namespace
}  // namespace brenvik::mods
