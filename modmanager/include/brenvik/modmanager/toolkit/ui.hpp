#pragma once
// The immediate-mode window toolkit. Each frame the application's update draws everything anew
// through a `Frame` (panels, floating windows, the modal, repaint requests) and the `Ui` regions
// it hands out (texts, controls and the scopes that lay them out). Sizes are in points; what a
// control reports (rectangles, the registry) is in window pixels. Every item drawn is recorded
// in the frame's registry.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "brenvik/modmanager/toolkit/function_ref.hpp"
#include "brenvik/modmanager/toolkit/geometry.hpp"
#include "brenvik/modmanager/toolkit/registry.hpp"
#include "brenvik/modmanager/toolkit/text.hpp"
#include "brenvik/modmanager/toolkit/theme.hpp"

namespace brenvik::modmanager::toolkit {

class Platform;
class Ui;
class Frame;

namespace detail {
struct FrameState;
struct Layout;
}  // namespace detail

// Asks the window for a new frame from any thread; a no-op once the window has closed.
class Waker {
 public:
  struct State;
  Waker() = default;
  explicit Waker(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void wake() const;

 private:
  std::shared_ptr<State> state_;
};

// What a control did in this frame.
struct Response {
  bool clicked = false;  // a primary click released over it, or an activation from the keyboard
  bool hovered = false;
  bool changed = false;  // the control changed its value
  Rect rect;
};

struct ButtonOptions {
  std::string_view hover;  // hover text; none when empty
  Vec2 min_size = {};      // points
  bool small = false;      // no vertical padding
  bool enabled = true;     // false: greyed and answers nothing
};

// The state a caller-painted button is drawn in, with the theme's foreground for it.
struct ButtonLook {
  bool enabled = true;
  bool hovered = false;
  bool pressed = false;
  Colour foreground = {};
};

enum class Direction : std::uint8_t { top_down, left_to_right, right_to_left };

struct RowOptions {
  Direction direction = Direction::left_to_right;
  bool wrap = false;     // onto further lines when the next item does not fit
  bool centred = true;  // items centred vertically on the row's height so far
  float keep_right = 0.0f;  // points at the right end kept free (for a row from the right after it)
};

struct ScrollOptions {
  float max_height = 0.0f;      // points; 0: the rest of the region
  bool shrink = false;          // as small as the content when that is smaller
  bool stick_to_bottom = false; // stays at the bottom while content is added, once scrolled there
  // The content's height in pixels when the caller knows it before laying it out (0: unknown).
  // A stuck area then scrolls to the content added in this very frame, rather than in the next.
  float content_height = 0.0f;
};

struct FrameStyle {
  float margin = 0.0f;  // inner margin on every side, points
  float stroke_width = 0.0f;
  Colour stroke;
  std::optional<Colour> fill;
  bool full_width = true;  // the frame spans the region's width, else its content's
};

struct WindowOptions {
  float default_width = 400.0f;  // points
  bool* open = nullptr;          // the close button clears it; none: no close button
};

struct ModalResponse {
  bool close_requested = false;  // Escape, or a click on the backdrop
};

// Painting into the region's layer, in window pixels. Shapes fade with a disabled scope.
class Painter {
 public:
  explicit Painter(detail::FrameState& state) : state_(&state) {}
  void fill_rect(const Rect& rect, Colour colour);
  void stroke_rect(const Rect& rect, float width, Colour colour);
  void fill_triangle(Vec2 a, Vec2 b, Vec2 c, Colour colour);
  void line(Vec2 a, Vec2 b, float width, Colour colour);

 private:
  detail::FrameState* state_;
};

class Ui {
 public:
  Ui(detail::FrameState& state, std::unique_ptr<detail::Layout> layout);
  ~Ui();
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  // Texts and controls.
  Response label(const RichText& text);
  Response wrapped_label(const RichText& text);
  Response button(const RichText& text, const ButtonOptions& options = {});
  // The width `button` would give the text, points.
  float button_width(const RichText& text, const ButtonOptions& options = {}) const;
  Response checkbox(bool& checked, const RichText& text = {}, std::string_view hover = {});
  Response painted_button(std::string_view id, const ButtonOptions& options,
                          FunctionRef<void(Painter&, const Rect&, const ButtonLook&)> paint);
  Response selectable(bool selected, const RichText& text);
  Response link(const RichText& text, std::string_view url);
  void separator(float spacing = 6.0f);
  void space(float points);
  void spinner();
  void progress_bar(float fraction, float width, std::string_view text);
  // Takes an area of exactly that size and paints nothing.
  Rect allocate(Vec2 size);
  Painter painter();

  // Scopes. A menu button's body is its pop-up; a combo's body lists its entries.
  Response menu_button(const RichText& text, FunctionRef<void(Ui&)> body);
  void close_menu();
  void set_min_width(float points);
  void combo(std::string_view id, std::string_view face, FunctionRef<void(Ui&)> body);
  // A collapsing section whose open state is kept under its title text, or under `id` when one is
  // given (a title that counts something keeps its state as the count changes); closed when
  // first shown.
  bool collapsing(const RichText& title, FunctionRef<void(Ui&)> body, std::string_view id = {});
  void scroll_area(std::string_view id, const ScrollOptions& options, FunctionRef<void(Ui&)> body);
  // A block of a top-down region that is drawn only while it is near its scroll area's view
  // (within half the view's height of it, so that the keyboard reaches the next row); farther
  // away it takes the height it had when last drawn, so that a long list costs a frame what its
  // rows in view cost.
  void near_view(std::string_view id, FunctionRef<void(Ui&)> body);
  // `count` lines of one text style, of which only those in view are drawn.
  void lines(std::size_t count, TextStyle style, FunctionRef<void(Ui&, std::size_t)> line);
  // The height in pixels that `lines` of that count and style take.
  float lines_height(std::size_t count, TextStyle style) const;
  void disabled(bool disabled, FunctionRef<void(Ui&)> body);
  // A top-down block whose height is kept for the next frame (a change asks for that frame), so
  // that what comes before it can leave it room; `measured_height` is that height, 0 before the
  // block was first drawn.
  void measured(std::string_view id, FunctionRef<void(Ui&)> body);
  float measured_height(std::string_view id) const;
  void row(const RowOptions& options, FunctionRef<void(Ui&)> body);
  void vertical(FunctionRef<void(Ui&)> body);
  void framed(const FrameStyle& style, FunctionRef<void(Ui&)> body);
  void with_id(std::string_view id, FunctionRef<void(Ui&)> body);

  // The next control drawn is where the keyboard's focus starts (in the window at its start; in a
  // pop-up or modal whenever it opens). Tab and Shift-Tab walk the controls in drawing order,
  // a row laid out from the right read from the left.
  void focus_starts_here();

  // The width this region and what follows in it may take, points; settable (a column).
  float available_width() const;
  float available_height() const;
  void set_width(float points);
  bool enabled() const;
  // What the items placed so far cover, pixels.
  Rect used_rect() const;

  Frame& frame();
  Platform& platform();
  const Theme& theme() const;

 private:
  friend class Frame;
  Rect place(Vec2 pixels);
  void sub_scope(std::unique_ptr<detail::Layout> layout, FunctionRef<void(Ui&)> body, bool record_extent);
  void popup_scope(ItemKind kind, std::string_view text, FunctionRef<void(Ui&)> body);
  void registry_mark_last(ItemKind kind);
  detail::FrameState* state_;
  std::unique_ptr<detail::Layout> layout_;
};

class Frame {
 public:
  explicit Frame(detail::FrameState& state) : state_(&state) {}

  // Panels along the window's edges, then the central panel in what they leave.
  void top_panel(std::string_view id, FunctionRef<void(Ui&)> body);
  void bottom_panel(std::string_view id, FunctionRef<void(Ui&)> body);
  void central_panel(FunctionRef<void(Ui&)> body);
  // A floating window over the panels, with a title bar and, given `open`, a close button.
  void window(std::string_view title, const WindowOptions& options, FunctionRef<void(Ui&)> body);
  // A panel centred over the window above a backdrop that dims and blocks everything else;
  // drawn while the application calls this every frame.
  ModalResponse modal(std::string_view id, FunctionRef<void(Ui&)> body);

  void request_repaint();
  // A frame at the latest this long after the call, without input.
  void request_repaint_after(std::chrono::milliseconds delay);

  std::uint64_t number() const;
  Vec2 screen_size() const;  // pixels
  float points_per_pixel() const;
  Platform& platform();
  Waker waker() const;
  const Theme& theme() const;
  const Registry& registry() const;

 private:
  detail::FrameState* state_;
};

}  // namespace brenvik::modmanager::toolkit
