// The glTF files the tests write, checked by the Khronos validator (npm gltf-validator, which
// scripts/setup.sh installs in the project's .cache/node). Skipped with a note when node or the
// validator is missing (failed in CI).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

#include "brenvik/testkit/gltf_validator.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::assets {
namespace {

namespace fs = std::filesystem;
using testkit::GltfWriter;
using testkit::Json;

// Binary mode keeps GLB bytes as they are on platforms that translate line ends. The stream is a
// temporary, so the file is closed when the statement ends, before the validator opens it.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A triangle whose positions are zeros with sparse values, as the accessor tests write it.
GltfWriter sparse_triangle() {
  GltfWriter w;
  const std::vector<std::uint16_t> indices = {1, 2};
  const std::vector<float> values = {1, 0, 0, 0, 1, 0};
  // Two 16-bit indices take 4 bytes. The values below take 24: two VEC3 elements of three floats
  // each.
  const int index_view = w.view(std::span(reinterpret_cast<const std::uint8_t*>(indices.data()), 4));
  const int value_view = w.view(std::span(reinterpret_cast<const std::uint8_t*>(values.data()), 24));
  // Without a bufferView the accessor starts as three zero vectors. The sparse part then sets
  // element 1 to (1, 0, 0) and element 2 to (0, 1, 0), and min and max describe the result after
  // that replacement.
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
  BRENVIK_REQUIRE_GLTF_VALIDATOR(validator);

  const std::pair<std::string, GltfWriter> files[] = {
      {"character", testkit::gltf_test_character()},
      {"character-untextured", testkit::gltf_test_character({.clip = false, .textured = false})},
      {"prop", testkit::gltf_test_prop()},
      {"vehicle", testkit::gltf_test_vehicle()},
      {"vehicle-plain", testkit::gltf_test_vehicle({.tyres = false, .lod = false, .normal_map = false, .mirrored_door = false})},
      {"bicycle", testkit::gltf_test_bicycle()},
      {"sparse", sparse_triangle()},
  };
  // Must outlive the validator run below, which reads the files from this directory.
  testkit::TempDir dir;
  std::vector<fs::path> paths;
  for (const auto& [name, writer] : files) {
    const auto glb = writer.glb();
    write_file(dir / (name + ".glb"), std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
    write_file(dir / (name + ".gltf"), writer.gltf_embedded());
    // Both forms of each model are checked, so one entry in the table adds two paths.
    for (const char* ext : {".glb", ".gltf"}) paths.push_back(dir / (name + ext));
  }
  const auto run = testkit::run_gltf_validator(validator, dir.path(), paths);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // A status of 0 alone would also fit a run that looked at fewer files. Seven models in two forms
  // make 14, so the number changes with the table.
  EXPECT_NE(run.out.find("checked 14 files"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace brenvik::assets
