// The forgiving channel markup reader: text runs, case-blind end tags, stray and missing end tags,
// comments, declarations, Latin-1 bytes and the two errors.
#include <gtest/gtest.h>

#include <string_view>

#include "brenvik/mods/sound/markup.hpp"

namespace brenvik::mods {
namespace {

core::Result<SoundElement> parse(std::string_view text) {
  return parse_sound_markup(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SoundElement element(std::string name, std::string text, std::vector<SoundElement> children = {}) {
  return {std::move(name), std::move(text), std::move(children)};
}

struct MarkupCase {
  std::string_view input;
  SoundElement expected;
};

TEST(SoundMarkup, ReadsTheTreeAsTheRulesSay) {
  const MarkupCase cases[] = {
      // Text runs around a child join with one space; the child keeps its own.
      {"<a> x <b>y</b> z </a>", element("a", "x z", {element("b", "y")})},
      // End tags compare without ASCII case; a stray end tag changes nothing.
      {"<Track><n>1</c></n></TRACK>", element("Track", "", {element("n", "1")})},
      // An end tag closes the elements opened after its match.
      {"<a><b>text</a>", element("a", "", {element("b", "text")})},
      // Unclosed elements close at the end of the input.
      {"<a><b>1<c>2", element("a", "", {element("b", "1", {element("c", "2")})})},
      // Attributes are dropped; empty elements with or without a space before the slash.
      {"<SLOT id=\"3\" x><br/><br /></SLOT>", element("SLOT", "", {element("br", ""), element("br", "")})},
      // Comments (a '>' inside too), declarations and processing instructions are skipped.
      {"<?xml version=\"1.0\"?><!DOCTYPE x><a>1<!-- 2 > 3 -->4</a>", element("a", "1 4")},
      // Empty tags are ignored; character references stay as written.
      {"<a><>< >&amp; &lt;</a>", element("a", "&amp; &lt;")},
      // Two top-level elements: an outer element with an empty name holds both, and the text.
      {"t1<a/>t2<b>x</b>", element("", "t1 t2", {element("a", ""), element("b", "x")})},
      // Text outside the one root is dropped.
      {"before<a>in</a>after", element("a", "in")},
      // An end tag with an empty name matches only the outer element and closes nothing.
      {"<a>x</>y</a>", element("a", "x y")},
      // An unterminated comment ends the input.
      {"<a>1</a><!-- never <b>closed</b>", element("a", "1")},
  };
  for (const MarkupCase& c : cases) {
    const auto result = parse(c.input);
    ASSERT_TRUE(result) << c.input << ": " << result.error().full();
    EXPECT_EQ(*result, c.expected) << c.input;
  }
}

TEST(SoundMarkup, ReadsLatin1BytesAsTheirCharacters) {
  // 0xE9 is "é"; 0xA0 (no-break space) and 0x85 (next line) are white space.
  const auto result = parse("<name>\xa0 Caf\xe9\x85</name><x>\xa0 \xa0</x>");
  ASSERT_TRUE(result) << result.error().full();
  ASSERT_EQ(result->children.size(), 2u);
  EXPECT_EQ(result->children[0].text, "Caf\xc3\xa9");
  EXPECT_EQ(result->children[1].text, "");
  // A name holding a Latin-1 letter is kept, converted.
  const auto named = parse("<caf\xe9>1</CAF\xe9>");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "caf\xc3\xa9");
  EXPECT_EQ(named->text, "1");
}

TEST(SoundMarkup, RefusesAnUnterminatedTagAndAFileWithoutElements) {
  struct ErrorCase {
    std::string_view input;
    std::string_view message;
  };
  const ErrorCase cases[] = {
      {"<a><b", "unterminated tag"},
      {"<a>text</a", "unterminated tag"},
      {"only text", "no root element"},
      {"", "no root element"},
      {"<!-- a comment --><?pi?></stray> text", "no root element"},
      {"<!-- <a>", "no root element"},
  };
  for (const ErrorCase& c : cases) {
    const auto result = parse(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error().full(), c.message) << c.input;
  }
}

TEST(SoundMarkup, RefusesNestingBeyondItsBound) {
  std::string deep;
  for (std::size_t i = 0; i < kMaxMarkupDepth; ++i) deep += "<a>";
  auto result = parse(deep);
  ASSERT_TRUE(result) << result.error().full();
  std::size_t depth = 1;
  for (const SoundElement* at = &*result; !at->children.empty(); at = &at->children.front()) ++depth;
  EXPECT_EQ(depth, kMaxMarkupDepth);
  // Empty elements at the deepest level do not count; one more open element does.
  EXPECT_TRUE(parse(deep + "<b/>"));
  result = parse(deep + "<b>");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "elements nested more than 1000 deep");
}

TEST(SoundMarkup, DeepAndWideInputCostsInProportion) {
  // Many stray end tags and many siblings: each is looked at once.
  std::string input = "<root>";
  for (std::size_t i = 1; i < kMaxMarkupDepth; ++i) input += "<d>";
  for (int i = 0; i < 20000; ++i) input += "</x><e/>";
  input += "</root>";
  const auto result = parse(input);
  ASSERT_TRUE(result);
  const SoundElement* deepest = &*result;
  while (!deepest->children.empty() && deepest->children.front().name == "d") deepest = &deepest->children.front();
  EXPECT_EQ(deepest->children.size(), 20000u);
}

}  // namespace
}  // namespace brenvik::mods
