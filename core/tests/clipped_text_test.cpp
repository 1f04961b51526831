/*
 * Checks that quoted and plain clipping limit a text by characters, while the note after a cut
 * gives the full length in bytes.
 */
#include "brenvik/core/clipped_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenvik::core {
namespace {

TEST(QuoteClipped, KeepsShortTextsWholeAndCutsLongOnesAtACharacter) {
  struct Case {
    std::string in;
    std::size_t characters;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 3, "\"abc\""},
      {"abcd", 3, "\"abc\u2026\" (4 bytes)"},
      {"a\nb", 2, "\"a\\n\u2026\" (3 bytes)"},
      {"\u00e9\u00e9\u00e9", 2, "\"\u00e9\u00e9\u2026\" (6 bytes)"},  // two-byte characters are not split
      {"", 0, "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_clipped(c.in, c.characters), c.out) << c.in;
}

TEST(ClipText, EscapesControlsAndCutsLongTexts) {
  EXPECT_EQ(clip_text("a\nb", 10), "a\\u{a}b");
  EXPECT_EQ(clip_text("abcd", 2), "ab\u2026 (4 bytes)");
}

TEST(QuoteClipped, AHugeTextGivesAShortLine) {
  // Uses the default limit, so output stays short however long the input is.
  const std::string huge(500'000, 'x');
  const std::string line = quote_clipped(huge);
  EXPECT_EQ(line, "\"" + std::string(logged_text_characters, 'x') + "\u2026\" (500000 bytes)");
}

}  // namespace
}  // namespace brenvik::core
