// The whole car pack build on a synthetic pack of three cars and a test disc holding two of the
// game cars they replace: measuring, the jobs, the files of the mod, a second build, a failing
// car, and the swap that keeps the old mod when it cannot finish.
#include <gtest/gtest.h>

#include "brenvik/assets/bnt/write/model_writer.hpp"
#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/gta5/pack/build_driver.hpp"
#include "brenvik/testkit/disc/car_pack_disc.hpp"
#include "brenvik/testkit/gta5/test_car.hpp"
#include "brenvik/testkit/models/car_model.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "pack/swap.hpp"

namespace brenvik::gta5 {
namespace {

namespace fs = std::filesystem;

class CarPackBuild : public ::testing::Test {
 protected:
  CarPackBuild() {
    testkit::disc::write_car_pack_disc(dir / "disc");
    disc = std::move(*assets::open_disc(dir / "disc"));
    for (const char* model : {"ingot", "sultan", "adder"}) testkit::gta5::write_test_gta_car(dir / "pack" / "stream", model);
    request.pack_folder = dir / "pack";
    request.gta_handling = HandlingChoice::NoCar;
  }

  core::Result<CarPackOutcome> build() { return build_car_pack_mod(request, disc, dir / "mods", log); }
  fs::path mod() const { return dir / "mods" / "gta5-realistic-cars"; }
  std::string text(const fs::path& path) { return core::read_text_file(path).value_or("(missing)"); }

  testkit::TempDir dir;
  assets::Disc disc;
  CarPackRequest request;
  BuildLog log;
};

TEST_F(CarPackBuild, ThreeCarsBecomeTheMod) {
  const auto outcome = build();
  ASSERT_TRUE(outcome) << outcome.error().full();
  EXPECT_EQ(outcome->mod_folder, mod());
  EXPECT_EQ(outcome->converted, 3u);
  EXPECT_EQ(outcome->failed, 0u);
  EXPECT_EQ(log.total.load(), 3u);
  EXPECT_EQ(log.done.load(), 3u);

  const auto lines = log.snapshot();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Measuring the original cars on the disc\u2026");
  EXPECT_EQ(lines[1], "bentley: the pack has no cognoscenti, keeps the original");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.ends_with("keeps the original"); }), 76);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Converting 3 cars\u2026"), lines.end());
  const auto alfa_line = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("alfa: ingot "); });
  ASSERT_NE(alfa_line, lines.end());
  EXPECT_NE(alfa_line->find(" m, "), std::string::npos);
  EXPECT_NE(alfa_line->find(" wiper triangles out"), std::string::npos) << *alfa_line;
  EXPECT_NE(alfa_line->find("\n    2 triangles far outside the car dropped"), std::string::npos) << *alfa_line;

  EXPECT_EQ(text(mod() / "vehicles" / "alfa" / "vehicle.ron"),
            "// ingot from the GTA V Mega Realistic Car Pack 4.0\n(\n    name: \"BMW 3 TOURING\",\n    paints_from: \"ALFA\",\n)\n");
  EXPECT_TRUE(text(mod() / "vehicles" / "adder" / "vehicle.ron").starts_with("// adder from the GTA V Mega Realistic Car Pack 4.0\n(\n    like: \"TVR\",\n"));
  EXPECT_EQ(text(mod() / "data/ee/cars/grid/cargrid.txt.patch.ron"),
            "// Every district's own cars twice more: the extra pack cars (one entry\n"
            "// each, at most one at a time) stay a small share of the traffic.\n(\n    add: {\n"
            "        \"City\": [\"BMW5\", \"BMW5\"],\n        \"Rich\": [\"TVR\", \"MERCS\", \"TVR\", \"MERCS\"],\n    },\n)\n");
  EXPECT_EQ(text(mod() / "mod.ron").size(), 565u);
  EXPECT_FALSE(fs::exists(dir / "mods" / ".build-gta5-realistic-cars"));

  // Every model.glb passes the game's import with four tyres and the markers.
  for (const char* id : {"alfa", "bmw5", "adder"}) {
    const auto vehicle = assets::load_gltf_vehicle(mod() / "vehicles" / id / "model.glb");
    ASSERT_TRUE(vehicle) << id << ": " << vehicle.error().full();
    int tyres = 0;
    for (const auto& sub : vehicle->model.submodels) tyres += sub.kind >= 21 && sub.kind <= 24;
    EXPECT_GE(tyres, 4) << id;
    EXPECT_GE(vehicle->model.tags.size(), 17u) << id;
  }
  // Each replacement is centred on the game car it replaces: alfa's 1 m forward, bmw5's 0.5 m
  // back; the extra car adder is centred on 0. The driver's seat marker shows it, in centimetres.
  const auto seat_of = [&](const char* id) {
    const auto vehicle = assets::load_gltf_vehicle(mod() / "vehicles" / id / "model.glb");
    for (const auto& tag : vehicle->model.tags)
      if (tag.name == "ST01") return static_cast<float>(tag.z);
    return std::numeric_limits<float>::quiet_NaN();
  };
  EXPECT_NEAR(seat_of("alfa") - seat_of("adder"), 100.0f, 1.5f);
  EXPECT_NEAR(seat_of("bmw5") - seat_of("adder"), -50.0f, 1.5f);
}

TEST_F(CarPackBuild, ASecondBuildSwapsCleanlyAndAFailedCarIsCounted) {
  ASSERT_TRUE(build());
  fs::create_directories(dir / "mods" / ".remove-gta5-realistic-cars" / "stale");
  // The sultan model is broken now: its job fails alone.
  dir.write("pack/stream/sultan.yft", "not a resource");
  const auto outcome = build();
  ASSERT_TRUE(outcome) << outcome.error().full();
  EXPECT_EQ(outcome->converted, 2u);
  EXPECT_EQ(outcome->failed, 1u);
  EXPECT_FALSE(fs::exists(mod() / "vehicles" / "bmw5"));
  EXPECT_TRUE(fs::exists(mod() / "vehicles" / "alfa" / "model.glb"));
  EXPECT_FALSE(fs::exists(dir / "mods" / ".remove-gta5-realistic-cars"));
  const auto lines = log.snapshot();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("bmw5: sultan FAILED: "); }), 1);
}

TEST_F(CarPackBuild, FailuresBeforeAnyCarIsWritten) {
  request.pack_folder = dir / "empty";
  fs::create_directories(request.pack_folder);
  auto outcome = build();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().full(), (dir / "empty").string() + " holds no .yft models (nor its stream folder)");
  EXPECT_TRUE(log.snapshot().empty());

  testkit::gta5::write_test_gta_car(dir / "other", "notplanned");
  request.pack_folder = dir / "other";
  outcome = build();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().full(), (dir / "other").string() + " holds none of the plan's cars");
  EXPECT_FALSE(fs::exists(dir / "mods"));

  // Every car broken: no car converted, no build folder left, the old mod untouched.
  request.pack_folder = dir / "pack";
  ASSERT_TRUE(build());
  for (const char* model : {"ingot", "sultan", "adder"})
    dir.write("pack/stream/" + std::string(model) + ".yft", "x");
  outcome = build();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().full(), "no car converted");
  EXPECT_FALSE(fs::exists(dir / "mods" / ".build-gta5-realistic-cars"));
  EXPECT_TRUE(fs::exists(mod() / "vehicles" / "alfa" / "model.glb"));
}

TEST(CarPackSwap, AFailedMoveBringsTheOldModBack) {
  testkit::TempDir dir;
  dir.write("mod/mod.ron", "old");
  const auto swapped = swap_into_place(dir / "missing-build", dir / "mod", dir / "aside");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message(), (dir / "mod").string());
  EXPECT_EQ(core::read_text_file(dir / "mod" / "mod.ron").value_or(""), "old");
  EXPECT_FALSE(fs::exists(dir / "aside"));

  dir.write("build/mod.ron", "new");
  ASSERT_TRUE(swap_into_place(dir / "build", dir / "mod", dir / "aside"));
  EXPECT_EQ(core::read_text_file(dir / "mod" / "mod.ron").value_or(""), "new");
  EXPECT_FALSE(fs::exists(dir / "aside"));
}

TEST(CarPackMeasure, GameCarCentresAndPoolSize) {
  const auto centre = game_car_centre(testkit::disc::game_car_file(100));
  ASSERT_TRUE(centre) << centre.error().full();
  EXPECT_NEAR(*centre, 1.0f, 0.02f);
  // The test car as written draws nothing (no blend bits): its document has an empty buffer,
  // which the reader refuses, so the car cannot be measured.
  EXPECT_FALSE(game_car_centre(testkit::test_car_file()));
  // Only the lod1_ level drawn: no main-level geometry.
  const testkit::TestCar car = testkit::make_test_car();
  assets::BntModel lod_only = car.model;
  for (auto& sub : lod_only.submodels)
    for (auto& mesh : sub.meshes) mesh.header_b = 1;
  lod_only.instance_sets[0].clear();
  const auto nothing = game_car_centre(assets::write_bnt_model(lod_only, car.textures));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().full(), "no geometry");
  EXPECT_EQ(car_pack_pool_threads(4), 4u);
  EXPECT_EQ(car_pack_pool_threads(16), 8u);
  EXPECT_EQ(car_pack_pool_threads(0), 1u);
}

}  // namespace
}  // namespace brenvik::gta5
