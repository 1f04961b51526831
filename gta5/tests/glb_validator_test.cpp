// The GLB files of the car pack build checked by the Khronos validator (npm gltf-validator, which
// scripts/setup.sh installs in the project's .cache/node): converted cars, with and without
// texture images, and the glTF export of a game car, drawn, with nothing drawn and empty. Skipped
// with a note when node or the validator is missing (failed in CI).
#include <gtest/gtest.h>

#include <fstream>

#include "brenvik/assets/bnt/write/model_writer.hpp"
#include "brenvik/assets/vehicle_gltf/bnt_export.hpp"
#include "brenvik/gta5/glb/glb_writer.hpp"
#include "brenvik/gta5/pack/car_job.hpp"
#include "brenvik/testkit/gltf_validator.hpp"
#include "brenvik/testkit/gta5/test_car.hpp"
#include "brenvik/testkit/models/car_model.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::gta5 {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

core::Bytes converted_car_glb(const testkit::gta5::TestGtaCarSpec& spec) {
  testkit::TempDir pack;
  testkit::gta5::write_test_gta_car(pack.path(), "testcar", spec);
  ConvertOptions options;
  options.mirror = true;
  options.length_centre = 0.3f;
  auto car = car_job_step(pack.path(), "testcar", options);
  EXPECT_TRUE(car) << car.error().full();
  auto glb = write_glb(car->model);
  EXPECT_TRUE(glb);
  return *glb;
}

TEST(GlbValidator, TheCarPackFilesAreValidGltf) {
  BRENVIK_REQUIRE_GLTF_VALIDATOR(validator);

  testkit::TempDir dir;
  std::vector<std::pair<std::string, core::Bytes>> files;
  files.emplace_back("car", converted_car_glb({}));
  files.emplace_back("car-own-textures", converted_car_glb({.own_textures = true}));
  const testkit::TestCar game_car = testkit::make_test_car();
  assets::BntModel drawn = game_car.model;
  for (auto& sub : drawn.submodels)
    for (auto& mesh : sub.meshes) mesh.header_b = 1;
  files.emplace_back("game-car", *assets::write_bnt_gltf(drawn, {}));
  // Nothing drawn (as the sample disc's cars), and nothing at all: no empty lists, no empty buffer.
  files.emplace_back("game-car-nothing-drawn", *assets::write_bnt_gltf(game_car.model, {}));
  files.emplace_back("game-car-empty", *assets::write_bnt_gltf({}, {}));
  files.emplace_back("car-empty", *write_glb({}));

  std::vector<fs::path> paths;
  for (const auto& [name, bytes] : files) {
    write_file(dir / (name + ".glb"), bytes);
    paths.push_back(dir / (name + ".glb"));
  }
  const auto run = testkit::run_gltf_validator(validator, dir.path(), paths);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("checked 6 files"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace brenvik::gta5
