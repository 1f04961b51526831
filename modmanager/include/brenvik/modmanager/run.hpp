#pragma once
// The mod manager program around its window: the logger, the window's options and fonts, and
// the end of a run.

#include <filesystem>
#include <optional>

#include "brenvik/core/error.hpp"
#include "brenvik/modmanager/toolkit/run.hpp"

namespace brenvik::modmanager {

inline constexpr std::string_view kWindowTitle = "The Brenvik \u2013 Mod manager";
inline constexpr std::string_view kAppName = "brenvik-mod-manager";

struct ManagerRunOptions {
  // Where the item registry of each frame is written (tests of the real window).
  std::optional<std::filesystem::path> registry_file;
  // Where each frame's time is appended (the window's benchmark).
  std::optional<std::filesystem::path> frame_times_file;
};

// Title, 1180 × 760 points, at least 820 × 520, the window's dark theme.
toolkit::RunOptions manager_window_options(const ManagerRunOptions& options);

// Opens the window on the platform and runs it until it closes; the toolkit's error when no
// window can be opened. The logger is set up by the caller.
core::Result<void> run_manager_app(toolkit::Platform& platform, const ManagerRunOptions& options = {});

// Whether a job was still running when the window closed: its thread may not outlive the
// program's static data, so the program then ends by std::_Exit after flushing.
bool job_left_running();

// The program's exit status: 0, or 1 after "Error: {}" with the error's causes on standard error.
// Ends the process at once (std::_Exit) when a job is still running.
int finish_manager_run(const core::Result<void>& result);

}  // namespace brenvik::modmanager
