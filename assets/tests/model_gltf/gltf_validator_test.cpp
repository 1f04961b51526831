// The glTF files the tests write, checked by the Khronos validator (npm gltf-validator, which
// scripts/setup.sh installs in the project's .cache/node). Skipped with a note when node or the
// validator is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/testkit/outside_tool.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::assets {
namespace {

namespace fs = std::filesystem;
using testkit::GltfWriter;
using testkit::Json;

// The validator's folder: below the first folder above this test program that holds
// .cache/node (the build folder lies inside the project).
std::optional<fs::path> validator_module() {
  std::error_code ec;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !ec && !dir.empty(); dir = dir.parent_path()) {
    const fs::path module = dir / ".cache" / "node" / "node_modules" / "gltf-validator";
    if (fs::exists(module / "package.json")) return module;
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

// Prints each file's errors (not warnings or hints) and exits 1 when any file has one.
constexpr std::string_view kCheckScript = R"(const [moduleDir, ...files] = process.argv.slice(2);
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

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A triangle whose positions are zeros with sparse values, as the accessor tests write it.
GltfWriter sparse_triangle() {
  GltfWriter w;
  const std::vector<std::uint16_t> indices = {1, 2};
  const std::vector<float> values = {1, 0, 0, 0, 1, 0};
  const int index_view = w.view(std::span(reinterpret_cast<const std::uint8_t*>(indices.data()), 4));
  const int value_view = w.view(std::span(reinterpret_cast<const std::uint8_t*>(values.data()), 24));
  const int positions = w.add(
      "accessors", Json{{"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {1, 1, 0}},
                        {"sparse", {{"count", 2},
                                    {"indices", {{"bufferView", index_view}, {"componentType", 5123}}},
                                    {"values", {{"bufferView", value_view}}}}}});
  Json primitive{{"attributes", {{"POSITION", positions}}}};
  w.scene({w.node({{"mesh", w.mesh(Json{{"primitives", Json::array({primitive})}})}})});
  return w;
}

TEST(GltfValidator, TheTestFilesAreValidGltf) {
  const auto node = testkit::find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not installed: the glTF validator is not run";
  const auto module = validator_module();
  if (!module) GTEST_SKIP() << "gltf-validator is not installed (scripts/setup.sh installs it in .cache/node)";

  const std::pair<std::string, GltfWriter> files[] = {
      {"character", testkit::gltf_test_character()},
      {"character-untextured", testkit::gltf_test_character({.clip = false, .textured = false})},
      {"prop", testkit::gltf_test_prop()},
      {"vehicle", testkit::gltf_test_vehicle()},
      {"vehicle-plain", testkit::gltf_test_vehicle({.tyres = false, .lod = false, .normal_map = false, .mirrored_door = false})},
      {"bicycle", testkit::gltf_test_bicycle()},
      {"sparse", sparse_triangle()},
  };
  testkit::TempDir dir;
  write_file(dir / "check.js", kCheckScript);
  std::vector<std::string> args = {(dir / "check.js").string(), module->string()};
  for (const auto& [name, writer] : files) {
    const auto glb = writer.glb();
    write_file(dir / (name + ".glb"), std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
    write_file(dir / (name + ".gltf"), writer.gltf_embedded());
    for (const char* ext : {".glb", ".gltf"}) args.push_back((dir / (name + ext)).string());
  }
  const auto run = testkit::run_outside_tool(*node, args);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("checked 14 files"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace brenvik::assets
