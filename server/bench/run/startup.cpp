// From the program's start to its "ready" line on the sample disc with 4 bots (2 driving): the
// first start (the key made, the caches cold) beside the median of five warm starts (goal: at
// most 2 s). The program runs as a user would, in temporary home folders, ended with `quit`.
// Server mods are not run by the program yet, so none are loaded.
//
//   bench-server-run-startup

#include <algorithm>
#include <chrono>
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
  const std::map<std::string, std::string> env{{"HOME", (dir / "home").string()},
                                               {"XDG_DATA_HOME", (dir / "data").string()},
                                               {"XDG_CACHE_HOME", (dir / "cache").string()},
                                               {"BRENVIK_CONFIG_DIR", (dir / "config").string()},
                                               {"BRENVIK_LOG", "warn"}};
  const std::vector<std::string> args{"--iso", iso.string(), "--bind", "127.0.0.1:0", "--hosted", "--bots", "4",
                                      "--driving-bots", "2", "--bots-at", "0,0", "--game-mods",
                                      (dir / "game-mods").string(), "--vanilla"};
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
  fmt::print("bench-server-run-startup: to \"ready\" on the sample disc with 4 bots\n");
  fmt::print("  first start: {:.3f} s\n", seconds.front());
  fmt::print("  warm starts: median {:.3f} s, best {:.3f} s, worst {:.3f} s (goal: median at most 2 s)\n", warm[2],
             warm.front(), warm.back());
  return 0;
}
