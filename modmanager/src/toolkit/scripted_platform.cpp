/*
 * Stands in for a real platform by recording requests and replaying prepared answers. Both pickers
 * log their call first and then take the next answer from one shared queue, so answers must be
 * queued in the order the dialogs are asked for.
 */
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"

#include <thread>

namespace brenvik::modmanager::toolkit {

// Once the answers run out, each further call returns nullopt.
std::optional<std::filesystem::path> ScriptedPlatform::next_answer() {
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedPlatform::pick_folder(std::string_view title) {
  picker_calls_.push_back({true, std::string(title), std::nullopt});
  return next_answer();
}

std::optional<std::filesystem::path> ScriptedPlatform::pick_file(std::string_view title, const FileFilter& filter) {
  picker_calls_.push_back({false, std::string(title), filter});
  return next_answer();
}

core::Result<void> ScriptedPlatform::open_url(std::string_view url) {
  // A refused address is returned as an error and isn't recorded.
  if (auto checked = check_web_address(url); !checked) return checked;
  opened_urls_.emplace_back(url);
  return {};
}

core::Result<void> ScriptedPlatform::start_thread(std::function<void()> body) {
  if (refuse_threads_) return core::fail("Resource temporarily unavailable");
  try {
    // The body runs on a real detached thread, so nothing here waits for it.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return core::fail("{}", e.what());
  }
  ++threads_started_;
  return {};
}

}  // namespace brenvik::modmanager::toolkit
