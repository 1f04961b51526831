// The program around the window: the window's options, the state's creation once the window
// exists, and the end of a run.

#include "brenvik/modmanager/run.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "brenvik/assets/disc/locate.hpp"
#include "brenvik/modmanager/app.hpp"
#include "brenvik/modmanager/frame.hpp"
#include "brenvik/mods/manage/pcsx2.hpp"

namespace brenvik::modmanager {

namespace {

std::atomic<bool> job_running_at_close{false};

class ManagerWindow : public toolkit::App {
 public:
  explicit ManagerWindow(ManagerApp app) : app_(std::move(app)) {}
  // The window closes: a running job is not waited for and its message is lost.
  ~ManagerWindow() override {
    if (app_.job) job_running_at_close = true;
  }
  void update(toolkit::Frame& frame) override { manager_update(app_, frame); }

 private:
  ManagerApp app_;
};

}  // namespace

toolkit::RunOptions manager_window_options(const ManagerRunOptions& options) {
  toolkit::RunOptions run;
  run.app_name = std::string(kAppName);
  run.title = std::string(kWindowTitle);
  run.inner_size = {1180.0f, 760.0f};
  run.min_inner_size = {820.0f, 520.0f};
  run.registry_file = options.registry_file;
  run.frame_times_file = options.frame_times_file;
  return run;
}

core::Result<void> run_manager_app(toolkit::Platform& platform, const ManagerRunOptions& options) {
  return toolkit::run(manager_window_options(options), platform, [](toolkit::Creation& creation) {
    ManagerApp app = new_manager_app(creation.platform, creation.waker, find_settings_path(assets::program_dir()),
                                     mods::find_pcsx2_replacements());
    return std::make_unique<ManagerWindow>(std::move(app));
  });
}

bool job_left_running() { return job_running_at_close; }

int finish_manager_run(const core::Result<void>& result) {
  const int status = result ? 0 : 1;
  if (!result) std::fprintf(stderr, "Error: %s\n", result.error().full().c_str());
  if (job_left_running()) {
    // The job's thread still uses the program's static data: end before it is destroyed.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace brenvik::modmanager
