#pragma once
// The toolkit's state behind `Frame` and `Ui`: the ImGui context, the fonts, the registry being
// filled, the sizes measured in the last frame and the repaint requests. Kept for the window's
// life; the registry and the requests are reset at each frame's start.

#include <atomic>
#include <chrono>
#include <mutex>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brenvik/modmanager/toolkit/registry.hpp"
#include "brenvik/modmanager/toolkit/theme.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"

struct ImGuiContext;
struct ImGuiWindow;
struct ImFont;

namespace brenvik::modmanager::toolkit {

struct Waker::State {
  std::mutex mutex;
  std::atomic<bool> woken{false};
  void (*post)() = nullptr;  // wakes the window's event wait; none once it has closed
};

}  // namespace brenvik::modmanager::toolkit

namespace brenvik::modmanager::toolkit::detail {

struct FontSet;

// A region being laid out, in window pixels.
struct Layout {
  Direction direction = Direction::top_down;
  bool wrap = false;
  bool centred = false;
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = std::numeric_limits<float>::infinity();
  // The next position: top_down (left, y); left_to_right the next item's left edge x on the line
  // starting at y; right_to_left the next item's right edge x.
  float x = 0.0f;
  float y = 0.0f;
  float line_height = 0.0f;
  float row_height = 0.0f;  // centring height handed down by an enclosing row
  bool any = false;
  bool any_on_line = false;
  Rect used;  // what the placed items cover
};

// A control that Tab reaches, in the order Tab goes.
struct Focusable {
  unsigned id = 0;  // ImGuiID
  ImGuiWindow* window = nullptr;
  Rect rect;
  bool popup = false;    // in a pop-up or a modal, which keeps Tab to itself while open
  bool initial = false;  // where the focus starts in its layer
};

struct FrameState {
  ImGuiContext* imgui = nullptr;
  FontSet* fonts = nullptr;
  std::vector<unsigned> missing_characters;  // drawn in this frame without a glyph
  bool fonts_rebuilt = false;  // the atlas took new characters: its texture is to be made again
  Theme theme;
  float scale = 1.0f;  // pixels per point
  Platform* platform = nullptr;
  Waker waker;

  std::uint64_t number = 0;
  Registry registry;
  std::vector<std::string> ids;
  Rect remaining;  // the screen less the panels placed so far

  bool repaint = false;
  // A size measured in this frame differs from the one it was laid out with: the frame is drawn
  // again at once rather than shown, since what it shows may not fit its window.
  bool unsettled = false;
  std::optional<std::chrono::milliseconds> repaint_after;
  std::optional<std::chrono::steady_clock::time_point> repaint_deadline;  // kept until reached

  std::unordered_map<std::string, float> measured;  // sizes of the last frame, by id path
  int scroll_depth = 0;  // scroll areas around the items being drawn
  std::vector<Focusable> focus_chain;       // this frame's, in drawing order (rows from right to left reversed)
  std::vector<Focusable> last_focus_chain;  // the last frame's, which Tab walks
  bool initial_focus_next = false;  // the next control drawn is where the focus starts
  bool focus_placed = false;        // the main layer's focus was placed once
  bool popup_layer_active = false;  // the last frame's Tab walked a pop-up's controls
  // A scrolled area Tab entered, scrolled to the end it was entered from: its first control (its
  // last for Shift-Tab) takes the focus once drawn, since controls far from the view are not.
  ImGuiWindow* focus_end_window = nullptr;
  bool focus_end_last = false;
  unsigned recording_id = 0;        // the control being recorded, to mark it focused
  bool modal_shown = false;
  unsigned modal_id = 0;       // ImGuiID of the modal shown in this frame
  unsigned last_modal_id = 0;  // and in the last one

  Frame frame{*this};

  float px(float points) const { return points * scale; }
  std::string id_path(std::string_view id) const;
};

// Installs the fonts and the theme in a new ImGui context (no ini file, keyboard navigation).
void configure_context(FrameState& state);
void begin_frame(FrameState& state);
// Tab, Shift-Tab and where the focus starts, from the last frame's controls (begin_frame calls it).
void update_focus(FrameState& state);
void end_frame(FrameState& state);
// After the frame's rendering, while the font atlas is not in use: bakes the characters the frame
// drew without a glyph.
void bake_missing_characters(FrameState& state);

// Makes the control just added a Tab stop (when it is enabled) and the next recorded item.
void register_focusable(FrameState& state, unsigned id, const Rect& rect);

void record(FrameState& state, ItemKind kind, std::string_view id, std::string_view text, const Rect& rect,
            std::optional<bool> checked = std::nullopt, std::optional<Colour> colour = std::nullopt);

}  // namespace brenvik::modmanager::toolkit::detail
