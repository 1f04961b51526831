#include "brenvik/testkit/gltf_validator.hpp"

#include <fstream>
#include <string>
#include <string_view>

#include "brenvik/testkit/outside_tool.hpp"

namespace brenvik::testkit {
namespace {

namespace fs = std::filesystem;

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

std::optional<fs::path> gltf_validator_module() {
  std::error_code ec;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !ec && !dir.empty(); dir = dir.parent_path()) {
    const fs::path module = dir / ".cache" / "node" / "node_modules" / "gltf-validator";
    if (fs::exists(module / "package.json")) return module;
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

ProgramRun run_gltf_validator(const fs::path& node, const fs::path& module, const fs::path& work,
                              const std::vector<fs::path>& files) {
  const fs::path script = work / "check-gltf.js";
  std::ofstream(script, std::ios::binary) << check_script;
  std::vector<std::string> args = {script.string(), module.string()};
  for (const auto& file : files) args.push_back(file.string());
  return run_outside_tool(node, args);
}

}  // namespace brenvik::testkit
