/*
 * Checks the text form of a Stamp in both directions. write_stamp has one fixed layout, compared
 * byte for byte including the \r\n line ends and trailing commas, while parse_stamp also takes
 * other layouts, field orders and extra fields. A round trip ties the two together: what is
 * written must parse back to an equal Stamp.
 */
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/mods/patch/stamp.hpp"

namespace brenvik::mods {
namespace {

using ::testing::HasSubstr;

TEST(Stamp, GoldenText) {
  const Stamp stamp{17, {{"cvan", true}}, {}};
  EXPECT_EQ(write_stamp(stamp).value(),
            "(\r\n"
            "    fingerprint: 17,\r\n"
            "    vehicles: [\r\n"
            "        (\"cvan\", true),\r\n"
            "    ],\r\n"
            "    left_hand_drive: [],\r\n"
            ")");
}

TEST(Stamp, EmptyListsStandOnOneLine) {
  EXPECT_EQ(write_stamp({}).value(), "(\r\n    fingerprint: 0,\r\n    vehicles: [],\r\n    left_hand_drive: [],\r\n)");
}

TEST(Stamp, SeveralEntriesAndEscapes) {
  // The largest 64-bit fingerprint must come out in full as an unsigned number. The quote,
  // backslash and tab must be escaped, or the strings would not read back as the same names.
  const Stamp stamp{std::numeric_limits<std::uint64_t>::max(),
                    {{"cvan", false}, {"q\"uote\\d", true}},
                    {"cvan", "tab\there"}};
  EXPECT_EQ(write_stamp(stamp).value(),
            "(\r\n"
            "    fingerprint: 18446744073709551615,\r\n"
            "    vehicles: [\r\n"
            "        (\"cvan\", false),\r\n"
            "        (\"q\\\"uote\\\\d\", true),\r\n"
            "    ],\r\n"
            "    left_hand_drive: [\r\n"
            "        \"cvan\",\r\n"
            "        \"tab\\there\",\r\n"
            "    ],\r\n"
            ")");
}

TEST(Stamp, ReadsBackWhatItWrites) {
  // 1 << 63 is beyond a signed 64-bit integer. The repeated "a" with two different flags must
  // survive in order, so entries may not be merged by name.
  const Stamp stamps[] = {
      {},
      {17, {{"cvan", true}}, {}},
      {1ull << 63, {{"a", false}, {"b", true}, {"a", true}}, {"b", "\u00e9t\u00e9"}},
  };
  for (const auto& stamp : stamps) EXPECT_EQ(parse_stamp(write_stamp(stamp).value()).value(), stamp);
}

TEST(Stamp, ReadingAnyLayout) {
  struct Case {
    const char* text;
    std::optional<Stamp> expected;
  };
  // fingerprint and vehicles are required. An unknown field is skipped with its whole value, even
  // a nested record, but a record name, if given, has to be Stamp.
  const Case cases[] = {
      {"(fingerprint: 5, vehicles: [(\"a\", true)], left_hand_drive: [\"a\"])", Stamp{5, {{"a", true}}, {"a"}}},
      {"Stamp(vehicles: [], fingerprint: 5)", Stamp{5, {}, {}}},  // left_hand_drive may be left out
      {"(fingerprint: 5, notes: \"extra\", vehicles: [], built_by: (tool: 1))", Stamp{5, {}, {}}},
      {"(vehicles: [])", std::nullopt},
      {"(fingerprint: 5)", std::nullopt},
      {"(fingerprint: -5, vehicles: [])", std::nullopt},
      {"(fingerprint: 5, vehicles: [(\"a\")])", std::nullopt},
      {"(fingerprint: 5, vehicles: []", std::nullopt},
      {"Other(fingerprint: 5, vehicles: [])", std::nullopt},
      {"(fingerprint: 5, vehicles: []) trailing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_stamp(c.text);
    if (c.expected) {
      // ASSERT leaves the test here on a failure, before the next line dereferences a result that
      // holds no value.
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().full();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
  EXPECT_THAT(parse_stamp("(vehicles: [])").error().full(), HasSubstr("missing field `fingerprint` of `Stamp`"));
}

}  // namespace
}  // namespace brenvik::mods
