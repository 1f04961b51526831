#include "brenvik/testkit/address_space.hpp"

#include <cstdlib>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brenvik::testkit {
namespace {

// The address space this process maps now, from /proc/self/statm (in pages).
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

bool holds_within_address_space(std::size_t spare, const std::function<bool()>& body) {
  const rlim_t limit = mapped_bytes() + spare;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(2);
    // Nothing may escape the child: a test framework that caught it would run on in the child.
    try {
      std::_Exit(body() ? 0 : 1);
    } catch (...) {
      std::_Exit(1);
    }
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brenvik::testkit
