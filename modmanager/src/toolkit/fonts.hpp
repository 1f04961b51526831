#pragma once
// The baked fonts: Cabin SemiBold and Cabin Bold with DejaVu Sans (and Sans Bold) merged behind
// them for Latin Extended, Greek, Cyrillic and U+FFFD, at each size the theme uses, and ImGui's
// own monospace font. A glyph that no font has is drawn as U+FFFD.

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
  ImFontAtlas* atlas = nullptr;
  std::vector<Entry> entries;

  // The font of the family nearest to `size` pixels (the cabin family for an unknown one).
  const Entry& find(std::string_view family, float size) const;
};

// The atlas of this content scale, built on first use and kept for the process (headless
// drivers share it; it is only used from one thread at a time).
const FontSet& shared_fonts(float scale);

// The embedded font files.
std::span<const unsigned char> cabin_semibold_file();
std::span<const unsigned char> cabin_bold_file();
std::span<const unsigned char> dejavu_sans_file();
std::span<const unsigned char> dejavu_sans_bold_file();

}  // namespace brenvik::modmanager::toolkit::detail
