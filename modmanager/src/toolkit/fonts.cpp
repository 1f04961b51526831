#include "fonts.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "brenvik/modmanager/toolkit/text.hpp"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

namespace brenvik::modmanager::toolkit::detail {
namespace {

// Cabin: Basic Latin, Latin-1 and the general punctuation of – · … and the quotes.
const ImWchar kCabinRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
// Behind it: Latin Extended, Greek, Cyrillic, punctuation, currency signs (€), letter-like
// symbols, arrows, mathematical operators, geometric shapes, symbols, dingbats (✓) and U+FFFD.
const ImWchar kFallbackRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
                                   0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x25A0, 0x25FF, 0x2600, 0x26FF,
                                   0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0};

// The sizes the views use, in points: body first (the atlas's default font), small, buttons,
// heading.
constexpr float kProportionalSizes[] = {19.0f, 14.0f, 17.0f, 22.0f};
constexpr float kMonospaceSize = 16.0f;

// A font's x-height (of its letter x) as a share of the height ImGui sizes it by (ascent less
// descent): merged fonts are matched by their small letters, which most of a text is.
float x_share(std::span<const unsigned char> file) {
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0))) return 0.0f;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!stbtt_GetCodepointBox(&info, 'x', &x0, &y0, &x1, &y1)) return 0.0f;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  return ascent > descent ? static_cast<float>(y1) / static_cast<float>(ascent - descent) : 0.0f;
}

// The size at which a merged font's small letters stand as tall as those of the font it is merged
// into.
float matched_size(float pixels, std::span<const unsigned char> main, std::span<const unsigned char> merged) {
  const float own = x_share(main);
  const float other = x_share(merged);
  return own > 0.0f && other > 0.0f ? std::round(pixels * own / other * 4.0f) / 4.0f : pixels;
}

ImFont* add_font(ImFontAtlas& atlas, std::span<const unsigned char> file, float pixels, const ImWchar* ranges,
                 bool merge) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes are the program's own, never freed
  config.MergeMode = merge;
  config.OversampleH = 2;
  config.OversampleV = 1;
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(file.data()), static_cast<int>(file.size()), pixels,
                                    &config, ranges);
}

// Runs of consecutive characters as ImGui's range pairs, ended by 0.
std::vector<unsigned short> ranges_of(const std::vector<unsigned>& sorted) {
  std::vector<unsigned short> ranges;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    ranges.push_back(static_cast<unsigned short>(sorted[i]));
    ranges.push_back(static_cast<unsigned short>(sorted[j]));
    i = j + 1;
  }
  ranges.push_back(0);
  return ranges;
}

void build(FontSet& set) {
  ImFontAtlas& atlas = *set.atlas;
  atlas.Clear();
  set.entries.clear();
  set.added_ranges = ranges_of(set.added);
  const ImWchar* added = set.added.empty() ? nullptr : set.added_ranges.data();
  const auto behind = [&](std::span<const unsigned char> main, std::span<const unsigned char> fallback, float pixels) {
    add_font(atlas, fallback, matched_size(pixels, main, fallback), kFallbackRanges, true);
    if (added) add_font(atlas, droid_fallback_file(), matched_size(pixels, main, droid_fallback_file()), added, true);
  };
  for (float points : kProportionalSizes) {
    const float pixels = std::round(points * set.scale);
    ImFont* cabin = add_font(atlas, cabin_semibold_file(), pixels, kCabinRanges, false);
    behind(cabin_semibold_file(), dejavu_sans_file(), pixels);
    set.entries.push_back({std::string(kCabin), pixels, cabin});
    ImFont* bold = add_font(atlas, cabin_bold_file(), pixels, kCabinRanges, false);
    behind(cabin_bold_file(), dejavu_sans_bold_file(), pixels);
    set.entries.push_back({std::string(kCabinBold), pixels, bold});
  }
  ImFontConfig mono;
  mono.SizePixels = std::round(kMonospaceSize * set.scale);
  ImFont* monospace = atlas.AddFontDefault(&mono);
  add_font(atlas, dejavu_sans_file(), mono.SizePixels, kFallbackRanges, true);
  if (added) add_font(atlas, droid_fallback_file(), mono.SizePixels, added, true);
  set.entries.push_back({std::string(kMonospace), mono.SizePixels, monospace});
  atlas.Build();
}

}  // namespace

const FontSet::Entry& FontSet::find(std::string_view family, float size) const {
  const Entry* best = nullptr;
  const bool known = family == kCabin || family == kCabinBold || family == kMonospace;
  const std::string_view wanted = known ? family : kCabin;
  for (const Entry& entry : entries) {
    if (entry.family != wanted) continue;
    if (!best || std::fabs(entry.size - size) < std::fabs(best->size - size)) best = &entry;
  }
  return *best;
}

bool draws_itself(const ImFont* font, unsigned codepoint) {
  return codepoint <= 0xFFFF && font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)) != nullptr;
}

// Every font, not only the default one: a text is drawn in the font of its style, and a character
// one of them lacks is baked from the fallback font for all.
bool FontSet::covers(unsigned codepoint) const {
  return std::all_of(entries.begin(), entries.end(), [&](const Entry& entry) { return draws_itself(entry.font, codepoint); });
}

bool FontSet::add(std::vector<unsigned> codepoints) {
  std::sort(codepoints.begin(), codepoints.end());
  codepoints.erase(std::unique(codepoints.begin(), codepoints.end()), codepoints.end());
  std::vector<unsigned> fresh;
  for (unsigned c : codepoints) {
    // ImGui's characters are 16 bits; beyond them, and what no font had, stays U+FFFD.
    if (c > 0xFFFF || c < 0x80 || covers(c) || std::binary_search(unavailable.begin(), unavailable.end(), c)) continue;
    if (added.size() + fresh.size() >= kMostAddedCharacters) break;
    fresh.push_back(c);
  }
  if (fresh.empty()) return false;
  added.insert(added.end(), fresh.begin(), fresh.end());
  std::sort(added.begin(), added.end());
  build(*this);
  // What the fallback font lacks is not asked for again.
  std::vector<unsigned> still;
  for (unsigned c : fresh) {
    if (!covers(c)) still.push_back(c);
  }
  if (!still.empty()) {
    unavailable.insert(unavailable.end(), still.begin(), still.end());
    std::sort(unavailable.begin(), unavailable.end());
    std::erase_if(added, [&](unsigned c) { return std::binary_search(still.begin(), still.end(), c); });
  }
  return true;
}

FontSet& shared_fonts(float scale) {
  static std::map<float, std::unique_ptr<FontSet>> sets;
  auto& set = sets[scale];
  if (!set) {
    set = std::make_unique<FontSet>();
    set->scale = scale;
    set->atlas = IM_NEW(ImFontAtlas)();
    build(*set);
  }
  return *set;
}

}  // namespace brenvik::modmanager::toolkit::detail
