#pragma once
// The baked fonts: Cabin SemiBold and Cabin Bold, with DejaVu Sans (and Sans Bold) merged behind
// them for Latin Extended, Greek, Cyrillic, punctuation, currency signs, arrows, common symbols,
// dingbats and U+FFFD, at each size the theme uses, and ImGui's own monospace font. Characters
// of CJK and the other scripts that Droid Sans Fallback covers are baked when a text first shows
// them. Every merged font is sized so that its small letters stand as tall as Cabin's. A character no
// font has is drawn as U+FFFD.

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace brenvik::modmanager::toolkit::detail {

struct FontSet {
  struct Entry {
    std::string family;
    float size = 0.0f;  // pixels
    ImFont* font = nullptr;
  };
  float scale = 1.0f;
  ImFontAtlas* atlas = nullptr;
  std::vector<Entry> entries;  // the body size's Cabin first: the atlas's default font
  // Characters baked when a text showed them, and those asked for that no font has.
  std::vector<unsigned> added;
  std::vector<unsigned> unavailable;
  std::vector<unsigned short> added_ranges;  // of the last build, kept while the atlas uses them

  // The font of the family nearest to `size` pixels (the cabin family for an unknown one).
  const Entry& find(std::string_view family, float size) const;
  // Whether every font of the set draws the character as itself.
  bool covers(unsigned codepoint) const;
  // Bakes the characters (none yet covered) that a font has, rebuilding the atlas: the fonts'
  // pointers change and the atlas's texture must be made again. Whether it was rebuilt.
  bool add(std::vector<unsigned> codepoints);
};

// Whether that font (with the fonts merged behind it) draws the character as itself.
bool draws_itself(const ImFont* font, unsigned codepoint);

// At most this many characters are baked on demand for the process: a text of many distinct
// characters costs a bounded atlas; later ones show as U+FFFD.
inline constexpr std::size_t kMostAddedCharacters = 4096;

// The atlas of this content scale, built on first use and kept for the process (headless
// drivers share it; it is only used from one thread at a time).
FontSet& shared_fonts(float scale);

// The embedded font files.
std::span<const unsigned char> cabin_semibold_file();
std::span<const unsigned char> cabin_bold_file();
std::span<const unsigned char> dejavu_sans_file();
std::span<const unsigned char> dejavu_sans_bold_file();
std::span<const unsigned char> droid_fallback_file();

}  // namespace brenvik::modmanager::toolkit::detail
