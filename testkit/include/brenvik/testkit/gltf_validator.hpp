#pragma once
// The Khronos glTF validator (npm gltf-validator, which scripts/setup.sh installs in the project's
// .cache/node), run by node over files a test wrote.

#include <filesystem>
#include <optional>
#include <vector>

#include "brenvik/testkit/process.hpp"

namespace brenvik::testkit {

// The validator's folder: below the first folder above this test program that holds .cache/node
// (the build folder lies inside the project); none when it is not installed.
std::optional<std::filesystem::path> gltf_validator_module();

// Checks each file, printing the errors (not warnings or hints) of each and finally "checked N
// files"; the status is 0 only when no file has an error. `work` is a folder for the script.
ProgramRun run_gltf_validator(const std::filesystem::path& node, const std::filesystem::path& module,
                              const std::filesystem::path& work, const std::vector<std::filesystem::path>& files);

}  // namespace brenvik::testkit
