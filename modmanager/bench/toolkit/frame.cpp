// Cost of the toolkit's frames. Headless: a frame with a 10,000-line log in a scroll area against
// one with 100 lines (the same lines in view; only those are drawn). Under Xvfb at 1280 × 800:
// the fixture window's median frame time when it redraws without pause, and its CPU time idle
// and while it repaints every 100 ms. Prints its figures beside the goals.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "brenvik/core/log.hpp"
#include "brenvik/modmanager/toolkit/headless.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/outside_tool.hpp"
#include "xvfb/harness.hpp"

namespace {

using namespace brenvik;
namespace toolkit = modmanager::toolkit;
namespace xvfb = modmanager::xvfb;

// Seconds for one headless frame, averaged over a run of 300 and taken from the best of five runs.
// The log is given as a count and a function that writes line i, so text is made only for the
// lines the area asks for. main compares the result for 10,000 and 100 lines, which should come
// out nearly equal.
double log_frame_seconds(std::size_t lines) {
  toolkit::ScriptedPlatform platform;
  toolkit::HeadlessDriver driver(platform);
  const auto view = [lines](toolkit::Frame& frame) {
    frame.central_panel([&](toolkit::Ui& ui) {
      // The heading has an empty body. The log's scroll area stands beside it and not inside it,
      // so the lines are drawn whether the heading is open or not.
      ui.collapsing(toolkit::RichText(fmt::format("Build log ({} lines)", lines)), [](toolkit::Ui&) {});
      ui.scroll_area("log", {.max_height = 220.0f, .shrink = true, .stick_to_bottom = true}, [&](toolkit::Ui& area) {
        area.lines(lines, toolkit::TextStyle::small, [](toolkit::Ui& line, std::size_t i) {
          line.label(toolkit::RichText(fmt::format("car {}: converted in {} ms", i, i % 997)).with_style(toolkit::TextStyle::small));
        });
      });
    });
  };
  // Frames drawn before the clock starts, so that first-time layout work stays out of the figure.
  driver.frames(5, view);
  constexpr int kFrames = 300;
  return testkit::best_seconds(5, [&] { driver.frames(kFrames, view); }) / kFrames;
}

// User and system CPU seconds of a process, all its threads.
double cpu_seconds(pid_t pid) {
  // The process must still be running when this is read, since its entry under /proc goes away
  // with it.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses, which may itself hold blanks or a ')'.
  // Cutting after the last ')' and the blank behind it leaves field 3 as the first word: "42 (a b)
  // S 1" becomes "S 1".
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0.0;
  // Counting starts at 3 to keep the kernel's own field numbers, in which 14 is user time and 15
  // is system time, both in clock ticks.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  // At 100 ticks a second, 25 ticks are 0.25 s.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The difference of two running totals, so CPU time spent before the call does not count. The
// result moves in whole ticks: at 100 a second, the idle goal of 0.01 is a single tick.
double cpu_over(xvfb::WindowProgram& program, std::chrono::seconds span) {
  const double before = cpu_seconds(program.pid());
  std::this_thread::sleep_for(span);
  return cpu_seconds(program.pid()) - before;
}

// Three runs of the fixture share one X server. Each has its own block, so its program is
// destroyed before the next one starts and cannot add to the load being measured.
void window_figures() {
  constexpr const char* kTitle = "^Toolkit fixture";
  xvfb::XServer server;
  {
    // Declared before the program and so destroyed after it: the folder must outlast the process
    // that writes into it.
    testkit::TempDir dir;
    const auto times_file = dir / "frames.txt";
    xvfb::WindowProgram program(server, BRENVIK_TOOLKIT_FIXTURE, {"--repaint-always", "--frame-times", times_file.string()});
    program.window(kTitle);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The program is ended before its file is read, so the list of times no longer grows.
    program.terminate();
    std::ifstream in(times_file);
    std::vector<double> times;
    for (double ms = 0.0; in >> ms;) times.push_back(ms);
    std::sort(times.begin(), times.end());
    // With an even count this takes the upper of the two middle values. Without times it prints
    // 0.00 ms beside 0 frames instead of indexing an empty vector.
    const double median = times.empty() ? 0.0 : times[times.size() / 2];
    std::printf("%-40s %8.2f ms  (%zu frames; goal: at most 16 ms)\n", "window frame, median, redrawing", median, times.size());
  }
  {
    xvfb::WindowProgram program(server, BRENVIK_TOOLKIT_FIXTURE, {});
    program.window(kTitle);
    // Frames drawn while the window starts up must be over, or they would count as idle work.
    program.settle();
    const double idle = cpu_over(program, std::chrono::seconds(10));
    // The frame number covers the whole run, start-up included. A registry that cannot be read
    // falls back to an empty one.
    const auto frames = program.read_registry().value_or(toolkit::Registry{}).frame;
    std::printf("%-40s %8.3f CPU-s per 10 s  (%llu frames in all; goal: at most 0.01)\n", "window idle", idle,
                static_cast<unsigned long long>(frames));
  }
  {
    xvfb::WindowProgram program(server, BRENVIK_TOOLKIT_FIXTURE, {"--repaint-ms", "100"});
    program.window(kTitle);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Divided by the ten seconds to give a rate, whereas the idle figure above is the total for
    // its ten seconds.
    const double busy = cpu_over(program, std::chrono::seconds(10)) / 10.0;
    std::printf("%-40s %8.3f CPU-s/s  (goal: at most 0.25)\n", "window repainting every 100 ms", busy);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::printf("usage: bench-modmanager-toolkit-frame\nPrints the headless frame cost with a long and a short log, and "
                  "the fixture window's frame time and CPU use under Xvfb.\n");
      return 0;
    }
    std::fprintf(stderr, "bench-modmanager-toolkit-frame: unknown argument %s\n", argv[i]);
    return 1;
  }
  core::log::init(core::log::Level::warn);
  const double long_log = log_frame_seconds(10'000);
  const double short_log = log_frame_seconds(100);
  std::printf("%-40s %8.1f us\n", "headless frame, 10,000-line log", long_log * 1e6);
  std::printf("%-40s %8.1f us\n", "headless frame, 100-line log", short_log * 1e6);
  std::printf("%-40s %8.2f x  (goal: at most 1.10)\n", "long log against short", long_log / short_log);
  // The headless figures are out by now. Missing tools only skip the rest and the status stays 0.
  if (!testkit::find_on_path("Xvfb") || !testkit::find_on_path("xdotool")) {
    std::printf("window figures skipped: Xvfb or xdotool is not installed\n");
    return 0;
  }
  window_figures();
  return 0;
}
