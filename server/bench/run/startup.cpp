// From the program's start to its "ready" line on the sample disc with 4 bots (2 driving) and two
// server mods (copies of the server mods' scripted test mod, doing nothing in their calls): the
// first start (the key made, the caches cold, the mods compiled) beside the median of five warm
// starts (goal: at most 2 s, met or missed). The program runs as a user would, in temporary home
// folders, ended with `quit`.
//
//   bench-server-run-startup

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/error.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/process.hpp"
#include "brenvik/testkit/temp_dir.hpp"

int main(int argc, char**) {
  using namespace brenvik;
  using Clock = std::chrono::steady_clock;
  if (argc > 1) {
    std::cerr << "bench-server-run-startup\n";
    return 1;
  }
  testkit::TempDir dir;
  const auto iso = dir / "sample.iso";
  if (auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso); !written) {
    core::report("bench-server-run-startup", written.error());
    return 1;
  }
  for (const char* name : {"home", "data", "cache", "config", "game-mods"}) std::filesystem::create_directories(dir / name);
  const auto mods = dir / "server-mods";
  for (const char* name : {"first", "second"}) {
    std::filesystem::create_directories(mods / name);
    std::filesystem::copy_file(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / "scripted.wasm",
                               mods / name / "mod.wasm");
    std::ofstream(mods / name / "state.json") << R"({"start": "none", "tick": "none"})";
  }
  const std::map<std::string, std::string> env{{"HOME", (dir / "home").string()},
                                               {"XDG_DATA_HOME", (dir / "data").string()},
                                               {"XDG_CACHE_HOME", (dir / "cache").string()},
                                               {"BRENVIK_CONFIG_DIR", (dir / "config").string()},
                                               {"BRENVIK_LOG", "warn"}};
  const std::vector<std::string> args{"--iso", iso.string(), "--bind", "127.0.0.1:0", "--hosted", "--bots", "4",
                                      "--driving-bots", "2", "--bots-at", "0,0", "--game-mods",
                                      (dir / "game-mods").string(), "--vanilla", "--mods", mods.string()};
  std::vector<double> seconds;
  for (int start = 0; start < 6; ++start) {
    const auto begun = Clock::now();
    testkit::PipedProgram program(BRENVIK_SERVER_PROGRAM, args, env, dir.path());
    const auto line = program.read_line(std::chrono::seconds(120));
    const double took = std::chrono::duration<double>(Clock::now() - begun).count();
    if (!line || !line->starts_with("ready ")) {
      std::cerr << "bench-server-run-startup: no ready line\n" << program.error_text();
      return 1;
    }
    program.write_input("quit\n");
    if (program.wait(std::chrono::seconds(60)) != 0) {
      std::cerr << "bench-server-run-startup: the server did not end with status 0\n" << program.error_text();
      return 1;
    }
    seconds.push_back(took);
  }
  std::vector<double> warm(seconds.begin() + 1, seconds.end());
  std::sort(warm.begin(), warm.end());
  fmt::print("bench-server-run-startup: to \"ready\" on the sample disc with 4 bots and 2 server mods\n");
  fmt::print("  first start: {:.3f} s\n", seconds.front());
  fmt::print("  warm starts: median {:.3f} s, best {:.3f} s, worst {:.3f} s (goal: median at most 2 s): {}\n",
             warm[2], warm.front(), warm.back(), warm[2] <= 2.0 ? "met" : "missed");
  return 0;
}
