// The vehicles of the active mods built at start-up, and laid over the disc by the applied mod set.
#include "brenvik/mods/vehicles/vehicle_mods.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/mods/lib/apply.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/world/cars.hpp"
#include "vehicle_fixture.hpp"

namespace brenvik::mods {
namespace {

using ::testing::ElementsAre;
using vehicles_test::SampleDiscTest;

class VehicleMods : public SampleDiscTest {
 protected:
  void SetUp() override { game::reset_weapon_registry_for_tests(); }
  void TearDown() override {
    set_drive_side({});
    game::reset_weapon_registry_for_tests();
  }

  ActiveMod mod(const std::string& id) {
    testkit::ModRon ron;
    ron.id = id;
    const auto folder = testkit::write_mod_folder(dir / "mods", id, testkit::mod_ron_text(ron));
    auto manifest = read_manifest(folder);
    EXPECT_TRUE(manifest) << manifest.error().full();
    return {std::move(*manifest), folder, std::nullopt};
  }
};

TEST_F(VehicleMods, EachModWithVehiclesIsBuiltIntoItsFolder) {
  std::vector<ActiveMod> mods = {mod("first"), mod("plain"), mod("second"), mod("broken")};
  car(mods[0].folder / "vehicles", "zoom", "(left_hand_drive: true)");
  car(mods[0].folder / "vehicles", "alpha");
  car(mods[2].folder / "vehicles", "taxi");
  car(mods[3].folder / "vehicles", "car");
  mods[3].built = dir / "somewhere/else";
  write(dir / "cache/mod-vehicles/broken", "a file where the build folder should be");

  const std::vector<ModVehicle> vehicles = load_vehicle_mods(mods, open_sample(), dir / "cache/mod-vehicles");
  EXPECT_EQ(vehicles, (std::vector<ModVehicle>{
                          {"alpha", "first", false, false}, {"zoom", "first", false, true}, {"taxi", "second", true, false}}));
  EXPECT_EQ(mods[0].built, dir / "cache/mod-vehicles/first");
  EXPECT_EQ(mods[1].built, std::nullopt);
  EXPECT_EQ(mods[2].built, dir / "cache/mod-vehicles/second");
  EXPECT_EQ(mods[3].built, dir / "somewhere/else");  // its build failed: left as it was
  EXPECT_TRUE(capture.contains(fmt::format("mod \"broken\": vehicles: {}: Not a directory (os error 20)",
                                           (dir / "cache/mod-vehicles/broken/data/ee/cars/grid").string())))
      << ::testing::PrintToString(capture.texts());
}

TEST_F(VehicleMods, ABrokenDiscTableBuildsNothing) {
  testkit::patches::write_table_disc(dir / "disc",
                                     {{"cars/cars.csv", std::string(testkit::world::cars_csv_header) + "\r\nTaxi,taxi,END\r\n"}});
  std::vector<ActiveMod> mods = {mod("first")};
  car(mods[0].folder / "vehicles", "alpha");
  auto disc = assets::open_disc(dir / "disc");
  ASSERT_TRUE(disc);
  EXPECT_TRUE(load_vehicle_mods(mods, *disc, dir / "cache/mod-vehicles").empty());
  EXPECT_EQ(mods[0].built, std::nullopt);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, core::log::Level::warn);
  EXPECT_EQ(capture.texts()[0], "vehicle mods: cars.csv: cars.csv line 2: 3 fields");
}

TEST_F(VehicleMods, AppliedModsLoadTheBuiltCarsIntoTheGame) {
  ActiveMods mods;
  mods.active = {mod("cars")};
  car(mods.active[0].folder / "vehicles", "cabby", "(mass: 999, left_hand_drive: true, traffic: (districts: [\"centre\"]))");
  car(mods.active[0].folder / "vehicles", "taxi", "(power: 200)");
  auto applied = apply_mods_to_game(mods, open_sample(), dir / "cache", false);
  ASSERT_TRUE(applied) << applied.error().full();
  EXPECT_EQ(applied->mods.active[0].built, dir / "cache/mod-vehicles/cars");
  EXPECT_EQ(mods.active[0].built, std::nullopt);  // the caller's set is not changed
  EXPECT_TRUE(capture.contains("mod vehicles: cabby (cars), taxi (cars)"));
  EXPECT_EQ(drive_side().left_hand_models, std::vector<std::string>{"cabby"});

  // The game's car table: the taxi's row changed, the new car added as a copy of it.
  auto bytes = assets::read_patched_file(applied->fs, "cars/cars.csv");
  ASSERT_TRUE(bytes) << bytes.error().full();
  auto table = assets::parse_cars_csv(*bytes);
  ASSERT_TRUE(table) << table.error().full();
  const assets::CarRow* taxi = nullptr;
  const assets::CarRow* cabby = nullptr;
  for (const assets::CarRow& row : *table) {
    if (row.file == "taxi") taxi = &row;
    if (row.file == "CABBY") cabby = &row;
  }
  ASSERT_NE(taxi, nullptr);
  ASSERT_NE(cabby, nullptr);
  EXPECT_EQ(taxi->hp, 200);
  EXPECT_EQ(cabby->weight, 999);
  EXPECT_EQ(cabby->name, "Taxi");
  EXPECT_EQ(cabby->color, 1);
  EXPECT_EQ(cabby->clut_rgb, "_");

  // The car grid lists the new car in its district, and the models come from the build.
  auto grid = assets::read_patched_file(applied->fs, "cars/grid/cargrid.txt");
  ASSERT_TRUE(grid) << grid.error().full();
  EXPECT_THAT(std::string(grid->begin(), grid->end()), testing::HasSubstr("CABBY"));
  for (const char* path : {"cars/cabby.bnt", "cars/taxi.bnt"}) {
    auto model = assets::read_patched_file(applied->fs, path);
    ASSERT_TRUE(model) << path;
    auto built = core::read_file(dir / "cache/mod-vehicles/cars/data/ee" / path);
    EXPECT_EQ(*model, *built) << path;
  }
}

// A district the disc's grid lacks is left out of that car's entries with a warning; the grid
// still reads, with the car's other districts and every other car's entries.
TEST_F(VehicleMods, AnUnknownDistrictIsLeftOutOfThatCarsGridEntries) {
  ActiveMods mods;
  mods.active = {mod("cars")};
  car(mods.active[0].folder / "vehicles", "cabby", "(traffic: (districts: [\"Centre\", \"north\"]))");
  car(mods.active[0].folder / "vehicles", "rover", "(traffic: (districts: [\"Rich\"]))");
  car(mods.active[0].folder / "vehicles", "vanner", "(traffic: (districts: [\"work\"]))");
  auto applied = apply_mods_to_game(mods, open_sample(), dir / "cache", false);
  ASSERT_TRUE(applied) << applied.error().full();
  auto grid = assets::read_patched_file(applied->fs, "cars/grid/cargrid.txt");
  ASSERT_TRUE(grid) << grid.error().full();
  const std::string text(grid->begin(), grid->end());
  EXPECT_THAT(text, testing::HasSubstr("\"2,centre=taxi01,1,CABBY\""));
  EXPECT_THAT(text, testing::HasSubstr("\"3,work=van01,bus01,VANNER\""));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("ROVER")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("CABBY,")));  // in no other district
  for (const char* warning :
       {R"(mod "cars": vehicle "cabby": no traffic district "north" in the car grid: left out of the car's grid entries)",
        R"(mod "cars": vehicle "rover": no traffic district "Rich" in the car grid: left out of the car's grid entries)"})
    EXPECT_TRUE(capture.contains(warning)) << ::testing::PrintToString(capture.texts());
}

// A mod's own cargrid.txt takes the disc file's place, so the districts are checked against it:
// one it lacks is left out, one it adds is kept. A changed grid rebuilds the cars.
TEST_F(VehicleMods, DistrictsAreCheckedAgainstTheGridAModPutsInTheDiscFilesPlace) {
  auto grid_mod = [&](const std::string& id, std::vector<testkit::world::GridClusterText> clusters) {
    ActiveMod grid = mod(id);
    testkit::world::CarGridSpec spec{.width = 1, .height = 1, .cells = {{1, 0}}, .clusters = std::move(clusters)};
    spec.quoted = true;
    // Named in other letter cases: the asset file system matches paths ignoring ASCII case.
    write(grid.folder / "data/ee/Cars/Grid/CarGrid.TXT", testkit::world::cargrid_text(spec));
    return grid;
  };
  ActiveMods mods;
  mods.active = {mod("cars"),
                 grid_mod("grid", {{1, "city", {"hatch01"}}, {2, "centre", {"taxi01"}}, {4, "rich", {"saloon01"}}})};
  car(mods.active[0].folder / "vehicles", "cabby", "(traffic: (districts: [\"Centre\", \"Rich\"]))");
  car(mods.active[0].folder / "vehicles", "vanner", "(traffic: (districts: [\"work\"]))");
  auto grid_text = [&](const ActiveMods& active) {
    auto applied = apply_mods_to_game(active, open_sample(), dir / "cache", false);
    EXPECT_TRUE(applied) << applied.error().full();
    if (!applied) return std::string();
    auto grid = assets::read_patched_file(applied->fs, "cars/grid/cargrid.txt");
    EXPECT_TRUE(grid) << grid.error().full();
    return grid ? std::string(grid->begin(), grid->end()) : std::string();
  };
  const std::string text = grid_text(mods);
  EXPECT_THAT(text, testing::HasSubstr("\"2,centre=taxi01,CABBY\""));
  EXPECT_THAT(text, testing::HasSubstr("\"4,rich=saloon01,CABBY\""));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("VANNER")));
  EXPECT_TRUE(capture.contains(
      R"(mod "cars": vehicle "vanner": no traffic district "work" in the car grid: left out of the car's grid entries)"))
      << ::testing::PrintToString(capture.texts());
  EXPECT_FALSE(capture.contains(
      R"(mod "cars": vehicle "cabby": no traffic district "Rich" in the car grid: left out of the car's grid entries)"));

  // A later mod's grid (the one the game reads) has "work" again: the cars are built anew for it.
  mods.active.push_back(grid_mod("grid2", {{2, "centre", {"taxi01"}}, {3, "work", {"van01"}}, {4, "rich", {"saloon01"}}}));
  const std::string again = grid_text(mods);
  EXPECT_THAT(again, testing::HasSubstr("\"3,work=van01,VANNER\""));
  EXPECT_THAT(again, testing::HasSubstr("\"4,rich=saloon01,CABBY\""));
}

}  // namespace
}  // namespace brenvik::mods
