/*
 * Drives a toolkit interface frame by frame with no window, feeding ImGui made-up input. The
 * pointer, button, wheel and key methods change just the stored State; frame() copies that into
 * ImGui's IO, runs the caller's update between begin_frame and end_frame, and keeps a copy of the
 * resulting registry in last. click and hover look up their target by text in last, so a frame
 * that drew the item has to come first. The driver has its own ImGui context, which is made
 * current for the work and then swapped back for the previous one.
 */
#include "brenvik/modmanager/toolkit/headless.hpp"

#include <stdexcept>

#include "brenvik/modmanager/toolkit/platform.hpp"
#include "imgui_bridge.hpp"

namespace brenvik::modmanager::toolkit {
namespace {

// Slots of the key table, as a window back-end fills them.
constexpr int kKeySlot[] = {256, 257, 32, 258, 265, 264, 263, 262, 340};

// The enumerator's integer value is the index, so kKeySlot must keep the order of Key. Each slot
// must also stay below 512, the size of State::keys.
int slot(Key key) { return kKeySlot[static_cast<int>(key)]; }

}  // namespace

struct HeadlessDriver::State {
  detail::FrameState frame_state;
  ImGuiContext* context = nullptr;
  Vec2 screen;
  // A negative x means there is no pointer over the interface; frame() then passes ImGui -FLT_MAX
  // for both axes.
  Vec2 pointer{-1.0f, -1.0f};
  bool pointer_down = false;
  float wheel = 0.0f;
  bool keys[512] = {};
  Registry last;
  bool check_view = false;
  std::shared_ptr<Waker::State> wake = std::make_shared<Waker::State>();
};

HeadlessDriver::HeadlessDriver(Platform& platform, Theme theme, Vec2 screen) : state_(std::make_unique<State>()) {
  detail::FrameState& fs = state_->frame_state;
  fs.theme = std::move(theme);
  fs.scale = 1.0f;
  // Held as a bare pointer, so the platform must outlive the frames run here.
  fs.platform = &platform;
  fs.fonts = &detail::shared_fonts(1.0f);
  // The waker shares this state with the driver, which is how take_wake() sees a wake-up made
  // through any copy of it.
  fs.waker = Waker(state_->wake);
  state_->screen = screen;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  state_->context = ImGui::CreateContext(fs.fonts->atlas);
  fs.imgui = state_->context;
  // GetIO() acts on the current context, so the switch has to come before the key map is filled.
  ImGui::SetCurrentContext(state_->context);
  detail::configure_context(fs);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = slot(Key::escape);
  io.KeyMap[ImGuiKey_Enter] = slot(Key::enter);
  io.KeyMap[ImGuiKey_Space] = slot(Key::space);
  io.KeyMap[ImGuiKey_Tab] = slot(Key::tab);
  io.KeyMap[ImGuiKey_UpArrow] = slot(Key::up);
  io.KeyMap[ImGuiKey_DownArrow] = slot(Key::down);
  io.KeyMap[ImGuiKey_LeftArrow] = slot(Key::left);
  io.KeyMap[ImGuiKey_RightArrow] = slot(Key::right);
  ImGui::SetCurrentContext(previous);
}

HeadlessDriver::~HeadlessDriver() { ImGui::DestroyContext(state_->context); }

const Registry& HeadlessDriver::frame(Update update) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(state_->context);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = im(state_->screen);
  // A fixed step makes ImGui's time depend on the frame count alone: 60 frames are one second,
  // however fast they run.
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = state_->pointer.x < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : im(state_->pointer);
  io.MouseDown[0] = state_->pointer_down;
  io.MouseWheel = state_->wheel;
  // Wheel steps add up between frames and are delivered once: two calls of scroll_wheel(1) reach
  // the next frame as 2, and the frame after it gets 0.
  state_->wheel = 0.0f;
  for (int i = 0; i < 512; ++i) io.KeysDown[i] = state_->keys[i];
  io.KeyShift = state_->keys[slot(Key::shift)];
  ImGui::NewFrame();
  detail::FrameState& fs = state_->frame_state;
  detail::begin_frame(fs);
  update(fs.frame);
  detail::end_frame(fs);
  ImGui::Render();
  detail::bake_missing_characters(fs);
  fs.fonts_rebuilt = false;  // no texture to make again
  // This replaces the previous items, so an Item pointer taken from an earlier result must not be
  // used after another frame.
  state_->last = fs.registry;
  ImGui::SetCurrentContext(previous);
  // A frame that has not settled is one the window would draw again before showing it.
  if (state_->check_view && !fs.unsettled) {
    // By now last is stored and the previous context is back, so a caller that catches the
    // exception can still read registry().
    if (const auto outside = items_outside_view(state_->last); !outside.empty()) {
      throw std::runtime_error("drawn outside the visible part of its window:\n" + describe_outside(outside));
    }
  }
  return state_->last;
}

const Registry& HeadlessDriver::frames(int count, Update update) {
  for (int i = 0; i < count; ++i) frame(update);
  return state_->last;
}

void HeadlessDriver::move_pointer(Vec2 position) { state_->pointer = position; }
void HeadlessDriver::press_pointer() { state_->pointer_down = true; }
void HeadlessDriver::release_pointer() { state_->pointer_down = false; }
void HeadlessDriver::key_down(Key key) { state_->keys[slot(key)] = true; }
void HeadlessDriver::key_up(Key key) { state_->keys[slot(key)] = false; }
void HeadlessDriver::scroll_wheel(float steps) { state_->wheel += steps; }

// Takes four frames: the pointer arrives, the button goes down, it comes up, and one more frame
// shows what the click changed. Press and release need a frame each, since ImGui reads the button
// as a state once a frame.
const Registry& HeadlessDriver::click_at(Vec2 at, Update update) {
  move_pointer(at);
  frame(update);
  press_pointer();
  frame(update);
  release_pointer();
  frame(update);
  return frame(update);
}

const Registry& HeadlessDriver::click(std::string_view text, Update update) {
  const Item* item = state_->last.find(text);
  if (!item) throw std::runtime_error("no item with the text \"" + std::string(text) + "\" in the last frame");
  // The centre is worked out before click_at runs its frames, which overwrite last and the item
  // with it.
  return click_at(item->rect.centre(), update);
}

const Registry& HeadlessDriver::hover(std::string_view text, Update update) {
  const Item* item = state_->last.find(text);
  if (!item) throw std::runtime_error("no item with the text \"" + std::string(text) + "\" in the last frame");
  move_pointer(item->rect.centre());
  frame(update);
  return frame(update);
}

const Registry& HeadlessDriver::key(Key key, Update update) {
  key_down(key);
  frame(update);
  key_up(key);
  return frame(update);
}

const Registry& HeadlessDriver::registry() const { return state_->last; }
void HeadlessDriver::check_items_in_view(bool on) { state_->check_view = on; }
Waker HeadlessDriver::waker() const { return state_->frame_state.waker; }
// Reading clears the flag, so a second call returns false until something wakes the driver again.
bool HeadlessDriver::take_wake() { return state_->wake->woken.exchange(false); }
bool HeadlessDriver::repaint_requested() const { return state_->frame_state.repaint; }
std::optional<std::chrono::milliseconds> HeadlessDriver::repaint_after() const { return state_->frame_state.repaint_after; }

}  // namespace brenvik::modmanager::toolkit
