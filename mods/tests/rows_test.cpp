/*
 * Checks the small matching rules that the table patches share: finding a row by name, testing a
 * row against a set of names, deciding whether a grid entry stays, and reporting a missing row to
 * copy. Cells and entries are trimmed and compared without regard to ASCII case, but the names
 * given by the caller are never trimmed. Most tests are tables of near misses around these rules.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/mods/patch/rows.hpp"

namespace brenvik::mods {
namespace {

// The name is the second cell; the other two are filler that must not affect a match.
Row row(std::string name) { return {"0", std::move(name), "x"}; }

TEST(FindRowByName, TrimmedCellsCaseIgnoredNameAsGiven) {
  // The order matters: "cvan2" comes first to catch a prefix match, and the padded " CVAN " stands
  // before the exact "cvan".
  const std::vector<Row> rows{row("cvan2"), row(" CVAN "), row("cvan"), row("\u00a0Taxi\t")};
  struct Case {
    const char* name;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"cvan", 1},  // the first match wins over the later exact one
      {"CvAn", 1},
      {" cvan", std::nullopt},  // the name is not trimmed
      {"cvan ", std::nullopt},
      {"cvan2", 0},
      {"cva", std::nullopt},
      {"taxi", 3},  // Unicode white space is trimmed off the cell
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_row_by_name(rows, c.name), c.index) << c.name;
  EXPECT_EQ(find_row_by_name({}, "cvan"), std::nullopt);
}

TEST(FindRowByName, OnlyAsciiLettersIgnoreCase) {
  const std::vector<Row> rows{row("\u00c9T\u00c9"), row("")};
  EXPECT_EQ(find_row_by_name(rows, "\u00e9t\u00e9"), std::nullopt);  // é and É differ
  // The accented letters match because their bytes are equal, and the t between them is still
  // folded.
  EXPECT_EQ(find_row_by_name(rows, "\u00c9t\u00c9"), std::optional<std::size_t>(0));
  // An empty name is not special: it matches a row whose name cell is empty, and finds nothing
  // where there is none.
  EXPECT_EQ(find_row_by_name(rows, ""), std::optional<std::size_t>(1));
  // Case folding touches letters only: '[' and '{' differ by the case bit but are not letters.
  const std::vector<Row> brackets{row("{x")};
  EXPECT_EQ(find_row_by_name(brackets, "[X"), std::nullopt);
  EXPECT_EQ(find_row_by_name(brackets, "{X"), std::optional<std::size_t>(0));
  // The first row has a single cell and so no name. It is passed over without ending the search,
  // and X is found at index 1.
  const std::vector<Row> short_rows{{"only"}, row("x")};
  EXPECT_EQ(find_row_by_name(short_rows, "only"), std::nullopt);
  EXPECT_EQ(find_row_by_name(short_rows, "X"), std::optional<std::size_t>(1));
}

TEST(RowNameInSet, TrimmedAndUpperCased) {
  // The set is searched as it stands, so it must already hold upper-case names. The second entry
  // keeps its small accented letters because upper-casing leaves those alone.
  const std::set<std::string> upper{"CVAN", "\u00e9T\u00e9"};
  const std::set<std::string> lower{"cvan"};
  EXPECT_TRUE(row_name_in_set(upper, row(" Cvan")));
  EXPECT_TRUE(row_name_in_set(upper, row("cvan\r")));
  EXPECT_FALSE(row_name_in_set(lower, row(" Cvan")));
  EXPECT_FALSE(row_name_in_set(lower, row("cvan")));  // the set holds upper-case names
  EXPECT_FALSE(row_name_in_set(upper, row("cvan2")));
  EXPECT_TRUE(row_name_in_set(upper, row("\u00e9t\u00e9")));  // only a to z change
  EXPECT_FALSE(row_name_in_set(upper, row("\u00c9T\u00c9")));
  EXPECT_FALSE(row_name_in_set({}, row("cvan")));
  // The sole cell equals a name in the set, but a row without a second cell never matches.
  EXPECT_FALSE(row_name_in_set(upper, Row{"CVAN"}));
}

TEST(KeepGridEntry, ByName) {
  const std::vector<std::string> names{"cvan"};
  struct Case {
    const char* entry;
    bool keep;
  };
  // False means that the entry is removed. Numbers, negative ones included, stay here because they
  // equal no listed name.
  const Case cases[] = {
      {"CVAN", false}, {" cvan ", false}, {"\tCvAn\u3000", false}, {"cvan2", true}, {"12", true},
      {"+7", true},    {"", true},        {"   ", true},           {"-3", true},   {"cva", true},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_grid_entry(names, c.entry), c.keep) << c.entry;
}

TEST(KeepGridEntry, StarRemovesEverythingButClusterNumbers) {
  const std::vector<std::string> star{"*"};
  struct Case {
    const char* entry;
    bool keep;
  };
  // An entry counts as a cluster number if it is a decimal that fits 32 unsigned bits: 4294967295
  // stays and 4294967296 goes. Leading zeros and one plus sign are allowed, but a sign without
  // digits is not. An empty entry stays as well.
  const Case cases[] = {
      {"-3", false},         {"4294967296", false}, {"cvan", false}, {"4294967295", true},
      {"0", true},           {" 0 ", true},         {"+", false},    {"+0", true},
      {"00000000004294967295", true},               {"99999999999999999999999", false},
      {"1.5", false},        {"1e3", false},        {"+-1", false},  {"", true},
      {"\u0661", false},  // a digit of another script is not a decimal digit here
  };
  for (const auto& c : cases) EXPECT_EQ(keep_grid_entry(star, c.entry), c.keep) << c.entry;
}

TEST(KeepGridEntry, NamesAreTakenAsTheyAre) {
  EXPECT_TRUE(keep_grid_entry(std::vector<std::string>{" cvan"}, "cvan"));   // the name is not trimmed
  EXPECT_TRUE(keep_grid_entry(std::vector<std::string>{"**"}, "cvan"));      // only "*" alone matches all
  EXPECT_TRUE(keep_grid_entry(std::vector<std::string>{" *"}, "cvan"));
  EXPECT_TRUE(keep_grid_entry(std::vector<std::string>{}, "cvan"));
  // One match anywhere in the list is enough, and the listed name may differ in case too.
  EXPECT_FALSE(keep_grid_entry(std::vector<std::string>{"taxi", "CVAN"}, "cvan"));
}

TEST(NoRowToCopy, PassesAFoundRowOrNamesTheMissingOne) {
  EXPECT_EQ(no_row_to_copy(3, "taxi", "cars").value(), 3u);
  // The quote inside the name is escaped in the message, so the reader can see where the name
  // ends.
  auto missing = no_row_to_copy(std::nullopt, "ta\"xi", "cars");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().full(), "mod \"cars\": no row \"ta\\\"xi\" to copy");
}

}  // namespace
}  // namespace brenvik::mods
