// Texts as drawn: the Cabin glyphs of – · …, Greek, Cyrillic and symbols at Cabin's size, CJK
// baked when first drawn, U+FFFD for a glyph no font has and for invalid UTF-8, and the
// registry's JSON form.

#include <gtest/gtest.h>
#include <imgui.h>

#include "brenvik/modmanager/toolkit/headless.hpp"
#include "brenvik/modmanager/toolkit/registry.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "toolkit/fonts.hpp"

namespace brenvik::modmanager::toolkit {
namespace {

// ImGui reads this as pairs of first and last character, ended by a zero; each pair here covers a
// single character. The atlas keeps the pointer and not a copy, so the array has to live until
// Build.
const ImWchar kPunctuation[] = {0x2013, 0x2013, 0x00B7, 0x00B7, 0x2026, 0x2026, 0};

// Loads one font file with nothing merged behind it, so a glyph found in the result can only come
// from that file.
ImFont* font_alone(ImFontAtlas& atlas, std::span<const unsigned char> file) {
  ImFontConfig config;
  // The bytes belong to the caller. With the default of true, the atlas would free them when it is
  // destroyed.
  config.FontDataOwnedByAtlas = false;
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(file.data()), static_cast<int>(file.size()), 19.0f, &config,
                                    kPunctuation);
}

TEST(Fonts, DashMiddleDotAndEllipsisComeFromCabin) {
  ImFontAtlas alone;
  ImFont* cabin = font_alone(alone, detail::cabin_semibold_file());
  ImFont* dejavu = font_alone(alone, detail::dejavu_sans_file());
  // Glyphs and their widths exist only after Build, so both fonts are added first and the lookups
  // follow.
  alone.Build();
  const detail::FontSet& fonts = detail::shared_fonts(1.0f);
  ImFont* baked = fonts.find(kCabin, 19.0f).font;
  // The advance width serves as the fingerprint: the shared font must have exactly the width of
  // Cabin alone and a different one from DejaVu. This works only for characters whose widths
  // differ between the two fonts at 19 pixels.
  for (const ImWchar c : {0x2013, 0x00B7, 0x2026}) {
    const ImFontGlyph* own = cabin->FindGlyphNoFallback(c);
    const ImFontGlyph* drawn = baked->FindGlyphNoFallback(c);
    ASSERT_NE(own, nullptr) << std::hex << c;
    ASSERT_NE(drawn, nullptr) << std::hex << c;
    EXPECT_EQ(drawn->AdvanceX, own->AdvanceX) << std::hex << c;
    EXPECT_NE(drawn->AdvanceX, dejavu->FindGlyphNoFallback(c)->AdvanceX) << std::hex << c << " is not the default font's";
  }
}

TEST(Fonts, MissingGlyphIsTheReplacementCharacter) {
  const detail::FontSet& fonts = detail::shared_fonts(1.0f);
  for (const auto& entry : fonts.entries) {
    // FindGlyphNoFallback gives null for a missing glyph, so this proves that U+FFFD itself is
    // baked. The next check uses FindGlyph, which falls back, and reads from the codepoint which
    // glyph was substituted.
    ASSERT_NE(entry.font->FindGlyphNoFallback(0xFFFD), nullptr) << entry.family;
    EXPECT_EQ(entry.font->FindGlyph(0xE000)->Codepoint, 0xFFFD) << entry.family;  // private use: no font has it
  }
  // The default fonts behind Cabin bring Greek and Cyrillic.
  ImFont* cabin = fonts.find(kCabin, 19.0f).font;
  EXPECT_NE(cabin->FindGlyphNoFallback(0x03A9), nullptr);  // Ω
  EXPECT_NE(cabin->FindGlyphNoFallback(0x0416), nullptr);  // Ж
  EXPECT_NE(cabin->FindGlyphNoFallback(0x0141), nullptr);  // Ł
}

TEST(Fonts, LatinGreekAndCyrillicLettersStandEquallyTall) {
  const detail::FontSet& fonts = detail::shared_fonts(1.0f);
  // Pairs drawn alike: H and Greek Eta, H and Cyrillic En, x and Cyrillic ha.
  const std::pair<ImWchar, ImWchar> alike[] = {{'H', 0x0397}, {'H', 0x041D}, {'x', 0x0445}};
  for (const auto& entry : fonts.entries) {
    if (entry.family == kMonospace) continue;
    for (const auto& [latin_char, other_char] : alike) {
      const ImFontGlyph* latin = entry.font->FindGlyphNoFallback(latin_char);
      const ImFontGlyph* other = entry.font->FindGlyphNoFallback(other_char);
      ASSERT_NE(latin, nullptr);
      ASSERT_NE(other, nullptr) << std::hex << other_char;
      // Y0 is a glyph's top edge and Y1 its bottom, with y growing downwards. Equal heights and
      // equal bottoms, each within a pixel, mean that a fallback font was scaled and placed to
      // match the Latin letters beside it.
      EXPECT_NEAR(other->Y1 - other->Y0, latin->Y1 - latin->Y0, 1.0f) << entry.family << " " << entry.size << " " << std::hex << other_char;
      EXPECT_NEAR(other->Y1, latin->Y1, 1.0f) << "on one baseline: " << entry.family << " " << std::hex << other_char;
    }
  }
}

TEST(Fonts, CommonSymbolsAreBaked) {
  const detail::FontSet& fonts = detail::shared_fonts(1.0f);
  for (const auto& entry : fonts.entries) {
    for (const ImWchar c : {0x20AC, 0x2713, 0x2192, 0x00A9}) {  // € ✓ → ©
      // Looked up without fallback, since FindGlyph would hand back U+FFFD for a missing symbol
      // and the check could not fail.
      EXPECT_NE(entry.font->FindGlyphNoFallback(c), nullptr) << entry.family << " " << std::hex << c;
    }
  }
}

TEST(Texts, CjkIsBakedWhenFirstDrawn) {
  ScriptedPlatform platform;
  HeadlessDriver driver(platform);
  const auto view = [](Frame& frame) { frame.central_panel([](Ui& ui) { ui.label("\u6771\u4eac\u306e\u8eca"); }); };  // 東京の車
  // This frame is the first to draw the four characters, which gets them baked; the registry of
  // the next frame is the one examined. With a single frame the label could still count them as
  // missing.
  driver.frame(view);
  const Registry& registry = driver.frame(view);
  const Item* label = registry.find("\u6771\u4eac\u306e\u8eca");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->missing_glyphs, 0);
  for (const ImWchar c : {0x6771, 0x4EAC, 0x306E, 0x8ECA}) {
    EXPECT_TRUE(detail::shared_fonts(1.0f).covers(c)) << std::hex << c;
  }
  const Registry& odd = driver.frames(2, [](Frame& frame) { frame.central_panel([](Ui& ui) { ui.label("\ue000"); }); });
  EXPECT_EQ(odd.find("\ue000")->missing_glyphs, 1) << "a character no font has stays U+FFFD";
}

// A text of Greek, €, ✓, CJK (baked when first drawn) and a character no font has, in every
// text style: each label counts the characters that its own style's font draws as U+FFFD, which
// is the one no font has.
TEST(Texts, MissingGlyphsAreCountedInTheFontOfTheLabelsStyle) {
  const Theme theme;
  const std::string text = "\u0391\u03b8\u20ac\u2713\u6771\u4eac\ue000";  // Αθ€✓東京 and a private use one
  const std::vector<TextStyle> styles = {TextStyle::small, TextStyle::body, TextStyle::button, TextStyle::monospace,
                                         TextStyle::heading};
  ScriptedPlatform platform;
  HeadlessDriver driver(platform);
  const Registry& registry = driver.frames(2, [&](Frame& frame) {
    frame.central_panel([&](Ui& ui) {
      for (const TextStyle style : styles) ui.label(RichText(text).with_style(style));
    });
  });
  const std::vector<const Item*> labels = registry.all(ItemKind::label);
  // The labels are matched to the styles by position, so the counts must agree before labels[i] is
  // compared with styles[i].
  ASSERT_EQ(labels.size(), styles.size());
  for (std::size_t i = 0; i < styles.size(); ++i) {
    const FontSpec& spec = theme.font(styles[i]);
    // Looked up after the frames have been drawn, because the CJK characters enter the fonts only
    // through drawing.
    const ImFont* font = detail::shared_fonts(1.0f).find(spec.family, spec.size).font;
    int lacking = 0;
    for (const char32_t c : {U'\u0391', U'\u03b8', U'\u20ac', U'\u2713', U'\u6771', U'\u4eac', U'\ue000'}) {
      if (!detail::draws_itself(font, c)) ++lacking;
    }
    // Six of the seven characters must draw themselves and U+E000 must not. Fixing the number at 1
    // first keeps the next check from passing when both counts are wrong in the same way.
    EXPECT_EQ(lacking, 1) << spec.family << " " << spec.size;
    EXPECT_EQ(labels[i]->missing_glyphs, lacking) << spec.family << " " << spec.size;
  }
}

TEST(Fonts, FamiliesAndSizesOfTheTextStyles) {
  const detail::FontSet& fonts = detail::shared_fonts(1.0f);
  const Theme theme;
  for (const TextStyle style : {TextStyle::small, TextStyle::body, TextStyle::button, TextStyle::monospace, TextStyle::heading}) {
    const FontSpec& spec = theme.font(style);
    const auto& entry = fonts.find(spec.family, spec.size);
    // Comparing family and size catches a lookup that hands back some other entry when the wanted
    // one was not baked.
    EXPECT_EQ(entry.family, spec.family);
    EXPECT_EQ(entry.size, spec.size);
  }
  EXPECT_EQ(theme.small.size, 14.0f);
  EXPECT_EQ(theme.body.size, 19.0f);
  EXPECT_EQ(theme.button.size, 19.0f);
  EXPECT_EQ(theme.monospace.size, 16.0f);
  EXPECT_EQ(theme.heading.size, 22.0f);
  EXPECT_EQ(theme.heading.family, kCabinBold);
  // No text style has 17 pixels, so the loop above does not reach this size and it is checked by
  // itself.
  EXPECT_EQ(fonts.find(kCabin, 17.0f).size, 17.0f) << "the buttons' size is baked";
}

TEST(Texts, InvalidUtf8IsDrawnWithReplacementCharacters) {
  ScriptedPlatform platform;
  HeadlessDriver driver(platform);
  // One frame is enough here: the checks concern the text an item holds, not whether its glyphs
  // are baked.
  const Registry& registry = driver.frame([](Frame& frame) {
    frame.central_panel([](Ui& ui) {
      // The literal is split because a hex escape takes every hex digit that follows, and b is
      // one. The lone \xff becomes one U+FFFD, and the first two bytes of a cut-off three-byte
      // character together become one more.
      ui.label(std::string("a\xff" "b\xe2\x80"));
      // Neither byte can be part of valid UTF-8 here, so each is replaced by itself, giving two
      // characters.
      ui.button(std::string("\xc0\xaf"));
    });
  });
  EXPECT_NE(registry.find(ItemKind::label, "a\uFFFDb\uFFFD"), nullptr);
  EXPECT_NE(registry.find(ItemKind::button, "\uFFFD\uFFFD"), nullptr);
}

TEST(Registry, JsonKeepsEveryFieldWithTheFrameFirst) {
  Registry registry;
  registry.frame = 42;
  // The two items complement each other: this one has a checked state and no colour, the next a
  // colour and no checked state, and `enabled` differs. The coordinates are exact in binary, so
  // they can be compared with == after the round trip.
  registry.items.push_back({ItemKind::checkbox, "top/row/checkbox", "Turn \"on\"", {{1.0f, 2.5f}, {30.0f, 26.0f}}, false, true,
                            std::nullopt});
  registry.items.push_back({ItemKind::paint, "fill", "", {{0.0f, 0.0f}, {4.0f, 26.0f}}, true, std::nullopt,
                            Colour{214, 196, 34, 255}});
  const std::string json = registry_json(registry);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(json.rfind("{\"frame\":42,", 0), 0u) << json;
  const auto back = parse_registry_json(json);
  ASSERT_TRUE(back) << back.error().full();
  ASSERT_EQ(back->items.size(), 2u);
  EXPECT_EQ(back->frame, 42u);
  const Item& first = back->items[0];
  EXPECT_EQ(first.kind, ItemKind::checkbox);
  EXPECT_EQ(first.id, "top/row/checkbox");
  EXPECT_EQ(first.text, "Turn \"on\"");
  EXPECT_EQ(first.rect, (Rect{{1.0f, 2.5f}, {30.0f, 26.0f}}));
  EXPECT_FALSE(first.enabled);
  EXPECT_EQ(first.checked, true);
  EXPECT_EQ(back->items[1].colour, (Colour{214, 196, 34, 255}));
  // An item with an unknown kind and no other fields fails the whole parse; it is not skipped to
  // leave an empty list.
  EXPECT_FALSE(parse_registry_json("{\"frame\":1,\"items\":[{\"kind\":\"widget\"}]}"));
  EXPECT_FALSE(parse_registry_json("not json"));
}

}  // namespace
}  // namespace brenvik::modmanager::toolkit
