// toolkit-fixture: the toolkit's fixture in a real window, for the Xvfb tests and the benchmark.
// Options: --registry FILE (the registry after each frame), --answer PATH (the folder picker's
// answer; the pickers are scripted), --log-lines N, --repaint-ms N, --repaint-always,
// --frame-times FILE (the time between frames, one a line in milliseconds, written at the end).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/modmanager/toolkit/run.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "fixture_view.hpp"

namespace {

using namespace brenvik;
namespace toolkit = modmanager::toolkit;

// Keeps the fixture's state alive between frames and, if given a vector, records the time from one
// update to the next. The state is the app's own, so changes made in the window don't reach the
// caller's variable. The vector is borrowed and must outlive the app; null turns the recording
// off.
class FixtureApp : public toolkit::App {
 public:
  FixtureApp(toolkit_fixture::FixtureState state, std::vector<double>* frame_times)
      : state_(std::move(state)), frame_times_(frame_times) {}
  void update(toolkit::Frame& frame) override {
    const auto now = std::chrono::steady_clock::now();
    // The first frame has no earlier time to subtract, so n frames numbered from 1 give n - 1
    // values.
    if (frame_times_ && frame.number() > 1) {
      frame_times_->push_back(std::chrono::duration<double, std::milli>(now - last_).count());
    }
    // Taken before the drawing, so an interval runs from start to start: updates at 100, 116 and
    // 133 ms give 16 and 17.
    last_ = now;
    toolkit_fixture::fixture_update(state_, frame);
  }

 private:
  toolkit_fixture::FixtureState state_;
  std::vector<double>* frame_times_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

int main(int argc, char** argv) {
  core::log::init(core::log::Level::warn);
  toolkit::RunOptions options;
  options.app_name = "toolkit-fixture";
  options.title = std::string(toolkit_fixture::kTitle);
  options.inner_size = {1180.0f, 760.0f};
  options.min_inner_size = {820.0f, 520.0f};
  toolkit::ScriptedPlatform platform;
  toolkit_fixture::FixtureState state;
  std::string frame_times_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last matches no branch below and ends as an unknown
    // argument with exit code 2.
    const bool has_value = i + 1 < argc;
    if (arg == "--registry" && has_value) {
      options.registry_file = argv[++i];
    } else if (arg == "--answer" && has_value) {
      platform.queue_answer(argv[++i]);
    } else if (arg == "--log-lines" && has_value) {
      // Text that doesn't parse falls back to 30, the same as the default in FixtureState.
      state.log_lines = core::parse_int<std::size_t>(argv[++i]).value_or(30);
    } else if (arg == "--repaint-ms" && has_value) {
      state.repaint_ms = core::parse_int<int>(argv[++i]).value_or(0);
    } else if (arg == "--frame-times" && has_value) {
      frame_times_file = argv[++i];
    } else if (arg == "--repaint-always") {
      state.repaint_always = true;
    } else {
      std::fprintf(stderr, "toolkit-fixture: unknown argument %s\n", core::quote(arg).c_str());
      return 2;
    }
  }
  // Declared before the run because the app writes through a pointer to it, and read only after
  // the run has returned.
  std::vector<double> frame_times;
  auto result = toolkit::run(options, platform, [&](toolkit::Creation&) {
    return std::make_unique<FixtureApp>(state, frame_times_file.empty() ? nullptr : &frame_times);
  });
  if (!result) core::exit_with("toolkit-fixture", result.error());
  if (!frame_times_file.empty()) {
    std::ofstream out(frame_times_file);
    for (const double ms : frame_times) out << ms << '\n';
  }
  return 0;
}
