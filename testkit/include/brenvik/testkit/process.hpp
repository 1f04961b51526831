#pragma once
// Runs a built program as a user would, for tests of command-line programs: its arguments, an
// environment of its own, a working folder, and its standard output and error captured apart.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace brenvik::testkit {

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; -1 when the program did not exit normally
};

// Starts `program` with `args` in `cwd`, with exactly the variables of `env` (nothing inherited),
// standard input empty, and waits for it to end.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::filesystem::path& cwd);

}  // namespace brenvik::testkit
