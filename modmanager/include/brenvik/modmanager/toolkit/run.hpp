#pragma once
// The window program's loop: one OpenGL window drawn by the toolkit. It waits for input and
// draws three frames after any (a press and its release land in two frames; pop-ups show a frame
// late), plus the frames the application asks for; it never spins while nothing happens. SIGTERM
// closes the window as its close button does.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brenvik/core/error.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"

namespace brenvik::modmanager::toolkit {

struct RunOptions {
  std::string app_name;  // the window's class
  std::string title;
  Vec2 inner_size{800.0f, 600.0f};      // points
  Vec2 min_inner_size{320.0f, 240.0f};  // points
  Theme theme;
  // Where the registry of each frame is written (tests of the window); none: not written.
  std::optional<std::filesystem::path> registry_file;
  // Where the time of each frame shown is appended, one line "N SECONDS" (from the frame's start
  // to its buffer swap; the window's benchmark); none: not written.
  std::optional<std::filesystem::path> frame_times_file;
};

class App {
 public:
  virtual ~App() = default;
  virtual void update(Frame& frame) = 0;
};

struct Creation {
  Platform& platform;
  Waker waker;
  float content_scale = 1.0f;  // pixels per point
};

using Creator = std::function<std::unique_ptr<App>(Creation&)>;

// Opens the window, runs `create` once it exists and the app's update for every frame, and
// returns when the window closes; an error when no window can be opened.
core::Result<void> run(const RunOptions& options, Platform& platform, const Creator& create);

}  // namespace brenvik::modmanager::toolkit
