#pragma once
// Running an outside checker (xorriso, isoinfo, node with gltf-validator) over files a test
// wrote. The command lines are the tests' own: paths of temporary folders, no outside input.

#include <string>
#include <string_view>

namespace brenvik::testkit {

struct ToolRun {
  int status = -1;     // the exit status, or -1 when the program did not exit
  std::string output;  // standard output and standard error together
};

// Whether a program of that name is on the PATH.
bool tool_available(std::string_view program);

// Runs `command` through the shell and collects what it prints.
ToolRun run_tool(const std::string& command);

// A path quoted for the shell.
std::string shell_quoted(std::string_view path);

}  // namespace brenvik::testkit
