/*
 * Checks the way from a car's name to a drivable traffic model: loading the model from the disc,
 * combining it with its row of the car table, deciding which names may become paths, and caching
 * the results. The fixture writes and opens one sample disc and parses its table once, and the
 * tests only read them. Expected values come from the disc's known dimensions and from the table
 * rows, so they follow the table when its numbers change.
 */
#include "brenvik/sim/vehicle_setup/car_models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/traffic/graph/drive_side.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::sim {
namespace {

// The sample disc that make-sample-disc writes, opened once for the suite.
class SampleCars : public ::testing::Test {
 protected:
  // Each step uses the result of the one before, so a fatal assertion ends the setup at the first
  // failure.
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir;
    const std::string iso = (*dir_ / "sample.iso").string();
    const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso);
    ASSERT_TRUE(written) << written.error().full();
    auto fs = testkit::open_disc_fs(iso);
    ASSERT_TRUE(fs) << fs.error().full();
    fs_ = new assets::AssetFs(std::move(*fs));
    auto bytes = assets::read_patched_file(*fs_, "cars/cars.csv");
    ASSERT_TRUE(bytes);
    auto table = assets::parse_cars_csv(*bytes);
    ASSERT_TRUE(table) << table.error().full();
    rows_ = new assets::CarTable(std::move(*table));
  }
  // Reverse order of creation: the directory holding the image goes last, after the file system
  // opened on it. Deleting a pointer that setup never filled does nothing.
  static void TearDownTestSuite() {
    delete rows_;
    delete fs_;
    delete dir_;
  }
  static const assets::AssetFs& fs() { return *fs_; }
  static const assets::CarTable& rows() { return *rows_; }

 private:
  static inline testkit::TempDir* dir_ = nullptr;
  static inline assets::AssetFs* fs_ = nullptr;
  static inline assets::CarTable* rows_ = nullptr;
};

// The names record_mark was called with, in order. It outlives a single test, so a test clears it
// before use.
std::vector<std::string> marked;
// The comparison is case-sensitive, so the flag is set only if the loader passes on the lower-case
// name.
void record_mark(assets::BntModel& model, std::string_view name) {
  marked.emplace_back(name);
  model.left_hand_drive = name == "taxi01";
}

TEST_F(SampleCars, EachOfTheFiveModelsSetsUpWithItsMassWheelsAndEngine) {
  struct Shape {
    const char* file;
    float half_width, half_length, wheel_radius, paints, top;
  };
  // As the sample disc builds them (centimetres), with 22 cm wide wheels.
  const std::vector<Shape> shapes = {
      {"hatch01", 80, 190, 30, 3, 170}, {"saloon01", 88, 230, 32, 3, 172}, {"taxi01", 88, 220, 33, 1, 203},
      {"van01", 95, 260, 36, 2, 256},   {"bus01", 125, 540, 50, 1, 470},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.file);
    auto model = load_car_model(fs(), shape.file, nullptr);
    ASSERT_TRUE(model) << model.error().full();
    auto set_up = setup_sim_vehicle(rows(), shape.file, *model);
    ASSERT_TRUE(set_up) << set_up.error().full();
    const game::TrafficModel& m = *set_up;
    const game::VehicleParams& p = m.params;
    // An exact, case-sensitive search; it works because the names in shapes are spelled as in the
    // table.
    const auto row = std::ranges::find(rows(), std::string(shape.file), &assets::CarRow::file);
    ASSERT_NE(row, rows().end());
    EXPECT_EQ(m.name, shape.file);
    // Weights outside 500 to 15000 are pulled to the nearer limit, so a row with 400 would give
    // 500.
    EXPECT_EQ(p.mass, std::clamp(row->weight, 500.0f, 15000.0f));
    EXPECT_EQ(p.shape.estimated_wheels, 0);
    // Half of the 22 cm wheel width is taken off the half width, which puts the outer face flush
    // with the side. For hatch01, x = (80 - 11) / 100 = 0.69 m, z = 0.65 * 1.9 = 1.235 m and r =
    // 0.3 m.
    const float x = (shape.half_width - 11) / 100, z = 0.65f * shape.half_length / 100, r = shape.wheel_radius / 100;
    for (int i = 0; i < 4; ++i) {
      // Only the distance from the centre line is compared, not which side a wheel is on. Wheels 0
      // and 1 are the front pair, at +z.
      EXPECT_NEAR(std::fabs(p.shape.wheels[i].centre.x), x, 1e-3f) << i;
      EXPECT_NEAR(p.shape.wheels[i].centre.z, i < 2 ? z : -z, 2e-3f) << i;
      EXPECT_NEAR(p.shape.wheels[i].radius, r, 1e-3f) << i;
    }
    // The engine: full power at the top of the curve, the curve's peak at 0.55 of the revs.
    const float revs = std::clamp(row->max_rev, 2000.0f, 9000.0f);
    EXPECT_EQ(p.max_rpm, revs);
    // Horsepower to watts, with a floor of 30 hp, or 22371 W.
    EXPECT_NEAR(p.power, std::fmax(row->hp, 30.0f) * 745.7f, 1e-2f);
    const float power = std::fmax(row->hp, 30.0f) * 745.7f;
    EXPECT_NEAR(p.torque_scale, power / (0.7374724f * 2 * 3.14159265f * revs / 60), 1e-2f);
    EXPECT_EQ(game::torque_curve(0.55f), 1);
    EXPECT_NEAR(game::torque_curve(1), 0.69876f, 1e-5f);
    // In the last gear the engine reaches its highest revs exactly at the row's top speed. For
    // example, 180 km/h is 50 m/s; on 0.3 m wheels that is 166.7 rad/s, and 6000 rpm is 628.3
    // rad/s, so the ratio is about 3.77.
    EXPECT_NEAR(p.gear_ratios.back() * (row->speed / 3.6f) / r, 2 * 3.14159265f * revs / 60, 0.5f);
    // The centre of gravity 0.36 x the top above the ground, times the row's factor in 0.6..1.4.
    EXPECT_NEAR(p.cog_height, 0.36f * shape.top / 100 * std::clamp(row->cog, 0.6f, 1.4f), 1e-5f);
    EXPECT_NEAR(m.top_speed, row->speed / 3.6f, 1e-4f);
    EXPECT_EQ(model_texture_max(*model), static_cast<std::uint32_t>(3 * shape.paints));
  }
}

// Loading, marking and the table lookup each get a different spelling, and the resulting name is
// the lower-case one. The flag set by the marker must reach lhd_flag.
TEST_F(SampleCars, NamesAreFoundWithoutCaseAndMarkedForTheDriveSide) {
  marked.clear();
  auto model = load_car_model(fs(), "Taxi01", record_mark);
  ASSERT_TRUE(model) << model.error().full();
  EXPECT_EQ(marked, std::vector<std::string>{"taxi01"});
  auto set_up = setup_sim_vehicle(rows(), "TAXI01", *model);
  ASSERT_TRUE(set_up);
  EXPECT_EQ(set_up->params.shape.lhd_flag, 1);
  EXPECT_EQ(set_up->name, "taxi01");
}

// Fits mark_model_drive_side to the loader's two-argument marker, with the left-hand choice fixed
// to true.
void mark_left_hand_game(assets::BntModel& model, std::string_view name) {
  game::traffic::mark_model_drive_side(model, name, true, {});
}

TEST_F(SampleCars, ALeftHandGameLoadsCarsMirroredToTheLeft) {
  auto plain = load_car_model(fs(), "taxi01", nullptr);
  auto left = load_car_model(fs(), "Taxi01", mark_left_hand_game);
  ASSERT_TRUE(plain && left);
  EXPECT_FALSE(plain->left_hand_drive);
  EXPECT_TRUE(left->left_hand_drive);
  ASSERT_EQ(left->tags.size(), plain->tags.size());
  // Counts mirrored tags that are off the centre line. A tag at x = 0 equals its own mirror image,
  // so without at least one other the comparison would prove nothing.
  std::size_t driver_side = 0;
  for (std::size_t i = 0; i < plain->tags.size(); ++i) {
    const bool mirrored = plain->tags[i].name.starts_with("ST") || plain->tags[i].name.starts_with("DH01") ||
                          plain->tags[i].name.starts_with("DH02");
    if (mirrored && plain->tags[i].x != 0) ++driver_side;
    EXPECT_EQ(left->tags[i].x, mirrored ? -plain->tags[i].x : plain->tags[i].x) << plain->tags[i].name;
  }
  EXPECT_GT(driver_side, 0u);
  auto set_up = setup_sim_vehicle(rows(), "taxi01", *left);
  ASSERT_TRUE(set_up);
  EXPECT_EQ(set_up->params.shape.lhd_flag, 1);
}

// Paths in messages are lower case, whereas a name missing from the table is quoted as the caller
// spelled it.
TEST_F(SampleCars, FailuresNameTheModelOrItsPath) {
  auto missing = load_car_model(fs(), "Nosuch", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cars/nosuch.bnt");
  auto model = load_car_model(fs(), "hatch01", nullptr);
  ASSERT_TRUE(model);
  EXPECT_EQ(setup_sim_vehicle(rows(), "Hatch02", *model).error().message(), "Hatch02 is not in cars.csv");
  EXPECT_EQ(setup_sim_vehicle(rows(), "Saloon01", assets::BntModel{}).error().message(),
            "cars/saloon01.bnt has no model");
  // Even a model without textures yields 1, not 0.
  EXPECT_EQ(model_texture_max(assets::BntModel{}), 1u);
}

TEST_F(SampleCars, OnlyTableModelsAndModVehiclesBecomePaths) {
  const std::vector<std::string> mods = {"my_car2"};
  struct Case {
    std::string_view name;
    bool allowed;
  };
  // The explicit length of 9 keeps the trailing NUL in the view; built from the plain literal it
  // would end before it and equal an allowed name.
  const std::vector<Case> cases = {
      {"saloon01", true},  {"SALOON01", true},     {"my_car2", true},           {"My_Car2", true},
      {"", false},         {"nosuch", false},      {"../cars/saloon01", false}, {"saloon01/../x", false},
      {"my car2", false},  {std::string_view("saloon01\0", 9), false},  {"saloon01.bnt", false},     {"hatch01\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(car_model_name_allowed(c.name, rows(), mods), c.allowed) << c.name;
}

// The last argument limits the cache to two names. A refused name takes no place, while a failed
// load of an allowed name does.
TEST_F(SampleCars, TheCacheKeepsABoundedNumberOfNames) {
  CarModelCache cache(fs(), rows(), {"ghost"}, nullptr, 2);
  const auto& refused = cache.model("../../etc/passwd");
  EXPECT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(cache.size(), 0u);
  const auto& van = cache.model("VAN01");
  ASSERT_TRUE(std::holds_alternative<game::TrafficModel>(van)) << std::get<std::string>(van);
  EXPECT_EQ(std::get<game::TrafficModel>(van).name, "van01");
  EXPECT_EQ(&cache.model("van01"), &van);  // kept
  // A mod vehicle without a model file keeps its error text.
  const auto& ghost = cache.model("ghost");
  ASSERT_TRUE(std::holds_alternative<std::string>(ghost));
  // rfind with position 0 tests only the start of the text, so the message may go on after the
  // path.
  EXPECT_EQ(std::get<std::string>(ghost).rfind("cars/ghost.bnt", 0), 0u);
  EXPECT_EQ(cache.size(), 2u);
  // The cache is full, so a third name must not make it grow. The references taken above are not
  // read after this call.
  cache.model("bus01");
  EXPECT_EQ(cache.size(), 2u);
  // Three per paint, and hatch01 has 3 paints, so 9, even with the cache at its limit.
  EXPECT_EQ(cache.paint_variants("hatch01").value(), 9u);
  EXPECT_FALSE(cache.paint_variants("../hatch01"));
}

}  // namespace
}  // namespace brenvik::sim
