#pragma once
// The window's look: text styles, colours and spacing, all in points. The default is the mod
// manager's dark theme.

#include <string>

#include "brenvik/modmanager/toolkit/geometry.hpp"
#include "brenvik/modmanager/toolkit/text.hpp"

namespace brenvik::modmanager::toolkit {

struct FontSpec {
  std::string family;
  float size = 19.0f;
};

struct Theme {
  FontSpec small{std::string(kCabin), 14.0f};
  FontSpec body{std::string(kCabin), 19.0f};
  FontSpec button{std::string(kCabin), 19.0f};
  FontSpec monospace{std::string(kMonospace), 16.0f};
  FontSpec heading{std::string(kCabinBold), 22.0f};

  Colour text{210, 212, 216};
  Colour window_fill{27, 30, 37};
  Colour panel_fill{22, 25, 31};
  Colour widget_fill{40, 45, 56};
  Colour widget_hovered{52, 58, 72};
  Colour widget_active{60, 67, 83};
  Colour stroke{54, 60, 74};
  Colour selection{214, 196, 34, 90};
  Colour link{126, 178, 232};
  Colour tooltip_fill{36, 40, 49};
  // A progress bar: its filled part, and its text where it lies over that part (elsewhere the
  // text colour over the widget fill).
  Colour progress_fill{214, 196, 34};
  Colour progress_text{18, 21, 28};
  // The modal's backdrop: drawn at this fixed alpha from its first frame.
  Colour backdrop{0, 0, 0, 150};
  // The foreground of a caller-painted button in its three states.
  Colour foreground_inactive{190, 192, 198};
  Colour foreground_hovered{238, 238, 238};
  Colour foreground_pressed{255, 255, 255};

  Vec2 item_spacing{8.0f, 6.0f};
  Vec2 button_padding{8.0f, 4.0f};
  Vec2 window_margin{10.0f, 8.0f};
  float disabled_alpha = 0.45f;
  float combo_width = 180.0f;

  const FontSpec& font(TextStyle style) const;
};

}  // namespace brenvik::modmanager::toolkit
