/*
 * Checks how the text of a cars patch or a grid patch becomes a CarsPatch or GridPatch, and how
 * bad text is refused. Accepted texts are compared with patches built by hand or cell by cell,
 * which pins both the value and its kind. Refused texts go through error_of, so that their
 * position and message can be compared as strings.
 */
#include "brenvik/mods/patch/table_patch.hpp"

#include <gtest/gtest.h>

namespace brenvik::mods {
namespace {

// A success also gives a string, so a text that is accepted by mistake shows up as a failed
// comparison and error() is not called on a result that has none.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("(no error)") : result.error().full();
}

TEST(TablePatch, EmptyRecordsChangeNothing) {
  auto cars = parse_cars_patch("()");
  ASSERT_TRUE(cars) << cars.error().full();
  EXPECT_EQ(*cars, CarsPatch{});
  // A comment and blanks may stand before the record and inside it.
  auto grid = parse_grid_patch(" // nothing\n( ) ");
  ASSERT_TRUE(grid) << grid.error().full();
  EXPECT_EQ(*grid, GridPatch{});
}

TEST(TablePatch, CarsPatchWithAndWithoutTypeNames) {
  // Both texts below must give this one value. They differ in field order, key order, trailing
  // commas and record names, and bus2 leaves out its set, which then reads as empty.
  const CarsPatch expected{
      {"OLD", "*"},
      {{"TAXI", {{"hp", Cell{std::int64_t{120}}}, {"roll", Cell{0.25}}, {"traction", Cell{std::string("R")}}}}},
      {NewRow{"cvan", "TAXI", {{"speed", Cell{2.0}}}}, NewRow{"bus2", "BUS", {}}}};
  auto bare = parse_cars_patch(R"((
      remove: ["OLD", "*"],
      set: {"TAXI": {"traction": "R", "hp": 120, "roll": 0.25}},
      add: [(file: "cvan", like: "TAXI", set: {"speed": 2.0}), (like: "BUS", file: "bus2",),],
  ))");
  ASSERT_TRUE(bare) << bare.error().full();
  EXPECT_EQ(*bare, expected);
  auto named = parse_cars_patch(R"(CarsPatch(
      add: [NewRow(file: "cvan", like: "TAXI", set: {"speed": 2.0}), NewRow(file: "bus2", like: "BUS")],
      set: {"TAXI": {"hp": 120, "roll": 0.25, "traction": "R"}},
      remove: ["OLD", "*"]))");
  ASSERT_TRUE(named) << named.error().full();
  EXPECT_EQ(*named, expected);
}

TEST(TablePatch, CellKinds) {
  // A number without a fraction becomes a 64-bit integer and one with a fraction a double, so 2.0
  // does not turn into the integer 2. "big" is 2^63, one past the largest signed 64-bit value, and
  // falls back to a double instead of failing.
  auto patch = parse_cars_patch(
      R"((set: {"A": {"i": 120, "n": -7, "f": 0.25, "w": 2.0, "big": 9223372036854775808, "t": "R", "e": ""}}))");
  ASSERT_TRUE(patch) << patch.error().full();
  const ColumnMap& cells = patch->set.at("A");
  EXPECT_EQ(cells.at("i"), Cell{std::int64_t{120}});
  EXPECT_EQ(cells.at("n"), Cell{std::int64_t{-7}});
  EXPECT_EQ(cells.at("f"), Cell{0.25});
  EXPECT_EQ(cells.at("w"), Cell{2.0});
  EXPECT_EQ(cells.at("big"), Cell{9223372036854775808.0});
  EXPECT_EQ(cells.at("t"), Cell{std::string("R")});
  EXPECT_EQ(cells.at("e"), Cell{std::string()});
}

TEST(TablePatch, MapsOrderedByKeyLastValueWins) {
  auto patch = parse_grid_patch(R"((add: {"b": ["X"], "a": ["Y"], "a": ["Z", "W"]}))");
  ASSERT_TRUE(patch) << patch.error().full();
  ASSERT_EQ(patch->add.size(), 2u);
  auto it = patch->add.begin();
  EXPECT_EQ(it->first, "a");
  // The second "a" replaces the first list whole; Y is not kept beside Z and W.
  EXPECT_EQ(it->second, (std::vector<std::string>{"Z", "W"}));
  ++it;
  EXPECT_EQ(it->first, "b");
  auto cells = parse_cars_patch(R"((set: {"R": {"hp": 1, "hp": "two"}}))");
  ASSERT_TRUE(cells);
  // The later value wins even when it changes the cell from a number to text.
  EXPECT_EQ(cells->set.at("R").at("hp"), Cell{std::string("two")});
}

TEST(TablePatch, ReadFailures) {
  struct Case {
    const char* text;
    bool grid;
    const char* error;
  };
  // The grid flag picks the parser. Positions are line:column counted from 1 and point at the
  // offending value: in the first case the t of true is the 20th character.
  const Case cases[] = {
      {R"((set: {"R": {"hp": true}}))", false, "1:20: data did not match any variant of untagged enum Cell"},
      {R"((set: {"R": {"hp": 'c'}}))", false, "1:20: data did not match any variant of untagged enum Cell"},
      {R"((add: [(file: "x", like: "y", set: {"hp": None})]))", false,
       "1:43: data did not match any variant of untagged enum Cell"},
      {R"((colour: []))", false, "unknown field `colour` of `CarsPatch`, expected one of `remove`, `set`, `add`"},
      {R"((Remove: []))", false, "unknown field `Remove` of `CarsPatch`"},
      {R"((remove: [], remove: []))", false, "duplicate field `remove` of `CarsPatch`"},
      {R"((add: [(file: "x")]))", false, "missing field `like` of `NewRow`"},
      {R"((add: [(file: "x", like: "y", hp: 1)]))", false, "unknown field `hp` of `NewRow`, expected one of `file`, `like`, `set`"},
      {R"(GridPatch(remove: {}))", false, "expected record `CarsPatch`, found `GridPatch`"},
      {R"(NewRow(file: "a", like: "b"))", false, "expected record `CarsPatch`"},
      {R"(() ())", false, "expected the end of the text"},
      {R"((set: []))", false, "1:7:"},
      {R"((remove: {"a": ["b"]}, set: {}))", true, "unknown field `set` of `GridPatch`, expected one of `remove`, `add`"},
      {R"(CarsPatch())", true, "expected record `GridPatch`, found `CarsPatch`"},
      {R"((add: {"a": "b"}))", true, "1:13:"},
      {R"((add: {"a": [1]}))", true, "1:14:"},
  };
  for (const Case& c : cases) {
    const std::string error = c.grid ? error_of(parse_grid_patch(c.text)) : error_of(parse_cars_patch(c.text));
    // Searches for a part of the message, so a case may leave out the position or the list of
    // expected names.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave " << error;
  }
}

TEST(TablePatch, DeepNestingIsRefusedWhereATextBelongs) {
  // The opening text is 9 characters long, so the first bracket, at column 10, opens the list. The
  // second, at column 11, stands where a string belongs, and reading stops there without
  // descending into the other 198.
  std::string deep = "(remove: ";
  for (int i = 0; i < 200; ++i) deep += "[";
  auto patch = parse_cars_patch(deep);
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().full(), "1:11: expected a string, found `[`");
}

}  // namespace
}  // namespace brenvik::mods
