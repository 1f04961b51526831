// The desktop's pickers by zenity and web pages by xdg-open, both started with argument lists.

#include <atomic>
#include <thread>

#include "toolkit_log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "spawn.hpp"

namespace brenvik::modmanager::toolkit {
namespace {


// A picker answers one path; more than this is no path.
constexpr std::size_t kPickerOutputLimit = 64 * 1024;

// Picks run on the calling thread and block it until zenity exits; open_url and start_thread
// return once the work is started.
class SystemPlatform : public Platform {
 public:
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
    return pick(folder_picker_arguments(title));
  }

  std::optional<std::filesystem::path> pick_file(std::string_view title, const FileFilter& filter) override {
    return pick(file_picker_arguments(title, filter));
  }

  core::Result<void> open_url(std::string_view url) override {
    // A refused address returns the check's own error before any process is started.
    if (auto checked = check_web_address(url); !checked) return checked;
    return detail::start_detached({"xdg-open", std::string(url)});
  }

  core::Result<void> start_thread(std::function<void()> body) override {
    // std::thread throws std::system_error when no thread can be created; it becomes a failed
    // result here.
    try {
      std::thread(std::move(body)).detach();
      return {};
    } catch (const std::system_error& e) {
      return core::fail("{}", e.what());
    }
  }

 private:
  std::optional<std::filesystem::path> pick(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "zenity");
    // One byte above the limit leaves room for the newline after the path: 65536 bytes of path and
    // a newline are 65537 and still count as whole.
    auto run = detail::run_captured(arguments, kPickerOutputLimit + 1);
    if (!run) {
      // Told once: without zenity every picker is a cancel.
      if (!warned_.exchange(true)) detail::toolkit_log().warn("no file picker: {:#}", run.error());
      return std::nullopt;
    }
    // Exit 1 is a cancel; any other failure counts as one too.
    if (run->status != 0 || run->truncated) return std::nullopt;
    std::string path = std::move(run->out);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    // 65537 bytes without a closing newline pass the truncation test above and are refused here by
    // size.
    if (path.empty() || path.size() > kPickerOutputLimit) return std::nullopt;
    return std::filesystem::path(path);
  }

  std::atomic<bool> warned_{false};
};

std::string filter_patterns(const FileFilter& filter) {
  std::string patterns;
  for (const std::string& extension : filter.extensions) {
    // Both cases are listed, so the extension "zip" gives "*.zip *.ZIP".
    for (const std::string& form : {core::ascii_lowercase(extension), core::ascii_uppercase(extension)}) {
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + form;
    }
  }
  return patterns;
}

}  // namespace

std::unique_ptr<Platform> system_platform() { return std::make_unique<SystemPlatform>(); }

core::Result<void> check_web_address(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  const bool https = url.size() > scheme.size() && core::equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
  bool plain = true;
  for (const char c : url) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
    // taken for control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) plain = false;
  }
  if (!https || !plain) return core::fail("only https addresses are opened, not {}", core::quote(url));
  return {};
}

std::vector<std::string> folder_picker_arguments(std::string_view title) {
  return {"--file-selection", "--directory", "--title=" + std::string(title)};
}

std::vector<std::string> file_picker_arguments(std::string_view title, const FileFilter& filter) {
  return {"--file-selection", "--title=" + std::string(title), "--file-filter=" + filter.name + " | " + filter_patterns(filter)};
}

}  // namespace brenvik::modmanager::toolkit
