// Replacement texture names, and where an archive entry lands below the pack.
#include <gtest/gtest.h>

#include "brenvik/mods/import/texture_name.hpp"
#include "brenvik/mods/import/texture_pack.hpp"

namespace brenvik::mods {
namespace {

TEST(TextureName, SplitsTwoOrThreeHexFields) {
  struct Case {
    std::string_view name;
    std::optional<TextureNameParts> parts;
  };
  // Two fields leave the middle member 0, and three fill it. Sixteen F digits are the largest
  // value 64 bits hold, so a seventeenth digit is refused. One plus sign per field is accepted,
  // two are not, and an empty field as in "1--2.png" refuses the name.
  const Case cases[] = {
      {"abc-12345678.png", TextureNameParts{0xabc, 0, 0x12345678}},
      {"abc-def-12345678.DDS", TextureNameParts{0xabc, 0xdef, 0x12345678}},
      {"sub/1f-8a4.png", TextureNameParts{0x1f, 0, 0x8a4}},
      {"+FFFFFFFFFFFFFFFF-+0.Png", TextureNameParts{0xffffffffffffffff, 0, 0}},
      {"10000000000000000-1.png", std::nullopt},  // overflows 64 bits
      {"abc.png", std::nullopt},
      {"abc-12345678.jpg", std::nullopt},
      {"a-b-c-d.png", std::nullopt},
      {"xyz-1.png", std::nullopt},
      {"-1.png", std::nullopt},
      {"1--2.png", std::nullopt},
      {"1-2.", std::nullopt},
      {"1-2", std::nullopt},
      {"++1-2.png", std::nullopt},
      {"1-2.png.txt", std::nullopt},
      {"1-\xff.png", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_texture_name(c.name), c.parts) << c.name;
  // A path argument gives the same parts as text, with its folders ignored.
  EXPECT_EQ(split_texture_name(std::filesystem::path("/packs/x/1f-8a4.dds")), (TextureNameParts{0x1f, 0, 0x8a4}));
}

TEST(TextureName, ArchiveEntriesStayInsideAndLoseTheirReplacementsPrefix) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> target;
  };
  // The target starts after the last replacements folder, in any case:
  // "a/REPLACEMENTS/b/replacements/1f-8a4.png" gives "1f-8a4.png". A ".." may cancel an earlier
  // folder but not climb above the root, so "a/../../1f-8a4.png" is refused. The entry with a NUL
  // passes its length, 11, because a view made from the bare literal would end at the NUL and test
  // another name.
  const Case cases[] = {
      {"textures/TKLM-50826/replacements/sub/1f-8a4.png", "sub/1f-8a4.png"},
      {"Replacements/1f-8a4.png", "1f-8a4.png"},
      {"a/REPLACEMENTS/b/replacements/1f-8a4.png", "1f-8a4.png"},
      {"plain/1f-8a4.png", "plain/1f-8a4.png"},
      {"a\\b\\1f-8a4.png", "a/b/1f-8a4.png"},           // '\' separates too
      {"a/./b//1f-8a4.png", "a/b/1f-8a4.png"},
      {"a/../1f-8a4.png", "1f-8a4.png"},
      {"replacements/x/../1f-8a4.png", "1f-8a4.png"},
      {"../1f-8a4.png", std::nullopt},
      {"a/../../1f-8a4.png", std::nullopt},
      {"a\\..\\..\\1f-8a4.png", std::nullopt},
      {"replacements/../../1f-8a4.png", std::nullopt},
      {"/abs/1f-8a4.png", std::nullopt},
      {"\\abs\\1f-8a4.png", std::nullopt},
      {"C:1f-8a4.png", std::nullopt},
      {"c:\\x\\1f-8a4.png", std::nullopt},
      {"folder/1f-8a4.png/", std::nullopt},
      {"folder\\", std::nullopt},
      {"replacements/readme.txt", std::nullopt},
      {std::string_view("1f-8a4\0.png", 11), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto target = archive_entry_target(c.name);
    // Refused names are settled first, since the target may be dereferenced only when it holds a
    // value.
    if (!c.target) {
      EXPECT_EQ(target, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(target) << c.name;
    // The generic form uses forward slashes, so names that came with backslashes compare with the
    // same expected text.
    EXPECT_EQ(target->generic_string(), *c.target) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::mods
