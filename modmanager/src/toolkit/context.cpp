// The ImGui context of a window or a headless driver: fonts, theme, frame start and end, and the
// registry's recording.

#include <algorithm>
#include <cmath>
#include <utility>

#include "brenvik/core/text.hpp"
#include "imgui_bridge.hpp"

namespace brenvik::modmanager::toolkit {

const FontSpec& Theme::font(TextStyle style) const {
  switch (style) {
    case TextStyle::small: return small;
    case TextStyle::body: return body;
    case TextStyle::button: return button;
    case TextStyle::monospace: return monospace;
    case TextStyle::heading: return heading;
  }
  return body;
}

namespace detail {
namespace {

void apply_theme(ImGuiStyle& style, const Theme& theme, float scale) {
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowRounding = 0.0f;
  style.ChildRounding = 0.0f;
  style.FrameRounding = 2.0f;
  style.PopupRounding = 0.0f;
  style.ScrollbarRounding = 2.0f;
  style.GrabRounding = 2.0f;
  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 0.0f;
  style.ItemSpacing = {theme.item_spacing.x, theme.item_spacing.y};
  style.ItemInnerSpacing = {6.0f, 4.0f};
  style.FramePadding = {theme.button_padding.x, theme.button_padding.y};
  style.WindowPadding = {theme.window_margin.x, theme.window_margin.y};
  style.DisabledAlpha = theme.disabled_alpha;
  style.WindowTitleAlign = {0.0f, 0.5f};
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = im(theme.text);
  colours[ImGuiCol_WindowBg] = im(theme.window_fill);
  colours[ImGuiCol_ChildBg] = im(Colour{0, 0, 0, 0});
  colours[ImGuiCol_PopupBg] = im(theme.tooltip_fill);
  colours[ImGuiCol_Border] = im(theme.stroke);
  colours[ImGuiCol_FrameBg] = im(theme.widget_fill);
  colours[ImGuiCol_FrameBgHovered] = im(theme.widget_hovered);
  colours[ImGuiCol_FrameBgActive] = im(theme.widget_active);
  colours[ImGuiCol_Button] = im(theme.widget_fill);
  colours[ImGuiCol_ButtonHovered] = im(theme.widget_hovered);
  colours[ImGuiCol_ButtonActive] = im(theme.widget_active);
  colours[ImGuiCol_Header] = im(theme.widget_fill);
  colours[ImGuiCol_HeaderHovered] = im(theme.widget_hovered);
  colours[ImGuiCol_HeaderActive] = im(theme.widget_active);
  colours[ImGuiCol_TitleBg] = im(theme.panel_fill);
  colours[ImGuiCol_TitleBgActive] = im(theme.widget_fill);
  colours[ImGuiCol_CheckMark] = im(theme.foreground_hovered);
  colours[ImGuiCol_PlotHistogram] = im(theme.progress_fill);
  colours[ImGuiCol_TextSelectedBg] = im(theme.selection);
  colours[ImGuiCol_ModalWindowDimBg] = im(theme.backdrop);
  colours[ImGuiCol_Separator] = im(theme.stroke);
  style.ScaleAllSizes(scale);
}

}  // namespace

std::string FrameState::id_path(std::string_view id) const {
  std::string path;
  for (const std::string& part : ids) {
    path += part;
    path += '/';
  }
  path += id;
  return path;
}

namespace {

void focus(const Focusable& target, bool shown) {
  ImGuiContext& g = *GImGui;
  ImGui::FocusWindow(target.window);
  ImGui::SetFocusID(target.id, target.window);
  ImGui::ScrollToBringRectIntoView(target.window, im(target.rect));
  if (shown) {
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
  }
}

}  // namespace

// Tab and Shift-Tab walk the last frame's controls in order, round; a pop-up or modal that is
// open keeps them to its own controls. The focus starts on the control marked as initial (else
// the first): in the main layer once, in a pop-up whenever it opens.
void update_focus(FrameState& state) {
  ImGuiContext& g = *GImGui;
  state.last_focus_chain.swap(state.focus_chain);
  state.focus_chain.clear();
  state.initial_focus_next = false;
  const std::vector<Focusable>& chain = state.last_focus_chain;
  const bool popup = std::any_of(chain.begin(), chain.end(), [](const Focusable& f) { return f.popup; });
  std::vector<const Focusable*> layer;
  for (const Focusable& f : chain) {
    if (f.popup == popup) layer.push_back(&f);
  }
  // ImGui puts its own first item in focus in a window that appears: the initial control wins the
  // first time a layer is walked (the window at its start, a pop-up each time it opens).
  const bool fresh = popup ? !state.popup_layer_active : !state.focus_placed;
  state.popup_layer_active = popup;
  if (layer.empty()) return;
  if (ImGuiWindow* entered = std::exchange(state.focus_end_window, nullptr)) {
    const Focusable* end = nullptr;
    for (const Focusable* f : layer) {
      if (f->window == entered && (state.focus_end_last || !end)) end = f;
    }
    if (end) {
      focus(*end, true);
      return;
    }
  }
  int current = -1;
  for (std::size_t i = 0; i < layer.size(); ++i) {
    if (layer[i]->id == g.NavId) current = static_cast<int>(i);
  }
  const ImGuiIO& io = ImGui::GetIO();
  const int count = static_cast<int>(layer.size());
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true) && !io.KeyCtrl) {
    const int next = current < 0 ? (io.KeyShift ? count - 1 : 0) : (current + (io.KeyShift ? count - 1 : 1)) % count;
    const Focusable& target = *layer[static_cast<std::size_t>(next)];
    focus(target, true);
    state.focus_placed = true;
    // Entering a scrolled area: the control Tab meant is at the area's far end, which may not be
    // drawn yet. The area scrolls there, and its end control takes the focus once drawn.
    ImGuiWindow* window = target.window;
    const bool entering = current < 0 || layer[static_cast<std::size_t>(current)]->window != window;
    const bool short_of_end = io.KeyShift ? window->Scroll.y < window->ScrollMax.y - 1.0f : window->Scroll.y > 1.0f;
    if (entering && short_of_end) {
      ImGui::SetScrollY(window, io.KeyShift ? window->ScrollMax.y : 0.0f);
      state.focus_end_window = window;
      state.focus_end_last = io.KeyShift;
      state.repaint = true;
    }
    return;
  }
  if (!fresh && current >= 0) return;
  if (!fresh && !popup) return;
  const auto initial = std::find_if(layer.begin(), layer.end(), [](const Focusable* f) { return f->initial; });
  focus(**(initial != layer.end() ? initial : layer.begin()), false);
  if (!popup) state.focus_placed = true;
}

void register_focusable(FrameState& state, unsigned id, const Rect& rect) {
  state.recording_id = id;
  ImGuiContext& g = *GImGui;
  if ((g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0 || id == 0) return;
  ImGuiWindow* window = g.CurrentWindow;
  const bool popup = (window->RootWindow->Flags & ImGuiWindowFlags_Popup) != 0;
  state.focus_chain.push_back({id, window, rect, popup, state.initial_focus_next});
  state.initial_focus_next = false;
}

void configure_context(FrameState& state) {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the window keeps nothing between runs
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // The atlas's first font, Cabin at the body size: the pointer of a named font changes when the
  // atlas takes new characters.
  io.FontDefault = nullptr;
  apply_theme(ImGui::GetStyle(), state.theme, state.scale);
}

void begin_frame(FrameState& state) {
  ++state.number;
  state.registry = Registry{};
  state.registry.frame = state.number;
  state.ids.clear();
  state.scroll_depth = 0;
  state.missing_characters.clear();
  state.repaint = false;
  state.unsettled = false;
  state.repaint_after.reset();
  state.modal_shown = false;
  state.modal_id = 0;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  state.remaining = {{0.0f, 0.0f}, {display.x, display.y}};
  update_focus(state);
}

void end_frame(FrameState& state) {
  ImGuiContext& g = *GImGui;
  // A modal the application no longer draws is closed; one it draws keeps its backdrop at the
  // fixed alpha from its first frame on (no fade).
  if (state.last_modal_id != 0 && state.last_modal_id != state.modal_id) {
    for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
      if (g.OpenPopupStack[i].PopupId == state.last_modal_id) {
        ImGui::ClosePopupToLevel(i, false);
        break;
      }
    }
  }
  state.last_modal_id = state.modal_id;
  if (state.modal_shown) g.DimBgRatio = 1.0f;
  // A window or pop-up that sizes itself is hidden in its first frame while it measures: it
  // shows in the next, which no input may bring.
  for (ImGuiWindow* window : g.Windows) {
    if (window->Active && (window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesCanSkipItems > 0)) {
      state.repaint = true;
    }
  }
}

void bake_missing_characters(FrameState& state) {
  // Characters drawn without a glyph are baked for the next frame, when a font has them; this
  // frame is drawn again rather than shown.
  if (!state.missing_characters.empty() && state.fonts->add(std::move(state.missing_characters))) {
    state.fonts_rebuilt = true;
    state.repaint = true;
    state.unsettled = true;
  }
  state.missing_characters.clear();
}

void record(FrameState& state, ItemKind kind, std::string_view id, std::string_view text, const Rect& rect,
            std::optional<bool> checked, std::optional<Colour> colour) {
  Item item;
  item.kind = kind;
  item.id = state.id_path(id);
  item.text = std::string(text);
  item.rect = rect;
  item.enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  item.checked = checked;
  item.colour = colour;
  item.focused = state.recording_id != 0 && state.recording_id == GImGui->NavId;
  state.recording_id = 0;
  // Characters the font pushed for the item draws as U+FFFD (a U+FFFD of the text itself
  // included).
  const ImFont* font = ImGui::GetFont();
  for (const char* at = item.text.data(), *end = at + item.text.size(); at < end;) {
    if (static_cast<unsigned char>(*at) < 0x80) {
      ++at;
      continue;
    }
    unsigned c = 0;
    at += ImTextCharFromUtf8(&c, at, end);
    if (c == 0xFFFD || !detail::draws_itself(font, c)) {
      ++item.missing_glyphs;
      if (c != 0xFFFD && state.missing_characters.size() < 4096) state.missing_characters.push_back(c);
    }
  }
  item.scrolls = state.scroll_depth > 0;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const Rect screen{{0.0f, 0.0f}, {display.x, display.y}};
  const ImGuiWindow* window = GImGui->CurrentWindow;
  switch (kind) {
    case ItemKind::window:
    case ItemKind::panel:
    case ItemKind::modal:
    case ItemKind::backdrop:
    case ItemKind::menu:
    case ItemKind::tooltip:
      // A window is seen against the screen; a tooltip is a window of its own.
      if (!window || !window->Hidden) item.visible = screen;
      break;
    default:
      if (window && !window->Hidden) {
        const ImDrawList* list = window->DrawList;
        const ImVec2 min = list->GetClipRectMin();
        const ImVec2 max = list->GetClipRectMax();
        item.visible = Rect{{std::max(min.x, 0.0f), std::max(min.y, 0.0f)}, {std::min(max.x, display.x), std::min(max.y, display.y)}};
      }
      break;
  }
  state.registry.items.push_back(std::move(item));
}

std::string_view shown_text(std::string_view text, std::string& storage) {
  if (core::is_valid_utf8(text)) return text;
  storage = core::decode_utf8_lossy(text);
  return storage;
}

FontScope::FontScope(const FrameState& state, const RichText& text) {
  const FontSpec& spec = state.theme.font(text.style);
  std::string_view family = text.family ? std::string_view(*text.family) : std::string_view(spec.family);
  if (text.strong) family = kCabinBold;
  push(state, family, text.size.value_or(spec.size));
}

FontScope::FontScope(const FrameState& state, TextStyle style) {
  const FontSpec& spec = state.theme.font(style);
  push(state, spec.family, spec.size);
}

void FontScope::push(const FrameState& state, std::string_view family, float points) {
  const float pixels = std::round(state.px(points));
  const FontSet::Entry& entry = state.fonts->find(family, pixels);
  font_ = entry.font;
  old_scale_ = font_->Scale;
  // A size between the baked ones scales the nearest; the scale counts only while pushed.
  font_->Scale = pixels / entry.size;
  ImGui::PushFont(font_);
}

FontScope::~FontScope() {
  // Restored first, so that popping back to the same font (nested at another size) sees its scale.
  font_->Scale = old_scale_;
  ImGui::PopFont();
}

}  // namespace detail
}  // namespace brenvik::modmanager::toolkit
