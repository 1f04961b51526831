#pragma once
// Outside checkers (xorriso, isoinfo, node with gltf-validator) run over files a test wrote:
// found on the PATH and started without a shell, through run_program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/testkit/process.hpp"

namespace brenvik::testkit {

// The program of that name in a folder of the PATH; none when it is not installed.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// Runs `program` with `args` in the current folder, with this process's PATH and HOME.
ProgramRun run_outside_tool(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace brenvik::testkit
