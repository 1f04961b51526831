/*
 * Checks the key tables that tell the patch and stamp readers which field they have met. A small
 * helper parses a record with a given table and returns the key indexes in text order, so the
 * tests can compare them with the declared order and the enums. Patch tables refuse unknown keys,
 * the stamp table skips them, and both report duplicates; a bit mask says which keys must be
 * present.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/core/ron/read.hpp"
#include "brenvik/mods/patch/keys.hpp"

namespace brenvik::mods {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Reads a record by a key table, noting each key index and skipping its value.
Result<std::vector<std::size_t>> indexes_of(const KeyTable& table, std::string_view text, std::uint32_t required = 0) {
  std::vector<std::size_t> seen;
  ron::Parser p(text);
  BRENVIK_CHECK(p.read_header());
  BRENVIK_CHECK(read_keyed_record(
      p, table,
      [&seen](ron::Parser& parser, std::size_t index) {
        // The index is noted before the value is read. The callback must then consume the value,
        // or the parser would stand at the value where it expects a comma or the closing
        // parenthesis.
        seen.push_back(index);
        return parser.skip_value();
      },
      required));
  BRENVIK_CHECK(p.finish());
  return seen;
}

TEST(PatchKeys, IndexesInDeclaredOrder) {
  // The numbers follow the table, not the text: remove is 0, set is 1 and add is 2, so add,
  // remove, set gives 2, 0, 1.
  EXPECT_THAT(indexes_of(cars_patch_keys, "(add: [], remove: [], set: {})").value(), ElementsAre(2, 0, 1));
  EXPECT_THAT(indexes_of(new_row_keys, "NewRow(set: {}, file: \"A\", like: \"B\")").value(), ElementsAre(2, 0, 1));
  EXPECT_THAT(indexes_of(grid_patch_keys, "GridPatch(add: {}, remove: {})").value(), ElementsAre(1, 0));
  EXPECT_THAT(indexes_of(stamp_keys, "(left_hand_drive: [], fingerprint: 1, vehicles: [])").value(),
              ElementsAre(2, 0, 1));
  // The enum values must equal the table positions; reordering one without the other would send a
  // value to the wrong field.
  EXPECT_EQ(static_cast<std::size_t>(CarsPatchKey::add), 2u);
  EXPECT_EQ(static_cast<std::size_t>(NewRowKey::like), 1u);
  EXPECT_EQ(static_cast<std::size_t>(GridPatchKey::add), 1u);
  EXPECT_EQ(static_cast<std::size_t>(StampKey::left_hand_drive), 2u);
}

TEST(PatchKeys, UnknownKeysOfThePatchRecordsAreRefused) {
  struct Case {
    const KeyTable* table;
    const char* text;
    const char* error;
  };
  // Positions count from 1 and point at the start of the offending key. In the second case "(set:
  // {}, " fills columns 1 to 10, so `sets` is at 1:11. Keys are case-sensitive, which is why
  // `Remove` is unknown, and a duplicate is reported where it occurs the second time.
  const Case cases[] = {
      {&cars_patch_keys, "(Remove: [])",
       "1:2: unknown field `Remove` of `CarsPatch`, expected one of `remove`, `set`, `add`"},
      {&cars_patch_keys, "(set: {}, sets: {})",
       "1:11: unknown field `sets` of `CarsPatch`, expected one of `remove`, `set`, `add`"},
      {&new_row_keys, "(file: \"A\", name: \"x\")",
       "1:13: unknown field `name` of `NewRow`, expected one of `file`, `like`, `set`"},
      {&grid_patch_keys, "(add: {}, set: {})",
       "1:11: unknown field `set` of `GridPatch`, expected one of `remove`, `add`"},
      {&cars_patch_keys, "(add: [], add: [])", "1:11: duplicate field `add` of `CarsPatch`"},
      {&grid_patch_keys, "Grid(add: {})", "expected record `GridPatch`"},
  };
  for (const auto& c : cases) {
    auto result = indexes_of(*c.table, c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_THAT(result.error().full(), HasSubstr(c.error)) << c.text;
  }
}

TEST(PatchKeys, UnknownKeysOfTheStampAreSkipped) {
  // The nested commas and brackets belong to the skipped value. `Vehicles` differs in case, so it
  // is skipped too and does not count as a duplicate of `vehicles`.
  EXPECT_THAT(indexes_of(stamp_keys, "(notes: [\"x\", (1, 2)], fingerprint: 3, Vehicles: {}, vehicles: [])").value(),
              ElementsAre(0, 1));
  // A skipped value must still be well-formed.
  EXPECT_FALSE(indexes_of(stamp_keys, "(notes: [1, fingerprint: 3)").has_value());
  EXPECT_THAT(indexes_of(stamp_keys, "(fingerprint: 1, fingerprint: 2)").error().full(),
              HasSubstr("duplicate field `fingerprint` of `Stamp`"));
}

TEST(PatchKeys, RequiredKeysAreCheckedInDeclaredOrder) {
  // Bit n of the mask requires the key with index n, so 0b011 asks for `fingerprint` and
  // `vehicles` and leaves `left_hand_drive` optional.
  const std::uint32_t both = 0b011;
  // Both required keys are absent, yet only the first in declared order is named. Column 21 is the
  // closing parenthesis, where the record turns out to be incomplete.
  EXPECT_THAT(indexes_of(stamp_keys, "(left_hand_drive: [])", both).error().full(),
              MatchesRegex("1:21: missing field `fingerprint` of `Stamp`"));
  EXPECT_THAT(indexes_of(stamp_keys, "(fingerprint: 1)", both).error().full(),
              HasSubstr("missing field `vehicles` of `Stamp`"));
  EXPECT_TRUE(indexes_of(stamp_keys, "(vehicles: [], fingerprint: 1)", both).has_value());
  // With the default mask of 0 no key is required, so an empty record passes.
  EXPECT_TRUE(indexes_of(cars_patch_keys, "()").has_value());
}

}  // namespace
}  // namespace brenvik::mods
