#pragma once
// Frames without a window, for tests: the same fonts on a CPU atlas, a 1280 × 800 screen and a
// scripted pointer and keyboard. The toolkit's input has no queue: a press and its release must
// land in separate frames, which `click` and `key` do.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "brenvik/modmanager/toolkit/ui.hpp"

namespace brenvik::modmanager::toolkit {

enum class Key : std::uint8_t { escape, enter, space, tab, up, down, left, right, shift };

class HeadlessDriver {
 public:
  explicit HeadlessDriver(Platform& platform, Theme theme = {}, Vec2 screen = {1280.0f, 800.0f});
  ~HeadlessDriver();
  HeadlessDriver(const HeadlessDriver&) = delete;
  HeadlessDriver& operator=(const HeadlessDriver&) = delete;

  using Update = FunctionRef<void(Frame&)>;

  // One frame with the input scripted since the last one; its registry.
  const Registry& frame(Update update);
  // `count` frames; the last registry.
  const Registry& frames(int count, Update update);

  void move_pointer(Vec2 position);
  void press_pointer();
  void release_pointer();
  void key_down(Key key);
  void key_up(Key key);
  // Wheel steps for the next frame (positive: up), as a mouse wheel gives them.
  void scroll_wheel(float steps);

  // Pointer to `at`, a frame with the button down, a frame with it up, a frame for what follows.
  const Registry& click_at(Vec2 at, Update update);
  // The same at the centre of the last frame's first item with this text; throws when none.
  const Registry& click(std::string_view text, Update update);
  // Pointer over the item's centre, two frames.
  const Registry& hover(std::string_view text, Update update);
  // A frame with the key down, a frame with it up.
  const Registry& key(Key key, Update update);

  const Registry& registry() const;
  // From now on every frame that has settled throws when an item sticks out of the visible part
  // of its window (`items_outside_view`), as the window program notes for its tests.
  void check_items_in_view(bool on);
  Waker waker() const;
  bool take_wake();  // whether a wake came since the last call
  bool repaint_requested() const;  // by the last frame, at once
  std::optional<std::chrono::milliseconds> repaint_after() const;  // by the last frame

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brenvik::modmanager::toolkit
