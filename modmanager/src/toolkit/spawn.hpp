#pragma once
// Starting desktop programs by argument list (posix_spawnp, never a shell).

#include <cstddef>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::modmanager::toolkit::detail {

struct Captured {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  bool truncated = false;  // it wrote more than the limit
};

// Runs the program found on the PATH with `argv` (argv[0] its name), standard input and error
// on /dev/null, and waits for it; at most `limit` bytes of its output are kept.
core::Result<Captured> run_captured(const std::vector<std::string>& argv, std::size_t limit);

// Starts the program and leaves it running; a detached thread reaps it.
core::Result<void> start_detached(const std::vector<std::string>& argv);

}  // namespace brenvik::modmanager::toolkit::detail
