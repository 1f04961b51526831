// The window's loop on GLFW and OpenGL 3.

#include "brenvik/modmanager/toolkit/run.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <vector>
#include <filesystem>
#include <fstream>
#include <thread>

#include "toolkit_log.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "imgui_bridge.hpp"

namespace brenvik::modmanager::toolkit {
namespace {

using Clock = std::chrono::steady_clock;


// After any input the window draws this many frames: ImGui sees a press and its release in two
// frames, and a pop-up opened by a click shows a frame later.
constexpr int kFramesAfterInput = 3;
constexpr int kMostUnsettledFrames = 3;

std::string glfw_error;  // the last error GLFW reported (on this thread: GLFW is single-threaded)
std::atomic<bool> input_seen{false};
std::atomic<bool> terminate_requested{false};
int terminate_pipe[2] = {-1, -1};

void on_glfw_error(int, const char* description) { glfw_error = description ? description : "unknown error"; }

// Key events wait in a queue: ImGui 1.86 reads keys as states once a frame, so a press and its
// release that arrive between two frames would cancel out. Each frame takes events until a key
// changes a second time; the rest wait for the next frame.
struct KeyEvent {
  GLFWwindow* window;
  int key;
  int scancode;
  int action;
  int mods;
};
std::deque<KeyEvent> pending_keys;

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  input_seen = true;
  pending_keys.push_back({window, key, scancode, action, mods});
}

// The modifiers as the queued events leave them: the back-end asks GLFW for the keys' state at
// the moment it is called, which may already be past a Shift-Tab's release.
struct Modifiers {
  bool shift[2] = {};
  bool ctrl[2] = {};
  bool alt[2] = {};
  bool super[2] = {};
};
Modifiers modifiers;
// The modifiers a key event of this frame carried: an event sent to the window alone (a Shift
// held since before the window had the focus, or a synthetic event) says its modifiers only so.
int event_mods = 0;

void note_modifier(int key, bool down) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT: modifiers.shift[0] = down; break;
    case GLFW_KEY_RIGHT_SHIFT: modifiers.shift[1] = down; break;
    case GLFW_KEY_LEFT_CONTROL: modifiers.ctrl[0] = down; break;
    case GLFW_KEY_RIGHT_CONTROL: modifiers.ctrl[1] = down; break;
    case GLFW_KEY_LEFT_ALT: modifiers.alt[0] = down; break;
    case GLFW_KEY_RIGHT_ALT: modifiers.alt[1] = down; break;
    case GLFW_KEY_LEFT_SUPER: modifiers.super[0] = down; break;
    case GLFW_KEY_RIGHT_SUPER: modifiers.super[1] = down; break;
    default: break;
  }
}

bool is_modifier(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT: case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: case GLFW_KEY_LEFT_SUPER: case GLFW_KEY_RIGHT_SUPER: return true;
    default: return false;
  }
}

void feed_keys() {
  std::vector<int> changed;
  event_mods = 0;
  while (!pending_keys.empty()) {
    const KeyEvent event = pending_keys.front();
    if (event.action != GLFW_REPEAT) {
      if (std::find(changed.begin(), changed.end(), event.key) != changed.end()) break;
      changed.push_back(event.key);
    }
    pending_keys.pop_front();
    ImGui_ImplGlfw_KeyCallback(event.window, event.key, event.scancode, event.action, event.mods);
    if (event.action != GLFW_REPEAT) note_modifier(event.key, event.action == GLFW_PRESS);
    if (event.action != GLFW_RELEASE && !is_modifier(event.key)) event_mods |= event.mods;
  }
}

// After the back-end's frame start, which may read the modifiers anew.
void apply_modifiers() {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyShift = modifiers.shift[0] || modifiers.shift[1] || (event_mods & GLFW_MOD_SHIFT) != 0;
  io.KeyCtrl = modifiers.ctrl[0] || modifiers.ctrl[1] || (event_mods & GLFW_MOD_CONTROL) != 0;
  io.KeyAlt = modifiers.alt[0] || modifiers.alt[1] || (event_mods & GLFW_MOD_ALT) != 0;
  io.KeySuper = modifiers.super[0] || modifiers.super[1] || (event_mods & GLFW_MOD_SUPER) != 0;
}

// Other input callbacks: ImGui's back-end chains to these, so they see every event it handles.
// Mouse buttons need no queue: the back-end keeps a press for one frame.
void on_char(GLFWwindow*, unsigned) { input_seen = true; }
void on_mouse_button(GLFWwindow*, int, int, int) { input_seen = true; }
void on_cursor(GLFWwindow*, double, double) { input_seen = true; }
void on_scroll(GLFWwindow*, double, double) { input_seen = true; }
void on_enter(GLFWwindow*, int) { input_seen = true; }
void on_focus(GLFWwindow*, int) { input_seen = true; }
void on_refresh(GLFWwindow*) { input_seen = true; }
void on_resize(GLFWwindow*, int, int) { input_seen = true; }

// SIGTERM: the handler only writes a byte; a watcher thread wakes the event wait (GLFW's calls
// are not safe in a signal handler).
void on_terminate(int) {
  terminate_requested = true;
  const char byte = 't';
  [[maybe_unused]] const auto written = ::write(terminate_pipe[1], &byte, 1);
}

class TerminateWatch {
 public:
  TerminateWatch() {
    if (::pipe2(terminate_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &previous_);
    watcher_ = std::thread([] {
      char byte = 0;
      while (::read(terminate_pipe[0], &byte, 1) == 1) {
        if (byte == 'q') return;
        glfwPostEmptyEvent();
      }
    });
  }
  ~TerminateWatch() {
    if (!watcher_.joinable()) return;
    ::sigaction(SIGTERM, &previous_, nullptr);
    const char quit = 'q';
    [[maybe_unused]] const auto written = ::write(terminate_pipe[1], &quit, 1);
    watcher_.join();
    ::close(terminate_pipe[0]);
    ::close(terminate_pipe[1]);
    terminate_pipe[0] = terminate_pipe[1] = -1;
  }

 private:
  struct sigaction previous_ {};
  std::thread watcher_;
};

void post_empty_event() { glfwPostEmptyEvent(); }

void write_registry(const std::filesystem::path& path, const Registry& registry) {
  // Written whole under a temporary name and renamed, so that a reader never sees half a frame.
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << registry_json(registry);
    if (!out) return;
  }
  std::error_code ignored;
  std::filesystem::rename(temp, path, ignored);
}

// The items of a frame that stick out of their window's visible part, appended to the file beside
// the registry that tests of the window read: a test sees a fault of any frame, not only of the
// frames it happens to read. At most a few hundred lines are written.
void note_items_outside_view(const std::filesystem::path& registry_file, const Registry& registry) {
  static int written = 0;
  if (written >= 200) return;
  const auto outside = items_outside_view(registry);
  if (outside.empty()) return;
  std::filesystem::path file = registry_file;
  file += ".outside";
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << "frame " << registry.frame << ": " << describe_outside(outside);
  written += static_cast<int>(outside.size());
}

}  // namespace

core::Result<void> run(const RunOptions& options, Platform& platform, const Creator& create) {
  terminate_requested = false;
  TerminateWatch watch;  // from the start: a SIGTERM while the window opens closes it too
  glfw_error.clear();
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return core::fail("cannot open the window: {}", glfw_error.empty() ? "no display" : glfw_error);
  float scale = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &scale, nullptr);
  if (!(scale > 0.0f)) scale = 1.0f;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(options.inner_size.x * scale), static_cast<int>(options.inner_size.y * scale),
                                        options.title.c_str(), nullptr, nullptr);
  if (!window) {
    const std::string reason = glfw_error;
    glfwTerminate();
    return core::fail("cannot open the window: {}", reason);
  }
  glfwSetWindowSizeLimits(window, static_cast<int>(options.min_inner_size.x * scale),
                          static_cast<int>(options.min_inner_size.y * scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  float content_scale = scale;
  glfwGetWindowContentScale(window, &content_scale, nullptr);
  if (!(content_scale > 0.0f)) content_scale = 1.0f;

  detail::FrameState state;
  state.theme = options.theme;
  state.scale = content_scale;
  state.platform = &platform;
  state.fonts = &detail::shared_fonts(content_scale);
  auto wake = std::make_shared<Waker::State>();
  state.waker = Waker(wake);
  state.imgui = ImGui::CreateContext(state.fonts->atlas);
  detail::configure_context(state);

  glfwSetCharCallback(window, on_char);
  glfwSetMouseButtonCallback(window, on_mouse_button);
  glfwSetCursorPosCallback(window, on_cursor);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetCursorEnterCallback(window, on_enter);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetWindowRefreshCallback(window, on_refresh);
  glfwSetFramebufferSizeCallback(window, on_resize);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  glfwSetKeyCallback(window, on_key);  // in place of the back-end's, which feed_keys calls
  pending_keys.clear();
  modifiers = {};
  ImGui_ImplOpenGL3_Init("#version 150");

  {
    const std::lock_guard lock(wake->mutex);
    wake->post = post_empty_event;
  }
  input_seen = false;
  {
    Creation creation{platform, state.waker, content_scale};
    std::unique_ptr<App> app = create(creation);
    int frames_due = kFramesAfterInput;
    int unsettled_in_a_row = 0;
    std::FILE* frame_times = options.frame_times_file ? std::fopen(options.frame_times_file->c_str(), "a") : nullptr;
    while (!glfwWindowShouldClose(window) && !terminate_requested) {
      if (frames_due == 0) {
        if (state.repaint_deadline) {
          const auto left = std::chrono::duration<double>(*state.repaint_deadline - Clock::now()).count();
          if (left > 0.0) glfwWaitEventsTimeout(left);
        } else {
          glfwWaitEvents();
        }
      } else {
        glfwPollEvents();
      }
      if (input_seen.exchange(false)) frames_due = kFramesAfterInput;
      if (wake->woken.exchange(false)) frames_due = std::max(frames_due, 1);
      if (state.repaint_deadline && Clock::now() >= *state.repaint_deadline) {
        state.repaint_deadline.reset();
        frames_due = std::max(frames_due, 1);
      }
      if (glfwWindowShouldClose(window) || terminate_requested) break;
      if (frames_due == 0) continue;
      --frames_due;

      const auto frame_start = Clock::now();
      feed_keys();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      apply_modifiers();
      ImGui::NewFrame();
      detail::begin_frame(state);
      app->update(state.frame);
      detail::end_frame(state);
      ImGui::Render();
      detail::bake_missing_characters(state);
      if (state.fonts_rebuilt) {
        state.fonts_rebuilt = false;
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
      }
      // A frame whose layout has not settled is drawn again at once instead of shown (a few
      // times at most, so that a size that never settles still shows).
      if (state.unsettled && unsettled_in_a_row < kMostUnsettledFrames) {
        ++unsettled_in_a_row;
        frames_due = std::max(frames_due, 1);
        continue;
      }
      unsettled_in_a_row = 0;
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      glViewport(0, 0, width, height);
      const Colour clear = state.theme.window_fill;
      glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
      if (frame_times) {
        std::fprintf(frame_times, "%llu %.6f\n", static_cast<unsigned long long>(state.number),
                     std::chrono::duration<double>(Clock::now() - frame_start).count());
        std::fflush(frame_times);
      }
      if (state.repaint || !pending_keys.empty()) frames_due = std::max(frames_due, 1);
      if (options.registry_file) {
        note_items_outside_view(*options.registry_file, state.registry);
        write_registry(*options.registry_file, state.registry);
      }
    }
    app.reset();
    if (frame_times) std::fclose(frame_times);
  }
  {
    const std::lock_guard lock(wake->mutex);
    wake->post = nullptr;
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(state.imgui);
  glfwDestroyWindow(window);
  glfwTerminate();
  detail::toolkit_log().debug("window closed");
  return {};
}

}  // namespace brenvik::modmanager::toolkit
