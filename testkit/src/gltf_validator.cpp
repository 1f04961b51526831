/*
 * Finds Node and the glTF validator package and runs the validator over a list of files. The
 * search gives back either both paths or a text that says what is absent.
 * outside_checkers_required reads the CI variable and takes no part in the search or the run.
 */
#include "brenvik/testkit/gltf_validator.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "brenvik/testkit/outside_tool.hpp"

namespace brenvik::testkit {
namespace {

namespace fs = std::filesystem;

// The arguments are the module folder and then the files. Issues of severity 0 are printed for
// each file, and one such file makes the exit status 1 after all have been checked.
constexpr std::string_view check_script = R"(const [moduleDir, ...files] = process.argv.slice(2);
const validator = require(moduleDir);
const fs = require('fs');
(async () => {
  let failed = 0;
  for (const file of files) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {uri: file});
    const errors = report.issues.messages.filter((m) => m.severity === 0);
    if (errors.length) {
      failed++;
      console.log(file + ': ' + JSON.stringify(errors));
    }
  }
  console.log('checked ' + files.length + ' files');
  process.exit(failed ? 1 : 0);
})();
)";

}  // namespace

std::variant<GltfValidator, std::string> find_gltf_validator() {
  const auto node = find_on_path("node");
  if (!node) return std::string("node is not installed: the glTF validator is not run");
  std::vector<fs::path> places;
#ifdef BRENVIK_CHECKOUT
  places.emplace_back(BRENVIK_CHECKOUT);
#endif
  std::error_code ec;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !ec && !dir.empty(); dir = dir.parent_path()) {
    places.push_back(dir);
    // The parent of the root is the root itself, so without this the loop would not end.
    if (dir == dir.root_path()) break;
  }
  for (const fs::path& place : places) {
    const fs::path module = place / ".cache" / "node" / "node_modules" / "gltf-validator";
    if (fs::exists(module / "package.json", ec)) return GltfValidator{*node, module};
  }
  return std::string("gltf-validator is not installed (scripts/setup.sh installs it in .cache/node)");
}

bool outside_checkers_required() {
  const char* ci = std::getenv("CI");
  if (!ci) return false;
  const std::string_view value = ci;
  // The comparison is case-sensitive, so "False" counts as set.
  return !value.empty() && value != "0" && value != "false";
}

ProgramRun run_gltf_validator(const GltfValidator& validator, const fs::path& work, const std::vector<fs::path>& files) {
  const fs::path script = work / "check-gltf.js";
  // The temporary stream closes at the end of this statement, so the script is written out before
  // node starts.
  std::ofstream(script, std::ios::binary) << check_script;
  std::vector<std::string> args = {script.string(), validator.module.string()};
  for (const auto& file : files) args.push_back(file.string());
  return run_outside_tool(validator.node, args);
}

}  // namespace brenvik::testkit
