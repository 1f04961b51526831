#pragma once
// What the window asks of the desktop: native pickers for a folder or one existing file (modal:
// they block the calling thread until closed), opening a web page in the user's browser and
// starting a worker thread. The system platform runs zenity and xdg-open with argument lists
// (never through a shell); the scripted one (scripted_platform.hpp) stands in for tests.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::modmanager::toolkit {

// One named filter of file extensions, such as {"Mod archive", {"zip"}}; both letter cases of
// each extension are offered.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The chosen path, or none when the user cancels or the picker cannot run.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
  virtual std::optional<std::filesystem::path> pick_file(std::string_view title, const FileFilter& filter) = 0;
  // Opens an https address in the browser; any other address is refused.
  virtual core::Result<void> open_url(std::string_view url) = 0;
  // Runs `body` on a new detached thread; an error when the thread cannot be started.
  virtual core::Result<void> start_thread(std::function<void()> body) = 0;
};

// The desktop's own: zenity, xdg-open and std::thread.
std::unique_ptr<Platform> system_platform();

// Refuses every address but an https one without spaces or control characters (the address is
// handed to a program as one argument).
core::Result<void> check_web_address(std::string_view url);

// The arguments of the zenity pickers, after the program name.
std::vector<std::string> folder_picker_arguments(std::string_view title);
std::vector<std::string> file_picker_arguments(std::string_view title, const FileFilter& filter);

}  // namespace brenvik::modmanager::toolkit
