#pragma once
// A platform for tests and test programs: pickers answer from a queue (a path or a cancel; an
// empty queue cancels), opened addresses are logged, and thread starts can be refused.

#include <atomic>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/modmanager/toolkit/platform.hpp"

namespace brenvik::modmanager::toolkit {

struct PickerCall {
  bool folder = true;  // false: the file picker
  std::string title;
  std::optional<FileFilter> filter;
};

class ScriptedPlatform : public Platform {
 public:
  void queue_answer(std::filesystem::path path) { answers_.emplace_back(std::move(path)); }
  void queue_cancel() { answers_.emplace_back(std::nullopt); }
  std::size_t queued() const { return answers_.size(); }

  const std::vector<PickerCall>& picker_calls() const { return picker_calls_; }
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }

  void refuse_threads(bool refuse) { refuse_threads_ = refuse; }
  std::size_t threads_started() const { return threads_started_; }

  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  std::optional<std::filesystem::path> pick_file(std::string_view title, const FileFilter& filter) override;
  core::Result<void> open_url(std::string_view url) override;
  core::Result<void> start_thread(std::function<void()> body) override;

 private:
  std::optional<std::filesystem::path> next_answer();

  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<PickerCall> picker_calls_;
  std::vector<std::string> opened_urls_;
  bool refuse_threads_ = false;
  std::atomic<std::size_t> threads_started_{0};
};

}  // namespace brenvik::modmanager::toolkit
