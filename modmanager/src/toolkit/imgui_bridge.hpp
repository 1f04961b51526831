#pragma once
// Conversions between the toolkit's plain types and ImGui's, and the font scope that puts a rich
// text's font in place. Only the toolkit's sources include this.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "brenvik/modmanager/toolkit/geometry.hpp"
#include "brenvik/modmanager/toolkit/text.hpp"
#include "frame_state.hpp"
#include "fonts.hpp"

namespace brenvik::modmanager::toolkit::detail {

inline ImVec2 im(Vec2 v) { return {v.x, v.y}; }
inline Vec2 vec(ImVec2 v) { return {v.x, v.y}; }
inline Rect rect(const ImRect& r) { return {vec(r.Min), vec(r.Max)}; }
inline ImRect im(const Rect& r) { return {im(r.min), im(r.max)}; }
inline ImVec4 im(Colour c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }
// With the disabled scope's fade (the style's alpha) applied.
inline ImU32 u32(Colour c) { return ImGui::GetColorU32(im(c)); }

// The text as drawn: itself when it is valid UTF-8, else with U+FFFD per maximal invalid part.
std::string_view shown_text(std::string_view text, std::string& storage);

// Puts the font of a text style, or of a rich text, in place for the scope's life.
class FontScope {
 public:
  FontScope(const FrameState& state, const RichText& text);
  FontScope(const FrameState& state, TextStyle style);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  void push(const FrameState& state, std::string_view family, float points);
  ImFont* font_ = nullptr;
  float old_scale_ = 1.0f;
};

}  // namespace brenvik::modmanager::toolkit::detail
