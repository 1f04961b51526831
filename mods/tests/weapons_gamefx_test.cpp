/*
 * Checks how a typed effect name is looked up in a fixed table of entries written as kind:name.
 * The lookup trims the text, ignores case and accepts either the whole entry or the part after the
 * colon. Its result is the table's own spelling, or an error that quotes what was asked.
 */
#include <gtest/gtest.h>

#include "brenvik/mods/weapons/gamefx.hpp"

namespace brenvik::mods {
namespace {

TEST(GamefxName, FindsTheTableTextWholeOrAfterTheColon) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"group:GUNflashP", "group:GUNflashP"},
      {"GROUP:gunflashp", "group:GUNflashP"},
      {"gunflashp", "group:GUNflashP"},
      {"  GUNflashM\t", "group:GUNflashM"},
      {"\u3000TEARGAS\u2003", "group:TEARGAS"},
      {"STAexplode", "source:STAexplode"},
      {"source:staexplode1", "source:STAexplode1"},
      {"NPCspit", "group:NPCspit"},  // the last entry
      // The first entry of a name that stands twice, in its own kind.
      {"STAoillampFLAME", "group:STAoillampFLAME"},
      {"source:CARtyresmoke", "source:CARtyresmoke"},
  };
  for (const auto& [name, entry] : cases) {
    auto found = gamefx_name(name);
    ASSERT_TRUE(found) << name << ": " << found.error().full();
    EXPECT_EQ(*found, entry) << name;
  }
}

TEST(GamefxName, ReturnsTheTablesOwnText) {
  auto found = gamefx_name("laser");
  ASSERT_TRUE(found);
  // data() yields addresses, so equality here means the result views the table itself; a copy of
  // the same letters would fail.
  EXPECT_EQ(found->data(), gamefx_table()[39].data());
}

TEST(GamefxName, UnknownNamesFailWithTheQuotedTrimmedName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"explode", "no GAMEfx group \"explode\""},
      {"group", "no GAMEfx group \"group\""},
      {"source", "no GAMEfx group \"source\""},
      {"  GUN flashP ", "no GAMEfx group \"GUN flashP\""},
      {"group:STAexplode", "no GAMEfx group \"group:STAexplode\""},
      {"a\"b\\c\x01", "no GAMEfx group \"a\\\"b\\\\c\\u{1}\""},
      {"", "no GAMEfx group \"\""},
  };
  for (const auto& [name, message] : cases) {
    auto found = gamefx_name(name);
    ASSERT_FALSE(found) << name;
    EXPECT_EQ(found.error().full(), message);
  }
}

TEST(GamefxTable, HoldsOneHundredAndFourKindPrefixedNames) {
  const auto& table = gamefx_table();
  EXPECT_EQ(table.size(), 104u);
  EXPECT_EQ(table.front(), "group:STAoillampFLAME");
  EXPECT_EQ(table[19], "source:STAexplode");
  EXPECT_EQ(table.back(), "group:NPCspit");
  for (std::string_view entry : table)
    EXPECT_TRUE(entry.starts_with("group:") || entry.starts_with("source:")) << entry;
}

}  // namespace
}  // namespace brenvik::mods
