#include "brenvik/testkit/outside_tool.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/wait.h>

namespace brenvik::testkit {

std::string shell_quoted(std::string_view path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool tool_available(std::string_view program) {
  return run_tool("command -v " + shell_quoted(program)).status == 0;
}

ToolRun run_tool(const std::string& command) {
  ToolRun run;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) run.output.append(buffer.data(), n);
  const int status = pclose(pipe.release());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace brenvik::testkit
