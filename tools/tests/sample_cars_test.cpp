// The sample disc's car models read back through the game's own readers, and their glTF exports
// checked by the Khronos validator.
#include <fstream>
#include <set>
#include <string>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/bnt/paint_mask.hpp"
#include "brenvik/assets/bnt/steering_disc.hpp"
#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/pak/pak.hpp"
#include "brenvik/assets/vehicle_gltf/bnt_export.hpp"
#include "brenvik/testkit/gltf_validator.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "sample_disc.hpp"

namespace {

namespace assets = brenvik::assets;

// The empty subclass gives these tests a suite of their own: the disc is written once before the
// first of them and deleted after the last. They share that one disc, so a test must not change
// it.
class SampleCars : public brenvik::tools_test::SampleDisc {};

TEST_F(SampleCars, EveryCarTableModelHasAReadableCarModel) {
  auto table = assets::parse_cars_csv(file("cars/cars.csv"));
  ASSERT_TRUE(table) << table.error().full();
  // An empty table would let the loop below pass without checking a single model.
  ASSERT_FALSE(table->empty());
  for (const auto& row : *table) {
    const std::string path = "cars/" + row.file + ".bnt";
    auto model = assets::parse_bnt_model(file(path));
    ASSERT_TRUE(model) << path << ": " << model.error().full();
    ASSERT_FALSE(model->instance_sets.empty()) << path;
    std::set<std::uint8_t> kinds;
    // Kinds are gathered through the instances of the first set, so a sub-model that is stored but
    // never placed there does not count. An instance that points to no sub-model stops the test.
    for (const auto& instance : model->instance_sets[0]) {
      const auto* sub = assets::find_submodel(*model, instance.submodel);
      ASSERT_NE(sub, nullptr) << path;
      kinds.insert(sub->kind);
    }
    // Each listed kind must occur at least once; repeats and further kinds are accepted.
    for (std::uint8_t kind : {0, 9, 10, 13, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32})
      EXPECT_TRUE(kinds.count(kind)) << path << " kind " << int{kind};
    EXPECT_TRUE(assets::steering_disc(*model)) << path;
    ASSERT_EQ(model->textures.size(), 2u) << path;
    // The paint mask comes from the first of the two textures, so their order in the model
    // matters.
    auto mask = assets::gim_paint_mask(model->textures[0].gim);
    ASSERT_TRUE(mask) << path << ": " << mask.error().full();
    EXPECT_GE(mask->paint_count, 1u) << path;
    EXPECT_FALSE(model->tags.empty()) << path;
  }
}

TEST_F(SampleCars, EveryCarExportPassesTheGltfValidator) {
  // The macro's argument is the name used for the validator in the run below.
  BRENVIK_REQUIRE_GLTF_VALIDATOR(validator);
  auto table = assets::parse_cars_csv(file("cars/cars.csv"));
  ASSERT_TRUE(table) << table.error().full();
  brenvik::testkit::TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (const auto& row : *table) {
    auto model = assets::parse_bnt_model(file("cars/" + row.file + ".bnt"));
    ASSERT_TRUE(model) << row.file << ": " << model.error().full();
    const auto glb = assets::write_bnt_gltf(*model, {});
    ASSERT_TRUE(glb) << row.file << ": " << glb.error().full();
    paths.push_back(dir / (row.file + ".glb"));
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the validator opens it.
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(glb->data()), static_cast<std::streamsize>(glb->size()));
  }
  const auto run = brenvik::testkit::run_gltf_validator(validator, dir.path(), paths);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // A zero status alone would not show that every file was looked at. With eight rows in the table
  // the output must contain "checked 8 files".
  EXPECT_NE(run.out.find(fmt::format("checked {} files", paths.size())), std::string::npos) << run.out << run.err;
}

}  // namespace
