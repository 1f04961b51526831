#pragma once
// What the server's benchmarks on the sample city share: the sample disc written by the build's
// make-sample-disc and opened as the game's files, and a command line of one count and --help.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::net::server::bench {

// The sample disc written into `dir` as "sample.iso" and opened; exits with status 1 when it
// cannot be written or read.
inline assets::AssetFs sample_asset_fs(const testkit::TempDir& dir) {
  const auto iso = dir / "sample.iso";
  const std::string command = std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + iso.string() + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  auto disc = assets::open_disc(iso);
  auto fs = disc ? assets::build_asset_fs(std::move(*disc), {}) : std::unexpected(disc.error());
  if (!fs) std::exit(1);
  return std::move(*fs);
}

// The count after `option` (at least 1; `fallback` when it is not given) on a command line that
// takes only it and --help. --help prints `usage` and exits with status 0; any other argument is
// named on stderr before `usage`, and the program exits with status 1.
inline int count_option(int argc, char** argv, std::string_view program, std::string_view option,
                        std::string_view usage, int fallback) {
  int count = fallback;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(std::string(usage).c_str(), stdout);
      std::exit(0);
    }
    if (arg == option && i + 1 < argc) {
      count = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    std::fprintf(stderr, "%s: unknown argument %s\n\n%s", std::string(program).c_str(), argv[i],
                 std::string(usage).c_str());
    std::exit(1);
  }
  return count;
}

}  // namespace brenvik::net::server::bench
