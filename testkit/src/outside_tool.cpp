/*
 * Finds programs through PATH and runs them with a reduced environment.
 */
#include "brenvik/testkit/outside_tool.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>

namespace brenvik::testkit {

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  const std::string_view folders(path);
  // For "/bin:/usr/bin" the parts start at 0 and 5, and the next start, 14, is past the end.
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
    // Empty entries are skipped. The check for a regular file matters because folders can carry
    // the execute permission too.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ProgramRun run_outside_tool(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::map<std::string, std::string> env;
  // A variable that is not set is left out rather than passed on empty.
  for (const char* name : {"PATH", "HOME"})
    if (const char* value = std::getenv(name)) env[name] = value;
  return run_program(program, args, env, std::filesystem::current_path());
}

}  // namespace brenvik::testkit
