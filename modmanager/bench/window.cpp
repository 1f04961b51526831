// The mod manager window's figures. Headless: a frame with the build log section open on a
// 10,000-entry log against one on a 100-entry log (only the lines in view are drawn), the first
// indexing of the long log and a frame while a build pushes entries. Under Xvfb, the window
// program on a scripted platform (mod-manager-scripted, beside this program's folder or named
// with --program) while a 1 GiB zip installs and while the car pack build converts the plan's 56
// extra models, each the test car with a fine body grid: frames a second, the longest gap
// between frames, whether the spinner and the job's label show in every frame, and the CPU time
// of the window's own threads (the main thread and those the GL driver started before the job).
// Then the mods list itself at the window's size, 1180 × 760, with 50 and with 200 mods: the
// median and 99th percentile of the frames the window draws while the pointer moves over the
// list and the wheel scrolls it (run it on two cores: taskset -c 0,1). Prints its figures beside
// the goals; ends with status 1 when a phase under Xvfb draws no frame.

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "../tests/xvfb/harness.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/gta5/pack/plan.hpp"
#include "brenvik/modmanager/dialogs/build_log_section.hpp"
#include "brenvik/modmanager/toolkit/headless.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/disc/car_pack_disc.hpp"
#include "brenvik/testkit/gta5/test_car.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/mods/zip_writer.hpp"

namespace {

using namespace brenvik;
namespace fs = std::filesystem;
namespace toolkit = modmanager::toolkit;
namespace xvfb = modmanager::xvfb;
using Clock = std::chrono::steady_clock;

// ---- The build log section, headless.

std::string log_entry(std::size_t i) {
  // Entries 9, 19, 29 and so on hold two line breaks. 10,000 entries therefore come to 9,000 +
  // 1,000 × 3 = 12,000 lines of text, so entry numbers and line numbers drift apart.
  if (i % 10 == 9) return fmt::format("car{}: model{} FAILED: model{}.yft: too short for a resource\n    at 0\n    giving up", i, i, i);
  return fmt::format("car{}: model{} 4.51 m, 1820 kg, 2 wiper triangles out", i, i);
}

// Holds the log's lock for the whole batch, so a reader sees all of it or nothing. A caller must
// not hold the lock already; first_index_seconds takes it only after this has returned.
void push_entries(gta5::BuildLog& log, std::size_t from, std::size_t count) {
  std::lock_guard lock(log.lock);
  for (std::size_t i = from; i < from + count; ++i) log.lines.push_back(log_entry(i));
}

// The log, its index and a headless driver to draw them. The index lives as long as the section,
// so each frame only has to add what is new since the last one.
struct LogSection {
  gta5::BuildLog log;
  modmanager::BuildLogIndex index;
  toolkit::ScriptedPlatform platform;
  // Built from platform, which must stay declared above it: members are initialised in the order
  // of their declaration.
  toolkit::HeadlessDriver driver{platform};

  void draw(toolkit::Frame& frame) {
    frame.central_panel([&](toolkit::Ui& ui) { modmanager::build_log_section(ui, log, index); });
  }
  // The callable keeps a pointer to this section, so it must not outlive the section, nor may the
  // section move while it is in use.
  auto view() {
    return [this](toolkit::Frame& frame) { draw(frame); };
  }
};

// Draws a few frames so that the heading is there to be clicked, opens the section, and draws a
// few more before timing. The index is complete by then, so the figure holds no indexing.
double open_log_frame_seconds(std::size_t entries) {
  LogSection section;
  push_entries(section.log, 0, entries);
  section.driver.frames(3, section.view());
  // The heading is found by its text, so this must match what build_log_section writes, to the
  // letter. The number counts entries and not lines of text: 10,000 entries read "Build log (10000
  // lines)".
  section.driver.click(fmt::format("Build log ({} lines)", entries), section.view());
  section.driver.frames(3, section.view());
  constexpr int kFrames = 300;
  return testkit::best_seconds(5, [&] { section.driver.frames(kFrames, section.view()); }) / kFrames;
}

double first_index_seconds(std::size_t entries) {
  gta5::BuildLog log;
  push_entries(log, 0, entries);
  // update_build_log_index gets log.lines directly, so the lock is held around the whole timing,
  // and no time spent waiting for it enters the figure.
  std::lock_guard lock(log.lock);
  return testkit::best_seconds(5, [&] {
    // A new index for each run. With one kept from the run before, nothing would be left to index
    // and the best time would be that of an empty update.
    modmanager::BuildLogIndex index;
    modmanager::update_build_log_index(index, log, log.lines);
  });
}

// The time of a frame here includes making and pushing its new entries. Unlike
// open_log_frame_seconds, this does not click the heading.
double growing_log_frame_seconds(std::size_t entries, std::size_t per_frame) {
  LogSection section;
  push_entries(section.log, 0, entries);
  section.driver.frames(3, section.view());
  constexpr int kFrames = 100;
  // Kept outside the timed function so that entry numbers run on from one run to the next. A run
  // adds 100 frames × 100 entries, so with the figures used below each run starts on a log 10,000
  // entries longer than the last.
  std::size_t next = entries;
  return testkit::best_seconds(3, [&] {
           for (int i = 0; i < kFrames; ++i) {
             push_entries(section.log, next, per_frame);
             next += per_frame;
             section.driver.frame(section.view());
           }
         }) /
         kFrames;
}

void log_figures() {
  const double long_log = open_log_frame_seconds(10'000);
  const double short_log = open_log_frame_seconds(100);
  std::printf("%-48s %8.1f us\n", "headless frame, log open, 10,000 entries", long_log * 1e6);
  std::printf("%-48s %8.1f us\n", "headless frame, log open, 100 entries", short_log * 1e6);
  std::printf("%-48s %8.2f x  (goal: at most 1.10)\n", "long log against short", long_log / short_log);
  std::printf("%-48s %8.1f us\n", "first indexing of 10,000 entries", first_index_seconds(10'000) * 1e6);
  std::printf("%-48s %8.1f us\n", "headless frame, 100 entries pushed onto 10,000",
              growing_log_frame_seconds(10'000, 100) * 1e6);
}

// ---- The window under Xvfb.

// User and system CPU seconds of one thread of a process.
double thread_cpu_seconds(pid_t pid, pid_t tid) {
  // The kernel gives each thread a stat line of the same layout as the process's, but with that
  // thread's own times.
  std::ifstream in(fmt::format("/proc/{}/task/{}/stat", pid, tid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (stat.empty()) return 0.0;  // the thread has ended
  // The thread's name stands in parentheses and may hold blanks, so the text is cut after the last
  // ')': "12 (gl worker) S 1" becomes "S 1", with field 3 as the first word.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0.0;
  // Starts at 3 to match the kernel's field numbers; 14 is user time and 15 is system time, in
  // clock ticks.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Each thread has a folder named by its number. The set is a snapshot: threads started later are
// not in it, and window_figures relies on that to leave a job's workers out.
std::set<pid_t> threads_of(pid_t pid) {
  std::set<pid_t> tids;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/task", pid))) {
    tids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return tids;
}

// Sums only the threads given. A thread that has ended adds 0.
double window_cpu_seconds(pid_t pid, const std::set<pid_t>& window_threads) {
  double seconds = 0.0;
  for (pid_t tid : window_threads) seconds += thread_cpu_seconds(pid, tid);
  return seconds;
}

// What watch_job measured for one job, for print_phase to print. frames comes from frame numbers
// and so includes frames that drew between two readings, while looked counts only those that were
// read; the two need not agree. It is 0 when no frame or just one was seen.
struct PhaseFigures {
  double seconds = 0.0;
  std::uint64_t frames = 0;
  double longest_gap_ms = 0.0;
  double window_cpu = 0.0;  // CPU-s per second
  std::size_t looked = 0;   // registries read while the job ran
  std::size_t without_spinner = 0;
};

// Reads the registry until `done` holds, noting each new frame's arrival.
PhaseFigures watch_job(xvfb::WindowProgram& program, const std::set<pid_t>& window_threads, std::string_view label,
                       const std::function<bool(const toolkit::Registry&)>& done) {
  PhaseFigures figures;
  const auto start = Clock::now();
  // Taken before the first reading, so the CPU figure covers the same span as seconds.
  const double cpu_before = window_cpu_seconds(program.pid(), window_threads);
  std::uint64_t first_frame = 0;
  std::uint64_t last_frame = 0;
  auto last_change = start;
  // A limit for a job that never finishes: after ten minutes the figures gathered so far are
  // returned.
  while (Clock::now() - start < std::chrono::minutes(10)) {
    const auto registry = program.read_registry();
    const auto now = Clock::now();
    // The same number again means that the window has drawn nothing new, so the reading is skipped
    // and the gap goes on growing.
    if (registry && registry->frame != last_frame) {
      // last_frame is 0 until a first frame has been seen. That frame sets the starting number and
      // time but no gap, since there is no earlier frame to measure from.
      if (last_frame != 0) {
        figures.longest_gap_ms = std::max(figures.longest_gap_ms, std::chrono::duration<double, std::milli>(now - last_change).count());
      } else {
        first_frame = registry->frame;
      }
      last_frame = registry->frame;
      last_change = now;
      // Asked before the counting below: the frame that shows the job's end rightly has no spinner
      // and must not count as one that lost it.
      if (done(*registry)) break;
      ++figures.looked;
      if (!registry->find(toolkit::ItemKind::spinner, "") || !registry->find(toolkit::ItemKind::label, label)) ++figures.without_spinner;
    }
    // The pause keeps the watching cheap, and it also limits how finely gaps are measured: a frame
    // is noticed up to about 5 ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A first number of 120 and a last of 150 give 30 frames, however many of them were read.
  figures.frames = last_frame - first_frame;
  // CPU seconds for each second of wall time: 1.5 CPU-s over 10 s gives 0.15.
  figures.window_cpu = (window_cpu_seconds(program.pid(), window_threads) - cpu_before) / figures.seconds;
  return figures;
}

// The goals are only printed beside the figures; missing one changes nothing in the program's exit
// status.
void print_phase(std::string_view name, const PhaseFigures& f) {
  std::printf("%s (%.1f s):\n", std::string(name).c_str(), f.seconds);
  std::printf("  %-46s %8.1f  (goal: at least 9)\n", "frames a second", static_cast<double>(f.frames) / f.seconds);
  std::printf("  %-46s %8.0f ms  (goal: at most 250)\n", "longest gap between frames", f.longest_gap_ms);
  std::printf("  %-46s %8zu of %zu  (goal: 0)\n", "frames without the spinner and the label", f.without_spinner, f.looked);
  std::printf("  %-46s %8.3f CPU-s/s  (goal: at most 0.25)\n", "window threads (main and GL)", f.window_cpu);
}

// Writes all input first, then starts the server and the window, and runs the two jobs one after
// the other in the same window. Returns whether both jobs drew frames; the jobs' outcomes and the
// goals are printed but not judged.
bool window_figures(const fs::path& program_file) {
  testkit::TempDir dir;
  const fs::path mods = dir / "mods";
  const fs::path answers = dir / "answers.txt";
  dir.write("config/settings.ron", fmt::format("(\n    mods_dir: Some(\"{}\"),\n    mods: [],\n)\n", mods.string()));
  // The file starts empty. Each path is added just before the click that asks for it.
  dir.write("answers.txt", "");
  fs::create_directories(mods);
  std::printf("writing a 1 GiB zip and a car pack of %zu models\u2026\n", gta5::extra_car_plan().size());
  // Writing the files takes a while, and output that goes to a pipe or a file would otherwise sit
  // in the buffer until much later.
  std::fflush(stdout);
  // The streamed writer makes generated data only: the manifest is put in by libzip afterwards.
  testkit::write_streamed_zip(dir / "big.zip", {{"big/mod.ron", 0, true, testkit::Fill::text},
                                                {"big/data/blob.bin", std::uint64_t{1} << 30, true, testkit::Fill::noise}});
  const std::string manifest = testkit::mod_ron_text({.id = "big", .name = "Big", .version = "1.0.0", .extra = {}});
  int code = 0;
  zip_t* archive = zip_open((dir / "big.zip").c_str(), 0, &code);
  if (!archive) throw std::runtime_error("cannot reopen the big zip");
  // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it and reads it
  // only in zip_close, so manifest must live until then.
  zip_source_t* source = zip_source_buffer(archive, manifest.data(), manifest.size(), 0);
  // The streamed writer made big/mod.ron with 0 bytes. It is looked up by name and given its real
  // contents, while the 1 GiB entry stays as it is.
  zip_file_replace(archive, static_cast<zip_uint64_t>(zip_name_locate(archive, "big/mod.ron", 0)), source, 0);
  // Up to here the change is only noted; this call writes the archive out.
  zip_close(archive);
  for (const auto& car : gta5::extra_car_plan()) {
    testkit::gta5::write_test_gta_car(dir / "pack" / "stream", car.model, {.body_grid = 48});
  }
  testkit::disc::write_car_pack_disc(dir / "disc");

  // Declared before the program and so destroyed after it: the window must not lose its display
  // while it runs.
  xvfb::XServer server;
  // HOME, the XDG folders and the program's own config folder all point into the temporary folder,
  // so the run neither reads nor changes the settings of the user who starts it.
  xvfb::WindowProgram program(server, program_file, {"--answers", answers.string()},
                              {{"HOME", (dir / "home").string()},
                               {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
                               {"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()},
                               {"BRENVIK_CONFIG_DIR", (dir / "config").string()},
                               {"BRENVIK_ISO", (dir / "disc").string()},
                               {"BRENVIK_LOG", "warn"}});
  program.skip_view_check();
  program.window("^The Brenvik");
  program.settle();
  // Taken once the window has settled and before the first job. Threads that a job starts later
  // are missing from the set, so converting or unpacking does not count as the window's own work.
  const std::set<pid_t> window_threads = threads_of(program.pid());
  // The stream closes when the function returns, so the line is in the file before the next click
  // is sent.
  const auto answer = [&](const fs::path& path) {
    std::ofstream out(answers, std::ios::app);
    out << path.string() << '\n';
  };

  // The answer must be there before the click, which is what makes the program ask for a path.
  answer(dir / "big.zip");
  program.click_text("Install mod\u2026");
  const PhaseFigures install = watch_job(program, window_threads, "Installing Big 1.0.0\u2026", [](const toolkit::Registry& r) {
    return r.find(toolkit::ItemKind::spinner, "") == nullptr;
  });
  // Kept in a variable because status below points into it.
  const auto after_install = program.settle();
  const toolkit::Item* status = after_install.find_containing("Installed ");
  // Without the text of a finished install, anything on the screen that names the zip or the mod
  // is shown instead, so that a failure prints its own words.
  if (!status) status = after_install.find_containing("big");
  print_phase(fmt::format("installing a 1 GiB zip: {}", status ? status->text : "no outcome shown"), install);

  program.click_text("Tools");
  program.click_text("GTA V car pack\u2026");
  // Added only now, just ahead of the click that asks for the folder; the two menu clicks before
  // it take no path.
  answer(dir / "pack");
  program.click_text("Choose the pack's folder\u2026");
  program.click_text("Build the mod");
  const PhaseFigures build = watch_job(program, window_threads, "Converting the GTA V car pack\u2026", [](const toolkit::Registry& r) {
    return r.find(toolkit::ItemKind::spinner, "") == nullptr;
  });
  // Also kept in a variable, since built points into it.
  const auto after_build = program.settle();
  const toolkit::Item* built = after_build.find_containing("Built the GTA V car pack");
  print_phase(fmt::format("building {} cars: {}", gta5::extra_car_plan().size(), built ? built->text : "no outcome shown"), build);
  program.terminate();
  if (install.frames == 0) std::printf("the install phase drew no frame\n");
  if (build.frames == 0) std::printf("the build phase drew no frame\n");
  // frames is a difference of two frame numbers, so a phase in which a single frame was seen
  // counts as having drawn none.
  return install.frames > 0 && build.frames > 0;
}

// ---- The mods list under Xvfb.

// The mods folder of a player with many mods: each with a description, authors, and every third
// needing the one before; the first half turned on.
void write_many_mods(const fs::path& mods, const fs::path& settings, std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    // Three digits keep the ids equally long and in the same order by name as by number, up to
    // 1,000 mods.
    const std::string id = fmt::format("mod-{:03}", i);
    std::vector<std::string> extra = {
        fmt::format("description: Some(\"Replaces the cars of district {} with their 1970s models, repainted and "
                    "with their own engine sounds.\")", i),
        fmt::format("authors: [\"Author {}\", \"Second Author\"]", i)};
    // mod-002 needs mod-001, mod-005 needs mod-004 and so on. The needed mod has the lower number,
    // so whenever a mod is in the half that is turned on, the one it needs is on too.
    if (i % 3 == 2) extra.push_back(fmt::format("dependencies: [(id: \"mod-{:03}\")]", i - 1));
    testkit::write_mod_folder(mods, id, testkit::mod_ron_text({.id = id, .name = fmt::format("Mod number {}", i),
                                                               .version = "1.2.0", .extra = extra}));
    // With 50 mods this turns on mod-000 to mod-024.
    if (i < count / 2) list += fmt::format("        \"{}\",\n", id);
  }
  // Opening the file does not create its folder, so the caller must have done that. The stream is
  // a temporary and closes at the end of the statement, before the window program starts.
  std::ofstream(settings) << fmt::format("(\n    mods_dir: Some(\"{}\"),\n    mods: [\n{}    ],\n)\n", mods.string(), list);
}

// With no frames both times stay at 0 and would look like excellent figures, so a reader must
// check frames first, as list_figures does.
struct FrameFigures {
  std::size_t frames = 0;
  double median_ms = 0.0;
  double p99_ms = 0.0;
};

// Each entry of the file is a frame number and its time in seconds. Frames up to and including
// `after` are left out, which drops the slow ones of the start; 0.0125 s is kept as 12.5 ms.
FrameFigures frame_figures(const fs::path& file, std::uint64_t after) {
  std::vector<double> times;
  std::ifstream in(file);
  std::uint64_t number = 0;
  double seconds = 0.0;
  while (in >> number >> seconds) {
    if (number > after) times.push_back(seconds * 1e3);
  }
  FrameFigures figures;
  figures.frames = times.size();
  if (times.empty()) return figures;
  std::sort(times.begin(), times.end());
  figures.median_ms = times[times.size() / 2];
  // The index is 99 % of the count, rounded down and held to the last element: 200 frames give
  // index 198, the second longest, and a single frame gives index 0.
  figures.p99_ms = times[std::min(times.size() - 1, static_cast<std::size_t>(static_cast<double>(times.size()) * 0.99))];
  return figures;
}

const char* judged(bool met) { return met ? "met" : "missed"; }

// Frames of the list with `count` mods while the pointer sweeps over it and the wheel scrolls.
bool list_figures(const fs::path& program_file, std::size_t count) {
  // Declared before the program, which writes its frame times into this folder and so must be gone
  // first.
  testkit::TempDir dir;
  // write_many_mods opens settings.ron without making its folder, so that has to exist by now.
  fs::create_directories(dir / "config");
  write_many_mods(dir / "mods", dir / "config" / "settings.ron", count);
  const fs::path times = dir / "frame-times.txt";
  xvfb::XServer server;
  xvfb::WindowProgram program(server, program_file, {"--frame-times", times.string()},
                              {{"HOME", (dir / "home").string()},
                               {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
                               {"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()},
                               {"BRENVIK_CONFIG_DIR", (dir / "config").string()},
                               {"BRENVIK_LOG", "warn"}});
  program.skip_view_check();
  const std::string window = program.window("^The Brenvik");
  // Kept for the whole function: list points into it, and its frame number marks where the start
  // ends and the measured frames begin.
  const toolkit::Registry settled = program.settle();
  const toolkit::Item* list = nullptr;
  for (const toolkit::Item* area : settled.all(toolkit::ItemKind::scroll_area)) {
    // Scroll areas are told apart by the end of their id; should several match, the last one is
    // used.
    if (area->id.ends_with("/list")) list = area;
  }
  if (!list) {
    std::printf("mods list with %zu mods: no list on the screen\n", count);
    return false;
  }
  // Sweeps of the pointer down and up the list, with the wheel a step at a time, in one run of
  // xdotool per sweep; each move draws the window's frames after input.
  for (int sweep = 0; sweep < 6; ++sweep) {
    std::vector<std::string> args;
    for (int step = 0; step <= 40; ++step) {
      // Stays 10 pixels inside both edges. For a list from y = 100 with a height of 620, the
      // pointer runs from 110 to 710 and is at 410 at step 20. x jumps by 17 a step and wraps at
      // 600, so the pointer crosses different parts of the rows.
      const float y = list->rect.min.y + 10.0f + (list->rect.height() - 20.0f) * static_cast<float>(sweep % 2 ? 40 - step : step) / 40.0f;
      const float x = list->rect.min.x + 40.0f + static_cast<float>(step * 17 % 600);
      // The pause after each move lets the window draw between moves. 41 pauses of 0.03 s make a
      // sweep last at least 1.23 s.
      args.insert(args.end(), {"mousemove", "--window", window, std::to_string(static_cast<int>(x)),
                               std::to_string(static_cast<int>(y)), "sleep", "0.03"});
      // In X, button 5 is a wheel step down and button 4 one up. Steps 0, 4 and so on to 40 give
      // 11 clicks a sweep, so three sweeps scroll 33 steps down and the other three as many back.
      if (step % 4 == 0) args.insert(args.end(), {"click", sweep < 3 ? "5" : "4"});
    }
    server.client("xdotool", args);
  }
  program.settle();
  // The program must have ended before its frame times are read, so that the file no longer
  // changes.
  program.terminate();
  const FrameFigures f = frame_figures(times, settled.frame);
  std::printf("mods list with %zu mods at 1180 x 760 (%zu frames):\n", count, f.frames);
  std::printf("  %-46s %8.1f ms  (goal: at most 16, %s)\n", "median frame", f.median_ms, judged(f.frames && f.median_ms <= 16.0));
  std::printf("  %-46s %8.1f ms  (goal: at most 33, %s)\n", "99th percentile frame", f.p99_ms, judged(f.frames && f.p99_ms <= 33.0));
  // Missing a goal does not make this false; only a run without any frame after the start does.
  return f.frames > 0;
}

// Counts the processors this process is allowed to use, so it follows taskset, which the machine's
// total would not. 0 means that the kernel did not answer.
int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

std::optional<fs::path> default_program() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // Goes up two levels from the program file: /build/bench/x leads to
  // /build/tools/mod-manager-scripted.
  const fs::path beside = exe.parent_path().parent_path() / "tools" / "mod-manager-scripted";
  if (!fs::is_regular_file(beside, ec)) return std::nullopt;
  return beside;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> program = default_program();
  bool list_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::printf("usage: bench-modmanager-window [--program PATH] [--list-only]\nPrints the build log section's headless "
                  "frame cost and, under Xvfb, the mods list's frame times with 50 and 200 mods and the mod manager "
                  "window's frames and CPU use while a 1 GiB zip installs and while a car pack of 56 cars is built. "
                  "PATH is mod-manager-scripted (default: ../tools/ beside this program's folder). --list-only: the "
                  "mods list's figures only.\n");
      return 0;
    }
    if (arg == "--list-only") {
      list_only = true;
      continue;
    }
    // As the last argument, --program has no path behind it and falls through to the unknown
    // argument error.
    if (arg == "--program" && i + 1 < argc) {
      // Replaces the default without a check that the file exists.
      program = argv[++i];
      continue;
    }
    std::fprintf(stderr, "bench-modmanager-window: unknown argument %s\n", argv[i]);
    return 1;
  }
  core::log::init(core::log::Level::warn);
  if (!list_only) log_figures();
  // Skipping the window figures is no failure: the status stays 0, here and when the window
  // program is not found.
  if (!testkit::find_on_path("Xvfb") || !testkit::find_on_path("xdotool")) {
    std::printf("window figures skipped: Xvfb or xdotool is not installed\n");
    return 0;
  }
  if (!program) {
    std::printf("window figures skipped: no mod-manager-scripted (build it, or name it with --program)\n");
    return 0;
  }
  std::printf("processors this benchmark may use: %d (the goals are for 2: taskset -c 0,1)\n", processors());
  bool drew = list_figures(*program, 50);
  // The call stands to the left of &&, so it runs even when an earlier phase drew nothing. The
  // other way round, the first failure would skip all later figures.
  drew = list_figures(*program, 200) && drew;
  if (!list_only) drew = window_figures(*program) && drew;
  return drew ? 0 : 1;
}
