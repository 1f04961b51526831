/*
 * Feeds small grid texts and RON patches to patch_cargrid and compares the result, byte for byte
 * in most tests, or the start of the error. Most tests share one sample grid whose definitions mix
 * car names, numeric references, blanks and odd ids, so a single expected text shows both what a
 * patch changes and what it must leave alone. The helpers turn text into bytes and reduce a
 * failure to its message. An edit to the sample grid therefore means updating the expected texts
 * in several tests.
 */
#include "brenvik/mods/patch/grid_patch.hpp"

#include <gtest/gtest.h>

namespace brenvik::mods {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

Result<std::string> patch(std::string_view grid, std::vector<TablePatchText> patches) {
  return patch_cargrid(bytes(grid), patches);
}
// An unexpected success comes back as "(no error) " plus the output, so it cannot match an
// expected message and the failure shows what was produced.
std::string error(std::string_view grid, std::vector<TablePatchText> patches) {
  auto out = patch(grid, std::move(patches));
  return out ? "(no error) " + *out : out.error().full();
}

// A grid as the disc writes it: the size line, grid rows, then quoted cluster definitions.
const std::string grid =
    "\"2,2\"\r\n"
    "\"1,0\"\t\"2,0\"\r\n"
    "\"3,0\"\t\"1,0\"\r\n"
    "\"1, West End =TAXI, CVAN ,, BUS\"\r\n"
    "\"2,Docks=VAN,  ,1\"\r\n"
    "\"3,west end=2,+1\"\r\n"
    "\"4,Mixed= 1 ,taxi\"\r\n"
    "\"-5,Negative=TAXI\"\r\n"
    "\"6a,Lettered=TAXI\"\r\n"
    "\"0,END\"\r\n";

TEST(GridPatch, PatchesThatChangeNothingKeepEveryByte) {
  // Patch b names cars that Docks lacks and adds an empty list everywhere. Docks keeps even its
  // blank entry, because an unchanged definition is not written anew.
  const std::vector<TablePatchText> none = {
      {"a", "()"},
      {"b", R"((remove: {"Docks": ["BUS", "nothere"]}, add: {"*": []}))"},
  };
  auto out = patch(grid, none);
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(*out, grid);
  // The same grid with bare LF endings must keep them, so line endings are not normalised.
  std::string lf = grid;
  std::erase(lf, '\r');
  auto lf_out = patch(lf, none);
  ASSERT_TRUE(lf_out);
  EXPECT_EQ(*lf_out, lf);
}

TEST(GridPatch, AddAndRemoveRewriteOnlyChangedDefinitions) {
  // District and car names match without regard to case or the grid's surrounding spaces. From
  // "TAXI, CVAN ,, BUS" the removals and the blank leave " BUS"; the additions follow in upper
  // case with their own spaces, giving " BUS,CVAN2, FIESTA ".
  auto out = patch(grid, {{"a", R"((add: {"WEST END": ["cvan2", " fiesta "]}, remove: {"west end": ["cvan", "taxi"]}))"},
                          {"b", R"((remove: {"Docks": ["van"]}))"}});
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(*out,
            "\"2,2\"\r\n"
            "\"1,0\"\t\"2,0\"\r\n"
            "\"3,0\"\t\"1,0\"\r\n"
            "\"1, West End = BUS,CVAN2, FIESTA \"\r\n"
            "\"2,Docks=1\"\r\n"
            "\"3,west end=2,+1,CVAN2, FIESTA \"\r\n"
            "\"4,Mixed= 1 ,taxi\"\r\n"
            "\"-5,Negative=TAXI\"\r\n"
            "\"6a,Lettered=TAXI\"\r\n"
            "\"0,END\"\r\n");
}

TEST(GridPatch, StarDistrictsAndStarNames) {
  // As a district, "*" passes over definition 3, which lists only numeric references, though
  // naming that district does reach it. Ids -5 and 6a are not districts at all.
  auto added = patch(grid, {{"a", R"((add: {"*": ["SPORT"]}))"}});
  ASSERT_TRUE(added);
  EXPECT_EQ(*added,
            "\"2,2\"\r\n\"1,0\"\t\"2,0\"\r\n\"3,0\"\t\"1,0\"\r\n"
            "\"1, West End =TAXI, CVAN , BUS,SPORT\"\r\n"
            "\"2,Docks=VAN,1,SPORT\"\r\n"
            "\"3,west end=2,+1\"\r\n"
            "\"4,Mixed= 1 ,taxi,SPORT\"\r\n"
            "\"-5,Negative=TAXI\"\r\n\"6a,Lettered=TAXI\"\r\n"
            "\"0,END\"\r\n");
  // As a car name, "*" removes names but not references: Docks keeps 1, Mixed keeps " 1 " with its
  // spaces, and West End ends with an empty list.
  auto removed = patch(grid, {{"a", R"((remove: {"*": ["*"]}))"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed,
            "\"2,2\"\r\n\"1,0\"\t\"2,0\"\r\n\"3,0\"\t\"1,0\"\r\n"
            "\"1, West End =\"\r\n"
            "\"2,Docks=1\"\r\n"
            "\"3,west end=2,+1\"\r\n"
            "\"4,Mixed= 1 \"\r\n"
            "\"-5,Negative=TAXI\"\r\n\"6a,Lettered=TAXI\"\r\n"
            "\"0,END\"\r\n");
}

TEST(GridPatch, NumericReferencesAreNeverRemoved) {
  // A reference is an unsigned 32-bit number, with an optional plus sign. 4294967295 is the
  // largest that fits; 4294967296 and -3 count as names and can be removed.
  const std::string numbers = "\"7,Town=1,+2,4294967295,4294967296,-3,taxi\"";
  auto out = patch(numbers, {{"a", R"((remove: {"town": ["*"]}))"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "\"7,Town=1,+2,4294967295\"");
  // The patch's own name is not trimmed, so "TAXI " with its trailing space leaves taxi in place.
  auto named = patch(numbers, {{"a", R"((remove: {"town": ["-3", "4294967296", "TAXI "]}))"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "\"7,Town=1,+2,4294967295,taxi\"");
}

TEST(GridPatch, Failures) {
  struct Case {
    std::string grid;
    const char* patch;
    const char* error;
  };
  // Grid errors carry no mod prefix and arise even for the empty patch "()". Patch errors name the
  // mod, and parse errors add line and column: 1:17 is the opening quote of "VAN", where a list
  // should start.
  const Case cases[] = {
      {grid + "\"", "()", "unterminated quote"},
      {"a \"1,X=A\" b \" c", R"((add: {"X": ["B"]}))", "unterminated quote"},
      {grid, R"((add: {"Negative": ["B"]}))", R"(mod "m": no traffic district "Negative")"},
      {grid, R"((remove: {"Lettered": ["TAXI"]}))", R"(mod "m": no traffic district "Lettered")"},
      {grid, R"((add: {"Nowhere\t": ["B"]}))", R"(mod "m": no traffic district "Nowhere\t")"},
      {grid, R"((add: {"Docks": ["A=B"]}))", R"(mod "m": invalid car name "A=B")"},
      {grid, R"((add: {"Docks": ["A,B"]}))", R"(mod "m": invalid car name "A,B")"},
      {grid, R"((remove: {"Docks": ["ok", ""]}))", R"(mod "m": invalid car name "")"},
      {grid, R"((add: {"Docks": ["A\"B"]}))", R"(mod "m": invalid car name "A\"B")"},
      {grid, R"((add: {"Docks": ["A\nB"]}))", R"(mod "m": invalid car name "A\nB")"},
      {grid, R"((add: {"Docks": "VAN"}))", R"(mod "m": 1:17: expected)"},
      {grid, R"((set: {}))", R"(mod "m": 1:2: unknown field `set` of `GridPatch`, expected one of `remove`, `add`)"},
  };
  for (const Case& c : cases) {
    const std::string got = error(c.grid, {{"m", c.patch}});
    // Only the start of the message is compared, so an expected text may stop before the parser's
    // further wording.
    EXPECT_EQ(got.substr(0, std::string_view(c.error).size()), c.error) << c.patch << " gave " << got;
  }
}

TEST(GridPatch, DefinitionsWhoseNamesDifferInCaseAreBothSelected) {
  auto out = patch(grid, {{"m", R"((add: {"WEST end": ["X"]}))"}});
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("\"1, West End =TAXI, CVAN , BUS,X\""), std::string::npos) << *out;
  EXPECT_NE(out->find("\"3,west end=2,+1,X\""), std::string::npos) << *out;
}

TEST(GridPatch, InvalidUtf8IsRepairedByMaximalSubparts) {
  // F0 9F 98 is a truncated four-byte sequence (one U+FFFD); ED A0 80 is a surrogate (three).
  const std::string damaged = "\"1,Caf\xF0\x9F\x98=TAXI\" \xED\xA0\x80";
  // The patch names the district by its repaired form, so the repair has to happen before names
  // are matched.
  auto out = patch(damaged, {{"m", R"((add: {"Caf\u{FFFD}": ["BUS"]}))"}});
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(*out, "\"1,Caf\uFFFD=TAXI,BUS\" \uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace brenvik::mods
