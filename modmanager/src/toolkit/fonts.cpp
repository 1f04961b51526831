#include "fonts.hpp"

#include <imgui.h>

#include <cmath>
#include <map>
#include <memory>

#include "brenvik/modmanager/toolkit/text.hpp"

namespace brenvik::modmanager::toolkit::detail {
namespace {

// Cabin: Basic Latin, Latin-1 and the general punctuation of – · … and the quotes.
const ImWchar kCabinRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
// Behind it: Latin Extended, Greek, Cyrillic, the rest of the punctuation and U+FFFD.
const ImWchar kFallbackRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0xFFFD, 0xFFFD, 0};

// The sizes the views use, in points: small, buttons, body, heading.
constexpr float kProportionalSizes[] = {14.0f, 17.0f, 19.0f, 22.0f};
constexpr float kMonospaceSize = 16.0f;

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

std::unique_ptr<FontSet> build(float scale) {
  auto set = std::make_unique<FontSet>();
  auto* atlas = IM_NEW(ImFontAtlas)();
  set->atlas = atlas;
  for (float points : kProportionalSizes) {
    const float pixels = std::round(points * scale);
    ImFont* cabin = add_font(*atlas, cabin_semibold_file(), pixels, kCabinRanges, false);
    add_font(*atlas, dejavu_sans_file(), pixels, kFallbackRanges, true);
    set->entries.push_back({std::string(kCabin), pixels, cabin});
    ImFont* bold = add_font(*atlas, cabin_bold_file(), pixels, kCabinRanges, false);
    add_font(*atlas, dejavu_sans_bold_file(), pixels, kFallbackRanges, true);
    set->entries.push_back({std::string(kCabinBold), pixels, bold});
  }
  ImFontConfig mono;
  mono.SizePixels = std::round(kMonospaceSize * scale);
  ImFont* monospace = atlas->AddFontDefault(&mono);
  add_font(*atlas, dejavu_sans_file(), mono.SizePixels, kFallbackRanges, true);
  set->entries.push_back({std::string(kMonospace), mono.SizePixels, monospace});
  atlas->Build();
  return set;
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

const FontSet& shared_fonts(float scale) {
  static std::map<float, std::unique_ptr<FontSet>> sets;
  auto& set = sets[scale];
  if (!set) set = build(scale);
  return *set;
}

}  // namespace brenvik::modmanager::toolkit::detail
