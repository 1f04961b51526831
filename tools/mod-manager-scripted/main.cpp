// mod-manager-scripted: the mod manager window as brenvik-mod-manager runs it, on a scripted
// platform for tests of the real window. The pickers answer from a file, read again at each
// call so that a test can add answers as it goes: the n-th picker call takes its n-th line (an
// empty line, or none yet, is a cancel). Opened web addresses are appended to a file; the item
// registry is written after each frame. With --hold-jobs, every job's thread first opens a named
// pipe for reading, which waits until the test opens it for writing: a job that runs as long as
// the test wants.
//
// Options: --answers FILE, --registry FILE, --opened FILE, --refuse-threads, --hold-jobs PIPE,
// --frame-times FILE, -h/--help.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/modmanager/run.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"

namespace {

using namespace brenvik;
namespace fs = std::filesystem;
namespace toolkit = modmanager::toolkit;

constexpr std::string_view kHelp =
    "Usage: mod-manager-scripted [--answers FILE] [--registry FILE] [--opened FILE] [--refuse-threads]\n"
    "                            [--hold-jobs PIPE] [--frame-times FILE]\n"
    "\n"
    "The mod manager window on a scripted platform, for tests of the real window.\n"
    "  --answers FILE     the pickers' answers: the n-th picker call takes line n (empty: cancel)\n"
    "  --registry FILE    the item registry, written after each frame\n"
    "  --opened FILE      web addresses the window opens, one a line\n"
    "  --refuse-threads   every job thread start fails\n"
    "  --hold-jobs PIPE   every job waits until a writer opens the named pipe\n"
    "  --frame-times FILE each frame's time in seconds, appended one a line after its number\n";

// At most this much of the answers file is read, as of a picker's output.
constexpr std::size_t kMaxAnswersBytes = 64 * 1024;

class FilePlatform : public toolkit::Platform {
 public:
  FilePlatform(std::optional<fs::path> answers, std::optional<fs::path> opened, bool refuse_threads,
               std::optional<fs::path> hold_jobs)
      : answers_(std::move(answers)),
        opened_(std::move(opened)),
        refuse_threads_(refuse_threads),
        hold_jobs_(std::move(hold_jobs)) {}

  std::optional<fs::path> pick_folder(std::string_view) override { return next_answer(); }
  std::optional<fs::path> pick_file(std::string_view, const toolkit::FileFilter&) override { return next_answer(); }

  core::Result<void> open_url(std::string_view url) override {
    if (auto checked = toolkit::check_web_address(url); !checked) return checked;
    if (opened_) {
      std::ofstream out(*opened_, std::ios::app);
      out << url << '\n';
    }
    return {};
  }

  core::Result<void> start_thread(std::function<void()> body) override {
    if (refuse_threads_) return core::fail("Resource temporarily unavailable");
    try {
      std::thread([body = std::move(body), hold = hold_jobs_] {
        if (hold) {
          // Opening a pipe for reading waits for its writer.
          const int fd = ::open(hold->c_str(), O_RDONLY | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }
        body();
      }).detach();
    } catch (const std::system_error& e) {
      return core::fail("{}", e.what());
    }
    return {};
  }

 private:
  std::optional<fs::path> next_answer() {
    const std::size_t index = calls_++;
    if (!answers_) return std::nullopt;
    auto text = core::read_text_file(*answers_);
    if (!text) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(0, kMaxAnswersBytes);
    for (std::size_t line = 0;; ++line) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) return std::nullopt;  // a line is whole once its newline is there
      if (line == index) {
        const std::string_view answer = rest.substr(0, end);
        if (answer.empty()) return std::nullopt;
        return fs::path(std::string(answer));
      }
      rest.remove_prefix(end + 1);
    }
  }

  std::optional<fs::path> answers_;
  std::optional<fs::path> opened_;
  bool refuse_threads_;
  std::optional<fs::path> hold_jobs_;
  std::size_t calls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> answers;
  std::optional<fs::path> opened;
  bool refuse_threads = false;
  std::optional<fs::path> hold_jobs;
  modmanager::ManagerRunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp.data(), stdout);
      return 0;
    } else if (arg == "--answers" && has_value) {
      answers = argv[++i];
    } else if (arg == "--registry" && has_value) {
      options.registry_file = argv[++i];
    } else if (arg == "--frame-times" && has_value) {
      options.frame_times_file = argv[++i];
    } else if (arg == "--opened" && has_value) {
      opened = argv[++i];
    } else if (arg == "--hold-jobs" && has_value) {
      hold_jobs = argv[++i];
    } else if (arg == "--refuse-threads") {
      refuse_threads = true;
    } else {
      std::fprintf(stderr, "Error: unknown argument %s (see --help)\n", core::quote(arg).c_str());
      return 1;
    }
  }
  core::log::init(core::log::Level::warn);
  FilePlatform platform(answers, opened, refuse_threads, hold_jobs);
  return modmanager::finish_manager_run(modmanager::run_manager_app(platform, options));
}
