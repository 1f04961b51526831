// The text builders of the manager's look and the cut of long mod texts.

#include "brenvik/modmanager/palette.hpp"

#include "brenvik/modmanager/toolkit/ui.hpp"

namespace brenvik::modmanager {

toolkit::RichText button_text(std::string_view text, float size) { return toolkit::RichText(text).with_size(size); }

toolkit::RichText heading_text(std::string_view text) {
  return toolkit::RichText(text).with_family(toolkit::kCabinBold).with_size(22.0f).with_colour(kBright);
}

void section_heading(toolkit::Ui& ui, std::string_view text, std::optional<toolkit::Colour> colour) {
  toolkit::RichText heading = heading_text(text);
  if (colour) heading.colour = colour;
  const toolkit::Response label = ui.label(heading);
  // The bar is only painted: it takes no room in the layout.
  const float px = 1.0f / ui.frame().points_per_pixel();
  const float top = label.rect.max.y + 3.0f * px;
  ui.painter().fill_rect({{label.rect.min.x, top}, {label.rect.min.x + 28.0f * px, top + 2.0f * px}}, kAccent);
}

std::string cut_for_display(std::string_view text) {
  // Count characters, not bytes: a UTF-8 character starts at every byte that is no continuation.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == kMaxShownChars) return std::string(text.substr(0, i)) + "\u2026";
    ++characters;
  }
  return std::string(text);
}

}  // namespace brenvik::modmanager
