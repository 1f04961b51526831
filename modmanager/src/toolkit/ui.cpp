// The region's layout and its widgets. Each widget works out its size first, takes its place
// from the layout (so that rows from right to left and wrapping rows can place it), draws itself
// with ImGui at that place and records itself in the registry.

#include <algorithm>
#include <cmath>

#include "toolkit_log.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "imgui_bridge.hpp"

namespace brenvik::modmanager::toolkit {
namespace {

using detail::FontScope;
using detail::FrameState;
using detail::Layout;
using detail::im;
using detail::rect;
using detail::u32;


Rect united(const Rect& a, const Rect& b) {
  return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)}, {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

// Measured in the current font, so it is called with the widget's FontScope already in place: a 16
// pixel font with a vertical padding of 4 gives 24.
float frame_height() { return ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2.0f; }

// Tells ImGui about the area, so that windows and scroll areas measure their content.
void submit_area(const Rect& area, ImGuiID id = 0) {
  // The place comes from the layout and not from ImGui's own flow, so the cursor is moved there
  // first. ItemSize then grows the window's content to the area, and ItemAdd makes it the last
  // item, which is what a following IsItemHovered asks about.
  ImGui::SetCursorScreenPos(im(area.min));
  const ImRect bb = im(area);
  ImGui::ItemSize(bb);
  ImGui::ItemAdd(bb, id);
}

void hover_text(FrameState& state, std::string_view text) {
  // Asks about the item submitted last, so it has to be called before another item is added.
  if (text.empty() || !ImGui::IsItemHovered()) return;
  std::string storage;
  const std::string_view shown = detail::shown_text(text, storage);
  FontScope font(state, TextStyle::body);
  // Placed here from the text's own size, inside the screen: ImGui places a tooltip by the size
  // its last content had, so a new one near the edge would stick out for a frame.
  const ImGuiStyle& style = ImGui::GetStyle();
  // ImGui counts the wrap position from the window's edge, while the text starts after the
  // padding. The measuring below therefore takes the padding off: with a 16 pixel font and a
  // padding of 8, the wrap position is 384 and the text gets 376.
  const float wrap = ImGui::GetFontSize() * 24.0f;
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false, wrap - style.WindowPadding.x);
  const ImVec2 size{text_size.x + 2.0f * style.WindowPadding.x, text_size.y + 2.0f * style.WindowPadding.y};
  const ImGuiIO& io = ImGui::GetIO();
  // Under the pointer, or under the control when the keyboard's focus brought it.
  const ImRect item = GImGui->LastItemData.Rect;
  const ImVec2 wanted = GImGui->NavDisableMouseHover
                            ? ImVec2{item.Min.x, item.Max.y + style.ItemSpacing.y}
                            : ImVec2{io.MousePos.x + 16.0f * style.MouseCursorScale, io.MousePos.y + 8.0f * style.MouseCursorScale};
  // A tooltip 300 wide on a display 800 wide moves back from 700 to 500. The inner maximum keeps
  // the upper bound from falling below zero, which std::clamp does not allow; a tooltip larger
  // than the display starts at its top left.
  ImGui::SetNextWindowPos({std::floor(std::clamp(wanted.x, 0.0f, std::max(0.0f, io.DisplaySize.x - size.x))),
                           std::floor(std::clamp(wanted.y, 0.0f, std::max(0.0f, io.DisplaySize.y - size.y)))});
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
  // Recorded before EndTooltip, while the last item is still the text just drawn; the rectangle is
  // the text's, without the window's padding.
  detail::record(state, ItemKind::tooltip, "tooltip", shown, rect(GImGui->LastItemData.Rect));
  ImGui::EndTooltip();
}

// A layout for a new region inside `outer` at its next position.
std::unique_ptr<Layout> inner_layout(const Layout& outer, Direction direction) {
  // The outer layout is only read here: whoever draws into the new one has to move the outer past
  // it afterwards, as sub_scope does with advance_past.
  auto layout = std::make_unique<Layout>();
  layout->direction = direction;
  switch (outer.direction) {
    case Direction::top_down:
      layout->left = outer.left;
      layout->right = outer.right;
      layout->top = outer.y;
      layout->bottom = outer.bottom;
      break;
    case Direction::left_to_right:
      layout->left = outer.x;
      layout->right = outer.right;
      layout->top = outer.y;
      layout->bottom = outer.bottom;
      // A row starting on a line that already holds items takes over that line's height, so that
      // its centred items line up with them.
      layout->row_height = outer.line_height;
      break;
    case Direction::right_to_left:
      layout->left = outer.left;
      layout->right = outer.x;
      layout->top = outer.y;
      layout->bottom = outer.bottom;
      layout->row_height = outer.line_height;
      break;
  }
  layout->y = layout->top;
  // Items of a row from right to left hang from the right edge, so x begins there and moves down.
  layout->x = direction == Direction::right_to_left ? layout->right : layout->left;
  layout->used = {{layout->x, layout->top}, {layout->x, layout->top}};
  return layout;
}

// Moves the layout past an area that was placed by other means (ImGui's own widgets).
void advance_past(Layout& layout, const Rect& area, Vec2 spacing) {
  // The first area replaces the starting point instead of being joined to it; otherwise an item
  // placed lower, such as a centred one, would stretch the used area up to the corner.
  layout.used = layout.any ? united(layout.used, area) : area;
  layout.any = true;
  switch (layout.direction) {
    case Direction::top_down:
      // The spacing is added after the item, so y ends one spacing below the last one. Code that
      // needs the real end reads `used` or takes the spacing off, as near_view does.
      layout.y = area.max.y + spacing.y;
      break;
    case Direction::left_to_right:
      layout.x = area.max.x + spacing.x;
      layout.line_height = std::max(layout.line_height, area.max.y - layout.y);
      layout.any_on_line = true;
      break;
    case Direction::right_to_left:
      layout.x = area.min.x - spacing.x;
      layout.line_height = std::max(layout.line_height, area.max.y - layout.y);
      layout.any_on_line = true;
      break;
  }
}

}  // namespace

Ui::Ui(detail::FrameState& state, std::unique_ptr<detail::Layout> layout) : state_(&state), layout_(std::move(layout)) {}
Ui::~Ui() = default;

// Choosing the place and using it up are one step, so a widget calls this once with its final size
// in pixels. The result is in screen coordinates.
Rect Ui::place(Vec2 size) {
  Layout& l = *layout_;
  const Vec2 spacing{ImGui::GetStyle().ItemSpacing.x, ImGui::GetStyle().ItemSpacing.y};
  Rect area;
  switch (l.direction) {
    case Direction::top_down:
      area = {{l.left, l.y}, {l.left + size.x, l.y + size.y}};
      break;
    case Direction::left_to_right: {
      // An item moves to the next line only when something is already on this one, so an item
      // wider than the whole row stays where it is instead of leaving an empty line. In a row from
      // 0 to 300 with x at 200, an item 120 wide would end at 320 and wraps.
      if (l.wrap && l.any_on_line && l.x + size.x > l.right) {
        l.y += l.line_height + spacing.y;
        l.x = l.left;
        l.line_height = 0.0f;
        l.any_on_line = false;
      }
      const float height = std::max(l.row_height, l.line_height);
      const float top = l.centred && height > size.y ? l.y + (height - size.y) / 2.0f : l.y;
      area = {{l.x, top}, {l.x + size.x, top + size.y}};
      break;
    }
    case Direction::right_to_left: {
      // The mirror of the case above: x is the right edge of the next item, and the line is full
      // when its left edge would pass l.left.
      if (l.wrap && l.any_on_line && l.x - size.x < l.left) {
        l.y += l.line_height + spacing.y;
        l.x = l.right;
        l.line_height = 0.0f;
        l.any_on_line = false;
      }
      const float height = std::max(l.row_height, l.line_height);
      const float top = l.centred && height > size.y ? l.y + (height - size.y) / 2.0f : l.y;
      area = {{l.x - size.x, top}, {l.x, top + size.y}};
      break;
    }
  }
  // Whole pixels, so that filled shapes land exactly.
  area.min = {std::round(area.min.x), std::round(area.min.y)};
  // The size is rounded by itself, so equal sizes stay equal wherever they land: a width of 20.4
  // at 10.4 becomes 10 to 30, while rounding the far corner, 30.8, would make it 21 wide.
  area.max = {area.min.x + std::round(size.x), area.min.y + std::round(size.y)};
  advance_past(l, area, spacing);
  return area;
}

namespace {

// The width an item may take at the layout's next place: the rest of the line, or a whole line of
// a wrapping row when the item would move onto the next one.
float room_for(const Layout& l, float wanted) {
  // The wrapping tests have to match those in place, or a label would be cut for a different line
  // than the one it lands on. In a row from 0 to 300 with x at 250, an item wanting 80 has 300
  // when the row wraps and 50 when it does not.
  switch (l.direction) {
    case Direction::top_down: return l.right - l.left;
    case Direction::left_to_right:
      if (l.wrap && l.any_on_line && l.x + wanted > l.right) return l.right - l.left;
      return l.right - l.x;
    case Direction::right_to_left:
      if (l.wrap && l.any_on_line && l.x - wanted < l.left) return l.right - l.left;
      return l.x - l.left;
  }
  return l.right - l.left;
}

// The text cut to `room` pixels in the current font, ending with "…"; itself when it fits.
std::string_view fit_text(std::string_view text, float room, std::string& storage) {
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const char* ellipsis = "\u2026";
  const float ellipsis_width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, ellipsis).x;
  const char* end = nullptr;
  // CalcTextSizeA stops at the character that would pass the width and leaves `end` there. With
  // 100 pixels of room and an ellipsis of 12, the text keeps what fits in 88.
  font->CalcTextSizeA(size, std::max(0.0f, room - ellipsis_width), 0.0f, text.data(), text.data() + text.size(), &end);
  storage.assign(text.data(), end);
  // Added whatever the text's length, so label calls this after finding the text too wide. The
  // view returned points into `storage`, which has to outlive it.
  storage += ellipsis;
  return storage;
}

}  // namespace

Response Ui::label(const RichText& text) {
  std::string storage;
  const std::string_view shown = detail::shown_text(text.text, storage);
  FontScope font(*state_, text);
  ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  // A text wider than its place ends with "…" rather than running past the window's edge.
  std::string cut_storage;
  std::string_view drawn = shown;
  // Half a pixel too much is let through, so a fractional room does not cut a text for the sake of
  // rounding: 101 pixels in 100.5 are drawn whole, in 100 they are cut.
  if (const float room = room_for(*layout_, size.x); size.x > room + 0.5f) {
    drawn = fit_text(shown, room, cut_storage);
    size = ImGui::CalcTextSize(drawn.data(), drawn.data() + drawn.size());
    // Not even the ellipsis fits: nothing is drawn.
    if (size.x > room + 0.5f) {
      drawn = {};
      // The label keeps its height and is still placed and recorded, so the rows below do not move
      // up.
      size.x = 0.0f;
    }
  }
  const Rect area = place({size.x, size.y});
  submit_area(area);
  const Colour colour = text.colour.value_or(state_->theme.text);
  if (!drawn.empty()) ImGui::GetWindowDrawList()->AddText(im(area.min), u32(colour), drawn.data(), drawn.data() + drawn.size());
  // The registry gets the whole text even when less was drawn. The line below marks the cut on the
  // last recorded item, so nothing may be recorded in between.
  detail::record(*state_, ItemKind::label, "label", shown, area, std::nullopt, colour);
  state_->registry.items.back().cut = drawn.size() != shown.size();
  return {.hovered = ImGui::IsItemHovered(), .rect = area};
}

Response Ui::wrapped_label(const RichText& text) {
  std::string storage;
  const std::string_view shown = detail::shown_text(text.text, storage);
  FontScope font(*state_, text);
  const Layout& l = *layout_;
  const float start = l.direction == Direction::right_to_left ? l.left : l.x;
  // At least one pixel, because ImGui takes a wrap width of zero or less as no wrapping at all.
  const float width = std::max(1.0f, (l.direction == Direction::top_down ? l.right - l.left : l.right - start));
  const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false, width);
  const Rect area = place({size.x, size.y});
  submit_area(area);
  const Colour colour = text.colour.value_or(state_->theme.text);
  // Drawn with the same font, size and width it was measured with above, so that the lines break
  // where the reserved area expects them.
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), im(area.min), u32(colour), shown.data(),
                                      shown.data() + shown.size(), width);
  detail::record(*state_, ItemKind::label, "label", shown, area, std::nullopt, colour);
  return {.hovered = ImGui::IsItemHovered(), .rect = area};
}

namespace {

// Left all false for an item that ImGui has clipped away.
struct Pressed {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
};

// ImGui's button behaviour at an area: a click is a press and a release over it (or a keyboard
// activation).
Pressed button_behaviour(const Rect& area, ImGuiID id) {
  ImGui::SetCursorScreenPos(im(area.min));
  const ImRect bb = im(area);
  ImGui::ItemSize(bb);
  Pressed result;
  // ItemAdd refuses an area outside the clip rectangle unless the keyboard's navigation needs it.
  // The layout has moved on by then, so a button scrolled out of view still takes its space.
  if (!ImGui::ItemAdd(bb, id)) return result;
  result.clicked = ImGui::ButtonBehavior(bb, id, &result.hovered, &result.held);
  // Draws only when this id holds the keyboard focus.
  ImGui::RenderNavHighlight(bb, id);
  return result;
}

void button_fill(const Rect& area, const Pressed& p) {
  // A button held with the pointer dragged off it goes back to the plain fill, since letting go
  // there is no click.
  const ImGuiCol fill = p.held && p.hovered ? ImGuiCol_ButtonActive : p.hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button;
  ImGui::RenderFrame(im(area.min), im(area.max), ImGui::GetColorU32(fill), false, ImGui::GetStyle().FrameRounding);
}

}  // namespace

Response Ui::button(const RichText& text, const ButtonOptions& options) {
  std::string storage;
  const std::string_view shown = detail::shown_text(text.text, storage);
  FontScope font(*state_, text);
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  const ImVec2 padding{ImGui::GetStyle().FramePadding.x, options.small ? 0.0f : ImGui::GetStyle().FramePadding.y};
  // The padded text or the minimum size, whichever is larger. The minimum is given in points and
  // scaled here, while the style's padding is used as it stands.
  const Vec2 size{std::max(text_size.x + padding.x * 2.0f, state_->px(options.min_size.x)),
                  std::max(text_size.y + padding.y * 2.0f, state_->px(options.min_size.y))};
  const Rect area = place(size);
  // Opened before the item is added, so that ButtonBehavior already sees it as disabled, and
  // closed after the drawing, so that the dimmed colours cover the fill and the text.
  if (!options.enabled) ImGui::BeginDisabled(true);
  // The id comes from the text shown, so two buttons with the same text under one id scope would
  // share it; with_id sets them apart.
  const ImGuiID id = ImGui::GetID(shown.data(), shown.data() + shown.size());
  const Pressed p = button_behaviour(area, id);
  detail::register_focusable(*state_, id, area);
  button_fill(area, p);
  const Colour colour = text.colour.value_or(state_->theme.text);
  // Centred by the text's own size, which matters when the minimum size made the button larger
  // than its padded text.
  const ImVec2 at{area.min.x + (area.width() - text_size.x) / 2.0f, area.min.y + (area.height() - text_size.y) / 2.0f};
  ImGui::GetWindowDrawList()->AddText(at, u32(colour), shown.data(), shown.data() + shown.size());
  detail::record(*state_, ItemKind::button, "button", shown, area, std::nullopt, colour);
  hover_text(*state_, options.hover);
  if (!options.enabled) ImGui::EndDisabled();
  return {.clicked = p.clicked, .hovered = p.hovered, .rect = area};
}

float Ui::button_width(const RichText& text, const ButtonOptions& options) const {
  std::string storage;
  const std::string_view shown = detail::shown_text(text.text, storage);
  FontScope font(*state_, text);
  const float text_width = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
  // Repeats the width rule of button, so the two have to change together. Dividing by the scale
  // gives points, the unit of available_width and of the minimum size.
  return std::max(text_width + ImGui::GetStyle().FramePadding.x * 2.0f, state_->px(options.min_size.x)) / state_->scale;
}

Response Ui::painted_button(std::string_view id, const ButtonOptions& options,
                            FunctionRef<void(Painter&, const Rect&, const ButtonLook&)> paint) {
  FontScope font(*state_, TextStyle::button);
  // Never smaller than a square of the frame's height in the button font, whatever the minimum
  // asks for.
  const Vec2 size{std::max(frame_height(), state_->px(options.min_size.x)),
                  std::max(frame_height(), state_->px(options.min_size.y))};
  const Rect area = place(size);
  if (!options.enabled) ImGui::BeginDisabled(true);
  // The id is not drawn; it names the button to ImGui and in the registry.
  const ImGuiID imgui_id = ImGui::GetID(id.data(), id.data() + id.size());
  const Pressed p = button_behaviour(area, imgui_id);
  detail::register_focusable(*state_, imgui_id, area);
  button_fill(area, p);
  // Asked after BeginDisabled, so it is false both for the button's own option and for a disabled
  // scope around it.
  ButtonLook look{.enabled = enabled(), .hovered = p.hovered, .pressed = p.held && p.hovered};
  look.foreground = look.pressed ? state_->theme.foreground_pressed
                    : look.hovered ? state_->theme.foreground_hovered
                                   : state_->theme.foreground_inactive;
  detail::record(*state_, ItemKind::painted_button, "painted_button", id, area);
  Painter painter(*state_);
  // Called after the fill, so the picture lies on top of it, and after the record, so rectangles
  // filled by the painter follow their button in the registry.
  paint(painter, area, look);
  hover_text(*state_, options.hover);
  if (!options.enabled) ImGui::EndDisabled();
  return {.clicked = p.clicked, .hovered = p.hovered, .rect = area};
}

Response Ui::checkbox(bool& checked, const RichText& text, std::string_view hover) {
  std::string storage;
  const std::string_view shown = detail::shown_text(text.text, storage);
  FontScope font(*state_, text);
  const float square = frame_height();
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  // Has to agree with what ImGui::Checkbox draws: a square of the frame's height, then the inner
  // spacing and the text. An empty text leaves the square alone.
  const Vec2 size{shown.empty() ? square : square + ImGui::GetStyle().ItemInnerSpacing.x + text_size.x,
                  std::max(square, text_size.y)};
  const Rect area = place(size);
  ImGui::SetCursorScreenPos(im(area.min));
  if (text.colour) ImGui::PushStyleColor(ImGuiCol_Text, im(*text.colour));
  // ImGui hides what follows "##" but counts it in the id. A checkbox thus differs from a button
  // or a selectable with the same text, and one with an empty text still has an id.
  const std::string label = std::string(shown) + "##checkbox";
  const bool changed = ImGui::Checkbox(label.c_str(), &checked);
  if (text.colour) ImGui::PopStyleColor();
  const bool hovered = ImGui::IsItemHovered();
  detail::register_focusable(*state_, GImGui->LastItemData.ID, area);
  // ImGui::Checkbox has flipped `checked` by now, so a click is recorded with its new value in the
  // same frame.
  detail::record(*state_, ItemKind::checkbox, "checkbox", shown, area, checked);
  hover_text(*state_, hover);
  return {.clicked = changed, .hovered = hovered, .changed = changed, .rect = area};
}

Response Ui::selectable(bool selected, const RichText& text) {
  std::string storage;
  const std::string_view shown = detail::shown_text(text.text, storage);
  FontScope font(*state_, text);
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  // As wide as the layout, so the whole line can be clicked; a longer text makes it wider still
  // instead of being cut.
  const float width = std::max(text_size.x, layout_->right - layout_->left);
  const Rect area = place({width, text_size.y});
  ImGui::SetCursorScreenPos(im(area.min));
  if (text.colour) ImGui::PushStyleColor(ImGuiCol_Text, im(*text.colour));
  const std::string label = std::string(shown) + "##selectable";
  const bool clicked = ImGui::Selectable(label.c_str(), selected, 0, im(Vec2{area.width(), area.height()}));
  if (text.colour) ImGui::PopStyleColor();
  const bool hovered = ImGui::IsItemHovered();
  // Records the state the caller passed in. A click does not change it here: the caller acts on
  // `clicked`, and the new selection shows when it is passed in again.
  detail::record(*state_, ItemKind::selectable, "selectable", shown, area, selected);
  return {.clicked = clicked, .hovered = hovered, .rect = area};
}

Response Ui::link(const RichText& text, std::string_view url) {
  std::string storage;
  const std::string_view shown = detail::shown_text(text.text, storage);
  FontScope font(*state_, text);
  const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  const Rect area = place({size.x, size.y});
  const ImGuiID id = ImGui::GetID(shown.data(), shown.data() + shown.size());
  const Pressed p = button_behaviour(area, id);
  detail::register_focusable(*state_, id, area);
  const Colour colour = text.colour.value_or(state_->theme.link);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddText(im(area.min), u32(colour), shown.data(), shown.data() + shown.size());
  if (p.hovered) {
    // The underline runs inside the area's last pixel row, so hovering does not change the space
    // the link takes.
    list->AddLine({area.min.x, area.max.y - 1.0f}, {area.max.x, area.max.y - 1.0f}, u32(colour), 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  detail::record(*state_, ItemKind::link, "link", shown, area, std::nullopt, colour);
  hover_text(*state_, url);
  if (p.clicked) {
    // A failure is logged and not returned: the response reports the click even when the address
    // was refused or the program could not be started.
    if (auto opened = state_->platform->open_url(url); !opened) {
      detail::toolkit_log().warn("cannot open {}: {:#}", core::quote(url), opened.error());
    }
  }
  return {.clicked = p.clicked, .hovered = p.hovered, .rect = area};
}

void Ui::separator(float spacing) {
  const Layout& l = *layout_;
  const float width = l.direction == Direction::top_down ? l.right - l.left : 1.0f;
  // The spacing is the whole height taken, with the line in its middle, and not a gap on each
  // side: 9 pixels leave about 4 above and 4 below.
  const float height = std::max(1.0f, state_->px(spacing));
  const Rect area = place({width, height});
  submit_area(area);
  const float y = std::floor((area.min.y + area.max.y) / 2.0f);
  ImGui::GetWindowDrawList()->AddLine({area.min.x, y + 0.5f}, {area.max.x, y + 0.5f}, ImGui::GetColorU32(ImGuiCol_Separator));
  detail::record(*state_, ItemKind::separator, "separator", "", area);
}

void Ui::space(float points) {
  Layout& l = *layout_;
  // Moves the position without touching the used area, and comes on top of the spacing already
  // added after the last item. A space at the end therefore does not enlarge a frame around it,
  // though near_view, which measures by y, does count it.
  const float pixels = state_->px(points);
  switch (l.direction) {
    case Direction::top_down: l.y += pixels; break;
    case Direction::left_to_right: l.x += pixels; break;
    case Direction::right_to_left: l.x -= pixels; break;
  }
}

void Ui::spinner() {
  FontScope font(*state_, TextStyle::body);
  const float side = ImGui::GetFontSize();
  const Rect area = place({side, side});
  submit_area(area);
  // A three-quarter ring turning once a second; it moves in the frames the window draws.
  const float turn = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0)) * 2.0f * IM_PI;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const Vec2 centre = area.centre();
  list->PathArcTo(im(centre), side * 0.4f, turn, turn + 1.5f * IM_PI, 24);
  // The stroke follows the font, 2.4 pixels at a size of 20, and stays at 1.5 for fonts below 12.5
  // so that a small ring can still be seen.
  list->PathStroke(u32(state_->theme.text), 0, std::max(1.5f, side * 0.12f));
  detail::record(*state_, ItemKind::spinner, "spinner", "", area);
}

void Ui::progress_bar(float fraction, float width, std::string_view text) {
  std::string storage;
  const std::string_view shown = detail::shown_text(text, storage);
  FontScope font(*state_, TextStyle::body);
  const Rect area = place({state_->px(width), frame_height()});
  submit_area(area);
  // The text in the progress colour's own text colour over the filled part and in the text
  // colour over the rest, so that it reads on both.
  const float split = std::round(area.min.x + area.width() * std::clamp(fraction, 0.0f, 1.0f));
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float rounding = ImGui::GetStyle().FrameRounding;
  list->AddRectFilled(im(area.min), im(area.max), u32(state_->theme.widget_fill), rounding);
  // A bar starting at 10 and 200 wide has its split at 60 for a fraction of 0.25. At zero the fill
  // is left out.
  if (split > area.min.x) list->AddRectFilled(im(area.min), {split, area.max.y}, u32(state_->theme.progress_fill), rounding);
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  const ImVec2 at{std::round(area.min.x + (area.width() - text_size.x) / 2.0f), std::round(area.min.y + (area.height() - text_size.y) / 2.0f)};
  // The same text is drawn twice at the same place, each time clipped to one side of the split, so
  // a letter lying across it changes colour in the middle. Passing true keeps the clip inside the
  // one already set, for instance a scroll area's.
  list->PushClipRect(im(area.min), {split, area.max.y}, true);
  list->AddText(at, u32(state_->theme.progress_text), shown.data(), shown.data() + shown.size());
  list->PopClipRect();
  list->PushClipRect({split, area.min.y}, im(area.max), true);
  list->AddText(at, u32(state_->theme.text), shown.data(), shown.data() + shown.size());
  list->PopClipRect();
  detail::record(*state_, ItemKind::progress_bar, "progress_bar", shown, area, std::nullopt, state_->theme.progress_fill);
}

Rect Ui::allocate(Vec2 size) {
  // Takes points and returns screen pixels. Nothing is drawn or recorded, which is left to the
  // caller and a Painter.
  const Rect area = place({state_->px(size.x), state_->px(size.y)});
  submit_area(area);
  return area;
}

Painter Ui::painter() { return Painter(*state_); }

void Painter::fill_rect(const Rect& area, Colour colour) {
  ImGui::GetWindowDrawList()->AddRectFilled(im(area.min), im(area.max), u32(colour));
  // Filled rectangles are recorded with their colour; outlines, triangles and lines leave no entry
  // in the registry.
  detail::record(*state_, ItemKind::paint, "fill", "", area, std::nullopt, colour);
}

void Painter::stroke_rect(const Rect& area, float width, Colour colour) {
  ImGui::GetWindowDrawList()->AddRect(im(area.min), im(area.max), u32(colour), 0.0f, 0, width);
}

void Painter::fill_triangle(Vec2 a, Vec2 b, Vec2 c, Colour colour) {
  ImGui::GetWindowDrawList()->AddTriangleFilled(im(a), im(b), im(c), u32(colour));
}

void Painter::line(Vec2 a, Vec2 b, float width, Colour colour) {
  ImGui::GetWindowDrawList()->AddLine(im(a), im(b), u32(colour), width);
}

Response Ui::menu_button(const RichText& text, FunctionRef<void(Ui&)> body) {
  const Response response = button(text);
  // Changes the kind of the registry's last item, so it has to come straight after the button that
  // recorded it.
  registry_mark_last(ItemKind::menu_button);
  std::string storage;
  const std::string_view shown = detail::shown_text(text.text, storage);
  // The suffix gives the pop-up another id than the button, whose id is made from the same text.
  const std::string popup_name = std::string(shown) + "##menu";
  const ImGuiID popup = ImGui::GetID(popup_name.c_str());
  if (response.clicked) ImGui::OpenPopupEx(popup);
  // Asked before the position is set, because a position for the next window would otherwise wait
  // for whichever window is begun next.
  if (ImGui::IsPopupOpen(popup, 0)) {
    // Below the button, aligned to its side of the window.
    const bool right_half = response.rect.centre().x > ImGui::GetIO().DisplaySize.x / 2.0f;
    // The last argument is the point of the pop-up that lands on the position. For a button in the
    // right half it is the pop-up's top right corner, so the menu grows to the left and stays on
    // the display.
    ImGui::SetNextWindowPos({right_half ? response.rect.max.x : response.rect.min.x, response.rect.max.y}, ImGuiCond_Always,
                            {right_half ? 1.0f : 0.0f, 0.0f});
    if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings)) {
      // The toolkit's own id path, kept beside ImGui's id stack; each push needs its pop, here
      // before EndPopup.
      state_->ids.emplace_back(shown);
      popup_scope(ItemKind::menu, shown, body);
      state_->ids.pop_back();
      ImGui::EndPopup();
    }
  }
  return response;
}

// Acts on the pop-up being drawn, so it is called from within a menu's body. The rest of that body
// still runs in this frame.
void Ui::close_menu() { ImGui::CloseCurrentPopup(); }

void Ui::set_min_width(float points) {
  Layout& l = *layout_;
  const float width = state_->px(points);
  // Only moves the right edge outward, unlike set_width, which can also narrow the layout.
  l.right = std::max(l.right, l.left + width);
  // Widens an auto-sized pop-up to at least this.
  ImGui::SetCursorScreenPos({l.left, l.y});
  ImGui::ItemSize(ImVec2(width, 0.0f));
}

void Ui::combo(std::string_view id, std::string_view face, FunctionRef<void(Ui&)> body) {
  std::string storage;
  const std::string_view shown = detail::shown_text(face, storage);
  FontScope font(*state_, TextStyle::body);
  const Rect area = place({state_->px(state_->theme.combo_width), frame_height()});
  ImGui::SetCursorScreenPos(im(area.min));
  ImGui::SetNextItemWidth(area.width());
  // An empty visible label, so ImGui draws no text beside the box; the id alone tells combos
  // apart.
  const std::string label = "##" + std::string(id);
  const std::string preview(shown);
  const ImGuiID combo_id = ImGui::GetID(label.c_str());
  // The place is remembered as an index because the body records its own items while the pop-up is
  // open: by then the combo is no longer the last one, and a reference could dangle when the list
  // grows.
  const std::size_t index = state_->registry.items.size();
  detail::record(*state_, ItemKind::combo, id, shown, area, false);  // in its own window, before the pop-up opens
  const bool open = ImGui::BeginCombo(label.c_str(), preview.c_str());
  // Known only after BeginCombo, so the entry is first recorded as closed and completed here.
  state_->registry.items[index].checked = open;
  state_->registry.items[index].focused = combo_id == GImGui->NavId;
  detail::register_focusable(*state_, combo_id, area);
  state_->recording_id = 0;
  if (open) {
    state_->ids.emplace_back(id);
    popup_scope(ItemKind::menu, id, body);
    state_->ids.pop_back();
    ImGui::EndCombo();
  }
}

bool Ui::collapsing(const RichText& title, FunctionRef<void(Ui&)> body, std::string_view id) {
  std::string storage;
  const std::string_view shown = detail::shown_text(title.text, storage);
  FontScope font(*state_, title);
  Layout& l = *layout_;
  // The header is placed by ImGui itself and not by place: the cursor is set by hand, the
  // rectangle is read back afterwards and the layout is moved past it.
  ImGui::SetCursorScreenPos({l.direction == Direction::top_down ? l.left : l.x, l.y});
  if (title.colour) ImGui::PushStyleColor(ImGuiCol_Text, im(*title.colour));
  // The label is the id unless one is given: a section under another title is another section.
  std::string label(shown);
  // With "###" ImGui makes the id from that part alone, so a title that changes, such as one with
  // a count in it, keeps its section open or closed.
  if (!id.empty()) label += "###" + std::string(id);
  // NoTreePushOnOpen leaves ImGui's id stack alone, so no TreePop is needed.
  const bool open = ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth);
  if (title.colour) ImGui::PopStyleColor();
  const Rect header = rect(GImGui->LastItemData.Rect);
  detail::register_focusable(*state_, GImGui->LastItemData.ID, header);
  advance_past(l, header, {ImGui::GetStyle().ItemSpacing.x, ImGui::GetStyle().ItemSpacing.y});
  detail::record(*state_, ItemKind::section, "section", shown, header, open, title.colour);
  if (open) {
    // Made after advance_past, so in a layout from top to bottom the body starts below the header.
    auto inner = inner_layout(l, Direction::top_down);
    inner->left += ImGui::GetStyle().IndentSpacing;
    // inner_layout set x from the left edge before the indent, so it has to follow.
    inner->x = inner->left;
    state_->ids.emplace_back(shown);
    sub_scope(std::move(inner), body, true);
    state_->ids.pop_back();
  }
  return open;
}

void Ui::scroll_area(std::string_view id, const ScrollOptions& options, FunctionRef<void(Ui&)> body) {
  Layout& l = *layout_;
  // Taken before the id is pushed below. The suffix keeps this height apart from those near_view
  // and measured store in the same map under the same id.
  const std::string key = state_->id_path(id) + "#scroll";
  const float start_x = l.direction == Direction::top_down ? l.left : l.x;
  const float width = std::max(1.0f, l.right - start_x);
  // A layout without a bottom, as inside another scroll area, has no rest to speak of, so the
  // display's height is the bound.
  const float rest = std::isfinite(l.bottom) ? l.bottom - l.y : ImGui::GetIO().DisplaySize.y;
  const float most = options.max_height > 0.0f ? std::min(state_->px(options.max_height), std::max(rest, 1.0f)) : std::max(rest, 1.0f);
  float height = most;
  if (options.shrink) {
    // A shrinking area takes the content height measured when it was last drawn, since this
    // frame's is not known yet. With 200 allowed and 120 measured it is 120 high; the first time
    // it takes the full 200.
    if (auto found = state_->measured.find(key); found != state_->measured.end()) height = std::min(most, found->second);
  }
  height = std::max(1.0f, std::round(height));
  const Rect area = place({width, height});
  ImGui::SetCursorScreenPos(im(area.min));
  const std::string child_id(id);
  // A content size given ahead sets the scroll range at BeginChild, where the scroll asked for
  // in the last frame is applied: a stuck area shows lines added since then in this frame.
  if (options.content_height > 0.0f) ImGui::SetNextWindowContentSize({0.0f, options.content_height});
  // The result is not used: ImGui wants EndChild whatever it returns, and the body runs each time
  // so that its height is measured even when the child is clipped.
  ImGui::BeginChild(child_id.c_str(), im(Vec2{area.width(), area.height()}), false, 0);
  // An area first drawn counts as at its bottom: a stuck one starts there.
  const bool at_bottom = !state_->measured.contains(key) || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
  auto inner = std::make_unique<Layout>();
  // ImGui's cursor already includes the scroll offset, so the body's items land in screen
  // coordinates without further correction.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  inner->left = inner->x = start.x;
  inner->top = inner->y = start.y;
  inner->right = start.x + std::max(1.0f, ImGui::GetContentRegionAvail().x);
  inner->used = {{start.x, start.y}, {start.x, start.y}};
  state_->ids.emplace_back(id);
  ++state_->scroll_depth;
  Ui ui(*state_, std::move(inner));
  body(ui);
  --state_->scroll_depth;
  // The start and the items are shifted by the same scroll, so the difference is the content's
  // height wherever it is scrolled to. The spacing after the last item is not part of it.
  const float content = ui.layout_->any ? ui.layout_->used.max.y - start.y : 0.0f;
  // Far past the end: the next frame clamps it to the grown content (ImGui floors through int).
  if (options.stick_to_bottom && at_bottom) ImGui::SetScrollY(1.0e8f);
  state_->ids.pop_back();
  ImGui::EndChild();
  detail::record(*state_, ItemKind::scroll_area, id, "", area);
  // Inserts only for a new key; an existing entry keeps the old height, so that the lines below
  // can compare the two.
  auto [entry, fresh] = state_->measured.try_emplace(key, content);
  // Half a pixel of tolerance keeps rounding from asking for another frame again and again.
  if (!fresh && std::fabs(entry->second - content) > 0.5f) {
    entry->second = content;
    if (options.shrink) state_->repaint = state_->unsettled = true;  // the area's size follows on the next frame
  } else if (fresh && options.shrink && content < height) {
    state_->repaint = state_->unsettled = true;
  }
}

void Ui::near_view(std::string_view id, FunctionRef<void(Ui&)> body) {
  Layout& l = *layout_;
  const std::string key = state_->id_path(id) + "#block";
  const float top = l.y;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  // Blocks within half a view above or below are drawn too, so a short scroll finds them measured
  // afresh: a view 600 high draws 300 more on each side.
  const float margin = clip.GetHeight() / 2.0f;
  const auto found = state_->measured.find(key);
  // A block is skipped only once its height is known, so the first time its body runs wherever it
  // lies. Rows draw theirs each time.
  if (l.direction == Direction::top_down && found != state_->measured.end() &&
      (top + found->second < clip.Min.y - margin || top > clip.Max.y + margin)) {
    const Rect area{{l.left, top}, {l.right, top + found->second}};
    // Stands in for the skipped items, so the scroll range does not shrink. The body does not run,
    // so its items are missing from the registry in this frame.
    submit_area(area);
    advance_past(l, area, {ImGui::GetStyle().ItemSpacing.x, spacing});
    return;
  }
  auto inner = inner_layout(l, Direction::top_down);
  Ui ui(*state_, std::move(inner));
  body(ui);
  const Layout& drawn = *ui.layout_;
  // Up to where the next item would go, less the spacing that advancing adds back.
  const float height = std::max(0.0f, drawn.y - spacing - top);
  // With the top at 100, two items 20 high and a spacing of 4, y ends at 148 and the height is 44.
  // A skipped block keeps this value, so a change in its content counts once it is drawn again.
  state_->measured[key] = height;
  Rect extent{{l.left, top}, {drawn.any ? std::max(drawn.used.max.x, l.left) : l.left, top + height}};
  advance_past(l, extent, {ImGui::GetStyle().ItemSpacing.x, spacing});
}

namespace {

float line_step(const FrameState& state, TextStyle style) {
  FontScope font(state, style);
  return ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
}

}  // namespace

float Ui::lines_height(std::size_t count, TextStyle style) const {
  // There is one spacing less than there are lines: ten lines of 16 with a spacing of 4 take 196.
  // The result is in pixels, as is the content_height that scroll_area takes.
  return count ? static_cast<float>(count) * line_step(*state_, style) - ImGui::GetStyle().ItemSpacing.y : 0.0f;
}

void Ui::lines(std::size_t count, TextStyle style, FunctionRef<void(Ui&, std::size_t)> line) {
  Layout& l = *layout_;
  // Lines are found by multiplying this step, so each has to fit in one line of the style; a
  // taller one would run into the next.
  const float step = line_step(*state_, style);
  const float left = l.direction == Direction::top_down ? l.left : l.x;
  ImGui::SetCursorScreenPos({left, l.y});
  const float top = l.y;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Kept because the clipper moves ImGui's content mark too far; it is put right after the loop.
  const ImVec2 content_before = window->DC.CursorMaxPos;
  ImGuiListClipper clipper;
  // The clipper counts with int, so the count is capped before the conversion.
  clipper.Begin(static_cast<int>(std::min<std::size_t>(count, INT32_MAX)), step);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      auto inner = std::make_unique<Layout>();
      const float y = std::round(top + static_cast<float>(i) * step);
      inner->left = inner->x = left;
      inner->right = l.right;
      inner->top = inner->y = y;
      inner->used = {{left, y}, {left, y}};
      Ui ui(*state_, std::move(inner));
      line(ui, static_cast<std::size_t>(i));
      // Puts the cursor where the next line starts, whatever the body drew.
      ImGui::SetCursorScreenPos({left, y + step});
    }
  }
  clipper.End();
  const float bottom = top + static_cast<float>(count) * step;
  // Covers all lines and not just those drawn, so what follows the list does not depend on the
  // scroll position.
  const Rect all{{left, top}, {l.right, count ? bottom - ImGui::GetStyle().ItemSpacing.y : top}};
  // The clipper's seek counts the spacing after the last line as content; the content ends at
  // the last line, as everywhere else.
  window->DC.CursorMaxPos = {std::max(content_before.x, all.max.x), std::max(content_before.y, all.max.y)};
  ImGui::SetCursorScreenPos({left, all.max.y});
  advance_past(l, all, {ImGui::GetStyle().ItemSpacing.x, ImGui::GetStyle().ItemSpacing.y});
}

void Ui::disabled(bool disabled, FunctionRef<void(Ui&)> body) {
  // Called with false too, so that EndDisabled has its pair. A false inside a disabled scope does
  // not enable anything again.
  ImGui::BeginDisabled(disabled);
  body(*this);
  ImGui::EndDisabled();
}

void Ui::measured(std::string_view id, FunctionRef<void(Ui&)> body) {
  Layout& l = *layout_;
  const float top = l.y;
  auto inner = inner_layout(l, Direction::top_down);
  Ui ui(*state_, std::move(inner));
  body(ui);
  const Layout& drawn = *ui.layout_;
  const float height = drawn.any ? drawn.used.max.y - top : 0.0f;
  // Stored in pixels and kept between frames; measured_height reads it under the same key, also
  // before this call in the frame.
  auto [entry, fresh] = state_->measured.try_emplace(state_->id_path(id) + "#measured", height);
  if (!fresh && std::fabs(entry->second - height) > 0.5f) {
    entry->second = height;
    // Whoever asked for the height earlier in this frame got the old one, so another frame is
    // needed to lay it out with the new.
    state_->repaint = state_->unsettled = true;
  } else if (fresh && height > 0.0f) {
    // Until now measured_height answered zero, so a first height above zero calls for another
    // frame as well.
    state_->repaint = state_->unsettled = true;
  }
  if (drawn.any) advance_past(l, drawn.used, {ImGui::GetStyle().ItemSpacing.x, ImGui::GetStyle().ItemSpacing.y});
}

float Ui::measured_height(std::string_view id) const {
  const auto found = state_->measured.find(state_->id_path(id) + "#measured");
  // Zero means not measured yet. The id scope has to be the same as at the call of measured, or
  // the key differs.
  return found == state_->measured.end() ? 0.0f : found->second / state_->scale;
}

void Ui::row(const RowOptions& options, FunctionRef<void(Ui&)> body) {
  auto inner = inner_layout(*layout_, options.direction);
  inner->wrap = options.wrap;
  inner->centred = options.centred;
  if (options.keep_right > 0.0f) {
    // Keeps room free at the right end, for example for a button placed later, but does not let
    // the edge pass the left one.
    inner->right = std::max(inner->left, inner->right - state_->px(options.keep_right));
    // x was set to the old right edge by inner_layout, and items would start in the room kept
    // free.
    if (options.direction == Direction::right_to_left) inner->x = inner->right;
  }
  // Marks where this row's controls begin, so that the turn below leaves those before it alone: a
  // row adding OK and then Cancel from the right shows Cancel first, and its part of the chain
  // becomes Cancel, OK.
  const std::size_t first = state_->focus_chain.size();
  sub_scope(std::move(inner), body, true);
  // Tab goes from left to right: a row laid out from the right has its controls turned round.
  if (options.direction == Direction::right_to_left) {
    std::reverse(state_->focus_chain.begin() + static_cast<std::ptrdiff_t>(first), state_->focus_chain.end());
  }
}

void Ui::focus_starts_here() { state_->initial_focus_next = true; }

void Ui::vertical(FunctionRef<void(Ui&)> body) { sub_scope(inner_layout(*layout_, Direction::top_down), body, true); }

void Ui::framed(const FrameStyle& style, FunctionRef<void(Ui&)> body) {
  Layout& l = *layout_;
  // The margin and the stroke together, rounded once, so that the content starts on a whole pixel
  // and clear of the outline.
  const float inset = std::round(state_->px(style.margin) + style.stroke_width);
  const float left = l.direction == Direction::top_down ? l.left : l.x;
  const float top = l.y;
  auto inner = std::make_unique<Layout>();
  inner->left = inner->x = left + inset;
  inner->right = l.right - inset;
  inner->top = inner->y = top + inset;
  inner->bottom = l.bottom - inset;
  inner->used = {{inner->left, inner->top}, {inner->left, inner->top}};
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  // The frame's size is known only after its body has run, yet its fill has to lie underneath. The
  // body therefore draws into channel 1, the fill and outline go into channel 0 afterwards, and
  // Merge puts channel 0 first.
  splitter.Split(list, 2);
  splitter.SetCurrentChannel(list, 1);
  Ui ui(*state_, std::move(inner));
  body(ui);
  const Rect content = ui.layout_->used;
  // Content ending at 110 with an inset of 8 gives a right edge at 118. An empty body leaves a
  // frame of two insets each way.
  const float right = style.full_width ? l.right : (ui.layout_->any ? content.max.x : left + inset) + inset;
  const float bottom = (ui.layout_->any ? content.max.y : top + inset) + inset;
  const Rect area{{left, top}, {std::round(right), std::round(bottom)}};
  splitter.SetCurrentChannel(list, 0);
  if (style.fill) list->AddRectFilled(im(area.min), im(area.max), u32(*style.fill));
  if (style.stroke_width > 0.0f) {
    // ImGui centres a rectangle's outline half a pixel inside the corners it is given, which is
    // right for one pixel; a wider stroke moves in by the rest of its half width.
    const float half = style.stroke_width / 2.0f - 0.5f;
    // A stroke of 3 moves the corners in by 1; with ImGui's half pixel its centre lies 1.5 inside,
    // so it covers exactly the outer 3 pixels.
    list->AddRect({area.min.x + half, area.min.y + half}, {area.max.x - half, area.max.y - half}, u32(style.stroke), 0.0f, 0,
                  style.stroke_width);
  }
  splitter.Merge(list);
  // The items inside reported only their own places; this adds the inset on the far sides to the
  // window's content.
  submit_area(area);
  advance_past(l, area, {ImGui::GetStyle().ItemSpacing.x, ImGui::GetStyle().ItemSpacing.y});
  detail::record(*state_, ItemKind::frame, "frame", "", area, std::nullopt, style.fill);
}

void Ui::with_id(std::string_view id, FunctionRef<void(Ui&)> body) {
  // Two paths are pushed together: ImGui's stack separates the widgets, and the toolkit's own goes
  // with its recorded and measured ids. The layout stays the same, so the body goes on in place.
  ImGui::PushID(id.data(), id.data() + id.size());
  state_->ids.emplace_back(id);
  body(*this);
  state_->ids.pop_back();
  ImGui::PopID();
}

float Ui::available_width() const {
  const Layout& l = *layout_;
  switch (l.direction) {
    case Direction::top_down: return (l.right - l.left) / state_->scale;
    // x already includes the spacing after the last item and can pass the edge: with the edge at
    // 300 and an item ending at 298, a spacing of 8 puts x at 306, and the answer is zero.
    case Direction::left_to_right: return std::max(0.0f, l.right - l.x) / state_->scale;
    case Direction::right_to_left: return std::max(0.0f, l.x - l.left) / state_->scale;
  }
  return 0.0f;
}

float Ui::available_height() const {
  const Layout& l = *layout_;
  // Without a bottom, as in a scroll area, the display's whole height is given, not what is left
  // of it.
  return std::isfinite(l.bottom) ? std::max(0.0f, l.bottom - l.y) / state_->scale : ImGui::GetIO().DisplaySize.y / state_->scale;
}

void Ui::set_width(float points) {
  Layout& l = *layout_;
  l.right = l.left + state_->px(points);
  // Starts again from the new right edge, so in a row from right to left this belongs before the
  // first item; later ones would land on those already placed.
  if (l.direction == Direction::right_to_left) l.x = l.right;
}

// An untouched layout gives an empty rectangle at its top left, also for a row from right to left,
// whose starting point is at the right.
Rect Ui::used_rect() const { return layout_->any ? layout_->used : Rect{{layout_->left, layout_->top}, {layout_->left, layout_->top}}; }

// Reads the flags for the next item, so it reflects the scopes open at the moment of the call.
bool Ui::enabled() const { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

Frame& Ui::frame() { return state_->frame; }
Platform& Ui::platform() { return *state_->platform; }
const Theme& Ui::theme() const { return state_->theme; }

void Ui::sub_scope(std::unique_ptr<detail::Layout> layout, FunctionRef<void(Ui&)> body, bool record_extent) {
  Ui ui(*state_, std::move(layout));
  body(ui);
  const Layout& inner = *ui.layout_;
  // A body that placed nothing leaves the outer layout where it was, without even a spacing.
  if (!record_extent || !inner.any) return;
  Rect extent = inner.used;
  // A row takes its lines' full height; one from right to left takes the rest of its line.
  if (inner.direction != Direction::top_down) {
    // y is the top of the last line, so adding its height gives the row's end even when its
    // tallest item came before a wrap or sits lower when centred.
    extent.max.y = std::max(extent.max.y, inner.y + inner.line_height);
    if (inner.direction == Direction::right_to_left) extent.min.x = inner.left;
  }
  advance_past(*layout_, extent, {ImGui::GetStyle().ItemSpacing.x, ImGui::GetStyle().ItemSpacing.y});
}

void Ui::popup_scope(ItemKind kind, std::string_view text, FunctionRef<void(Ui&)> body) {
  auto inner = std::make_unique<Layout>();
  // Read after the pop-up was begun, so it is the corner of its content area; the callers call
  // this between their begin and end.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  inner->left = inner->x = start.x;
  inner->top = inner->y = start.y;
  // An auto-sized pop-up is as wide as its content was in the last frame.
  inner->right = start.x + std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  inner->used = {{start.x, start.y}, {start.x, start.y}};
  Ui ui(*state_, std::move(inner));
  body(ui);
  // Recorded after the body, so the pop-up's items come before it in the registry. The rectangle
  // is the whole window's, padding included.
  detail::record(*state_, kind, "popup", text, rect(ImGui::GetCurrentWindow()->Rect()));
}

void Ui::registry_mark_last(ItemKind kind) {
  if (!state_->registry.items.empty()) state_->registry.items.back().kind = kind;
}

}  // namespace brenvik::modmanager::toolkit
