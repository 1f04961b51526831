#pragma once
// The Khronos glTF validator (npm gltf-validator, which scripts/setup.sh installs in the project's
// .cache/node), run by node over files a test wrote.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/testkit/process.hpp"

namespace brenvik::testkit {

struct GltfValidator {
  std::filesystem::path node;    // the node program
  std::filesystem::path module;  // the validator's folder
};

// The validator, or why it cannot run. Its folder is looked for in the checkout the tests were
// built from (wherever the build folder lies), then above this test program.
std::variant<GltfValidator, std::string> find_gltf_validator();

// Whether a test whose outside checker is missing fails rather than skips: in CI, where the
// environment variable CI is set to anything but "", "0" or "false".
bool outside_checkers_required();

// Checks each file, printing the errors (not warnings or hints) of each and finally "checked N
// files"; the status is 0 only when no file has an error. `work` is a folder for the script.
ProgramRun run_gltf_validator(const GltfValidator& validator, const std::filesystem::path& work,
                              const std::vector<std::filesystem::path>& files);

}  // namespace brenvik::testkit

// In a test body: `name` becomes the validator; when it is missing the test skips with the reason,
// or fails in CI.
#define BRENVIK_REQUIRE_GLTF_VALIDATOR(name)                                                  \
  const auto name##_found = ::brenvik::testkit::find_gltf_validator();                        \
  if (const auto* why = std::get_if<std::string>(&name##_found)) {                            \
    if (::brenvik::testkit::outside_checkers_required()) FAIL() << *why << " (required in CI)"; \
    GTEST_SKIP() << *why;                                                                     \
  }                                                                                           \
  const ::brenvik::testkit::GltfValidator& name = std::get<::brenvik::testkit::GltfValidator>(name##_found)
