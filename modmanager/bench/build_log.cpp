// Cost of the car pack dialog's build log section, headless: a frame with the section open on a
// 10,000-entry log against one on a 100-entry log (the index built; only the lines in view are
// drawn), the first frame that indexes the long log, and a frame while a build pushes 100 entries
// between two frames. Entries are like a build's: one in ten a failed car's message of three
// lines. Prints its figures beside the goal.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/modmanager/dialogs/build_log_section.hpp"
#include "brenvik/modmanager/toolkit/headless.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "brenvik/testkit/best_seconds.hpp"

namespace {

using namespace brenvik;
namespace toolkit = modmanager::toolkit;

std::string entry(std::size_t i) {
  if (i % 10 == 9) return fmt::format("car{}: model{} FAILED: model{}.yft: too short for a resource\n    at 0\n    giving up", i, i, i);
  return fmt::format("car{}: model{} 4.51 m, 1820 kg, 2 wiper triangles out", i, i);
}

void push_entries(gta5::BuildLog& log, std::size_t from, std::size_t count) {
  std::lock_guard lock(log.lock);
  for (std::size_t i = from; i < from + count; ++i) log.lines.push_back(entry(i));
}

struct Section {
  std::shared_ptr<gta5::BuildLog> log = std::make_shared<gta5::BuildLog>();
  modmanager::BuildLogIndex index;
  toolkit::ScriptedPlatform platform;
  toolkit::HeadlessDriver driver{platform};

  void operator()(toolkit::Frame& frame) {
    frame.central_panel([&](toolkit::Ui& ui) { modmanager::build_log_section(ui, *log, index); });
  }
  void open() {
    auto view = [this](toolkit::Frame& frame) { (*this)(frame); };
    driver.frames(3, view);
    driver.click(fmt::format("Build log ({} lines)", log->lines.size()), view);
    driver.frames(3, view);
  }
};

double open_frame_seconds(std::size_t entries) {
  Section section;
  push_entries(*section.log, 0, entries);
  section.open();
  auto view = [&](toolkit::Frame& frame) { section(frame); };
  constexpr int kFrames = 300;
  return testkit::best_seconds(5, [&] { section.driver.frames(kFrames, view); }) / kFrames;
}

double first_index_seconds(std::size_t entries) {
  gta5::BuildLog log;
  push_entries(log, 0, entries);
  std::lock_guard lock(log.lock);
  return testkit::best_seconds(5, [&] {
    modmanager::BuildLogIndex index;
    modmanager::update_build_log_index(index, log, log.lines);
  });
}

double growing_frame_seconds(std::size_t entries, std::size_t per_frame) {
  Section section;
  push_entries(*section.log, 0, entries);
  auto view = [&](toolkit::Frame& frame) { section(frame); };
  section.driver.frames(3, view);
  constexpr int kFrames = 100;
  std::size_t next = entries;
  return testkit::best_seconds(3, [&] {
           for (int i = 0; i < kFrames; ++i) {
             push_entries(*section.log, next, per_frame);
             next += per_frame;
             section.driver.frame(view);
           }
         }) /
         kFrames;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::printf("usage: bench-modmanager-build_log\nPrints the headless frame cost of the build log section with a "
                  "long and a short log, the first indexing of a long log and a frame while entries arrive.\n");
      return 0;
    }
    std::fprintf(stderr, "bench-modmanager-build_log: unknown argument %s\n", argv[i]);
    return 1;
  }
  core::log::init(core::log::Level::warn);
  const double long_log = open_frame_seconds(10'000);
  const double short_log = open_frame_seconds(100);
  std::printf("%-44s %8.1f us\n", "frame, section open, 10,000-entry log", long_log * 1e6);
  std::printf("%-44s %8.1f us\n", "frame, section open, 100-entry log", short_log * 1e6);
  std::printf("%-44s %8.2f x  (goal: at most 1.10)\n", "long log against short", long_log / short_log);
  std::printf("%-44s %8.1f us\n", "first indexing of 10,000 entries", first_index_seconds(10'000) * 1e6);
  std::printf("%-44s %8.1f us\n", "frame, 100 entries pushed onto 10,000", growing_frame_seconds(10'000, 100) * 1e6);
  return 0;
}
