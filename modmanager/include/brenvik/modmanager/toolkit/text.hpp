#pragma once
// Styled text: what a label, button or heading shows. A text style names a size and a font
// family of the theme; a rich text may replace the size, the family or the colour of its style.

#include <optional>
#include <string>
#include <string_view>

#include "brenvik/modmanager/toolkit/geometry.hpp"

namespace brenvik::modmanager::toolkit {

enum class TextStyle : std::uint8_t { small, body, button, monospace, heading };

// The font families the toolkit bakes: Cabin SemiBold, Cabin Bold (each with the default fonts
// behind it for the characters Cabin lacks) and the monospace font.
inline constexpr std::string_view kCabin = "cabin";
inline constexpr std::string_view kCabinBold = "cabin-bold";
inline constexpr std::string_view kMonospace = "monospace";

struct RichText {
  std::string text;
  TextStyle style = TextStyle::body;
  std::optional<float> size;          // points; replaces the style's size
  std::optional<std::string> family;  // replaces the style's family
  std::optional<Colour> colour;       // replaces the theme's text colour
  bool strong = false;                // the bold family at the style's size

  RichText() = default;
  RichText(std::string text_) : text(std::move(text_)) {}  // NOLINT: texts convert
  RichText(std::string_view text_) : text(text_) {}        // NOLINT
  RichText(const char* text_) : text(text_) {}             // NOLINT

  RichText& with_style(TextStyle s) { style = s; return *this; }
  RichText& with_size(float points) { size = points; return *this; }
  RichText& with_family(std::string_view name) { family = std::string(name); return *this; }
  RichText& with_colour(Colour c) { colour = c; return *this; }
  RichText& with_strong() { strong = true; return *this; }
};

}  // namespace brenvik::modmanager::toolkit
