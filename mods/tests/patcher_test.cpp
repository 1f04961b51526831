/*
 * Checks how mods' patch files change the car table and the traffic grid when these are read from
 * the disc. The fixture writes a small disc and patch files into a temporary folder, builds the
 * asset file system over them and attaches the patcher, so a read runs the whole path from disc
 * bytes to patched text. Other tests call the patcher directly. The list of mods gives the load
 * order, and log lines are captured because overrides and ignored patches are reported there.
 */
#include "brenvik/mods/patch/patcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/cars.hpp"

namespace brenvik::mods {
namespace {

namespace log = core::log;
using ::testing::ElementsAre;

using testkit::world::car_row;
using testkit::world::cars_csv;

// Builds a car row from the testkit's template; cell 2 holds the hp value. The name arrives in the
// file argument, which patches use to address the row.
testkit::world::CarsCsvRow row(std::string_view file, std::string_view hp) {
  auto row = car_row("Car", file);
  row[2] = std::string(hp);
  return row;
}
// The disc table has bare LF line ends, while the expected results use the default line end of
// cars_csv.
const std::string disc_cars = cars_csv({row("TAXI", "100"), row("BUS", "90")}, "\n");
const std::string disc_grid = "\"1,1\"\r\n\"1,0\"\r\n\"1,Centre=TAXI,BUS\"\r\n\"0,END\"\r\n";

std::string text_of(const core::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
core::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(TablePatcher, PatchableTables) {
  const ModTablePatcher patcher;
  EXPECT_TRUE(patcher.is_patchable_table("cars/cars.csv"));
  EXPECT_TRUE(patcher.is_patchable_table("cars/grid/cargrid.txt"));
  // The match is exact: case, slashes, a leading slash and a trailing space all matter. Reading
  // CARS\CARS.CSV through the file system still gives patched rows below, so names have to reach
  // this check in normal form.
  for (std::string_view other : {"cars/cars.csv.bak", "cars/cars.cs", "CARS/CARS.CSV", "Cars/Grid/CarGrid.txt",
                                 "cars/grid/cargrid.txt ", "/cars/cars.csv", "cars\\cars.csv", "cast/civiliangrid.txt"})
    EXPECT_FALSE(patcher.is_patchable_table(other)) << other;
}

class TablePatcherFs : public ::testing::Test {
 protected:
  // The members are declared further down but are constructed before this body runs, so dir is
  // ready to take the disc files.
  TablePatcherFs() {
    log::set_filter(log::parse_filter("info", log::Level::info));
    testkit::patches::write_table_disc(dir / "disc", {{"cars/cars.csv", disc_cars},
                                                      {"cars/grid/cargrid.txt", disc_grid},
                                                      {"textures/sky.tex", "sky"}});
  }

  // The order of mods is the load order: a later mod patches what the earlier ones left.
  assets::AssetFs build(std::vector<assets::ModPakDirs> mods) {
    auto disc = assets::open_disc(dir / "disc");
    EXPECT_TRUE(disc) << disc.error().full();
    auto fs = assets::build_asset_fs(std::move(*disc), mods);
    EXPECT_TRUE(fs) << fs.error().full();
    // The build is not given a patcher, so it is attached here, before a test reads anything.
    fs->ee.patcher = make_table_patcher();
    return std::move(*fs);
  }
  // The data/ee folder must match the one write() uses, or the patches would land outside the
  // mod's tree.
  assets::ModPakDirs mod(std::string id) { return {id, dir / "mods" / id / "data/ee", {}}; }
  void write(std::string_view mod, std::string_view relative, std::string_view text) {
    dir.write("mods/" + std::string(mod) + "/data/ee/" + std::string(relative), text);
  }
  // A failure becomes text with an "error: " prefix, so tests can compare good and failed reads in
  // the same way.
  std::string read(const assets::AssetFs& fs, std::string_view path) {
    auto bytes = assets::read_patched_file(fs, path);
    return bytes ? text_of(*bytes) : "error: " + bytes.error().full();
  }

  testkit::TempDir dir;
  // Tests that compare log lines clear this after build(), so that only lines from their own reads
  // are left.
  log::CaptureSink capture;
};

TEST_F(TablePatcherFs, TwoModsPatchBothTablesInLoadOrder) {
  // Mod a raises TAXI to 150 and copies BUS as a new row, whose name is stored in upper case.
  // Names match without regard to case, so "bus" finds BUS.
  write("a", "cars/cars.csv.patch.ron", R"((set: {"TAXI": {"hp": 150}}, add: [(file: "cvan", like: "bus")]))");
  write("a", "cars/grid/cargrid.txt.patch.ron", R"((add: {"centre": ["cvan"]}))");
  // Mod b can change CVAN, a row that exists only because mod a added it.
  write("b", "cars/cars.csv.patch.ron", R"((set: {"TAXI": {"hp": 175}, "CVAN": {"speed": 80}}))");
  // Mod a has made the district TAXI,BUS,CVAN. This removes BUS and adds SPORT through "*", which
  // leaves TAXI,CVAN,SPORT.
  write("b", "cars/grid/cargrid.txt.patch.ron", R"((remove: {"Centre": ["bus"]}, add: {"*": ["sport"]}))");
  const assets::AssetFs fs = build({mod("a"), mod("b")});
  capture.clear();

  auto cvan = row("CVAN", "90");
  cvan[4] = "80";
  EXPECT_EQ(read(fs, "CARS\\CARS.CSV"), cars_csv({row("TAXI", "175"), row("BUS", "90"), cvan}));
  EXPECT_EQ(read(fs, "cars/grid/cargrid.txt"), "\"1,1\"\r\n\"1,0\"\r\n\"1,Centre=TAXI,CVAN,SPORT\"\r\n\"0,END\"\r\n");
  // Only TAXI.hp was set by both mods, so it alone is reported. The check comes before the tables
  // are read again below, which would patch them once more.
  EXPECT_THAT(capture.texts(), ElementsAre(R"(cars.csv TAXI.hp: mod "b" overrides mod "a")"));

  // Both results read back through the game's own table readers.
  auto table = assets::parse_cars_csv(bytes_of(read(fs, "cars/cars.csv")));
  ASSERT_TRUE(table) << table.error().full();
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ((*table)[0].hp, 175.0f);
  EXPECT_EQ((*table)[2].file, "CVAN");
  EXPECT_EQ((*table)[2].speed, 80.0f);
  auto grid = assets::parse_cargrid(bytes_of(read(fs, "cars/grid/cargrid.txt")));
  ASSERT_TRUE(grid) << grid.error().full();
  // The grid reader returns the models in lower case, although the patched text holds them in
  // upper case.
  EXPECT_EQ(assets::cluster_car_models(*grid, 1), (std::vector<std::string>{"taxi", "cvan", "sport"}));
}

TEST_F(TablePatcherFs, AFailingPatchFailsTheWholeRead) {
  write("a", "cars/cars.csv.patch.ron", R"((set: {"TAXI": {"hp": 150}}))");
  // The byte FF never occurs in UTF-8. Mod a's patch is valid, but the read fails as a whole and
  // does not return a table with just that patch applied.
  dir.write("mods/b/data/ee/cars/cars.csv.patch.ron", std::string_view("(remove: [\"\xFF\"])"));
  write("b", "cars/grid/cargrid.txt.patch.ron", R"((add: {"nowhere": ["X"]}))");
  const assets::AssetFs fs = build({mod("a"), mod("b")});
  const std::string patch_path = (dir / "mods/b/data/ee/cars/cars.csv.patch.ron").string();
  EXPECT_EQ(read(fs, "cars/cars.csv"),
            "error: patching cars/cars.csv: " + patch_path + ": stream did not contain valid UTF-8");
  // An unreadable patch is named by its path, but one that does not fit the table is named by its
  // mod.
  EXPECT_EQ(read(fs, "cars/grid/cargrid.txt"),
            R"(error: patching cars/grid/cargrid.txt: mod "b": no traffic district "nowhere")");
}

TEST_F(TablePatcherFs, PatchesOfOtherFilesAreIgnoredWithAWarning) {
  write("a", "textures/sky.tex.patch.ron", "()");
  const assets::AssetFs fs = build({mod("a")});
  capture.clear();
  // The second read warns again: the warning is given for each read, not once for each file.
  EXPECT_EQ(read(fs, "textures/sky.tex"), "sky");
  EXPECT_EQ(read(fs, "textures/sky.tex"), "sky");
  EXPECT_THAT(capture.texts(), ElementsAre("textures/sky.tex: patches are not supported for this file; ignored",
                                           "textures/sky.tex: patches are not supported for this file; ignored"));
}

TEST(TablePatcher, ReadsEveryPatchBeforePatching) {
  testkit::TempDir dir;
  const auto good = dir.write("good.ron", R"((set: {"TAXI": {"hp": 1}}))");
  // The first patch is valid and the second file does not exist. The result is an error that
  // carries the missing path, with the system's reason behind it.
  const std::vector<assets::PatchRef> refs = {{"a", good}, {"b", dir / "missing.ron"}};
  const ModTablePatcher patcher;
  auto out = patcher.apply_table_patch("cars/cars.csv", bytes_of(disc_cars), refs);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), (dir / "missing.ron").string());
  EXPECT_NE(out.error().full().find("No such file or directory"), std::string::npos) << out.error().full();

  // An empty list still goes through the patching; another path comes back as it was.
  auto tidy = patcher.apply_table_patch("cars/cars.csv", bytes_of(disc_cars), {});
  ASSERT_TRUE(tidy);
  // No patch was given, yet the LF line ends of the disc table have become the default ones,
  // because the table is parsed and written again.
  EXPECT_EQ(text_of(*tidy), cars_csv({row("TAXI", "100"), row("BUS", "90")}));
  // The span passes just the readable patch. Even so the text comes back unchanged, with its LF
  // and without a final line end.
  auto other = patcher.apply_table_patch("cars/other.csv", bytes_of("a\nb"), std::span(refs).first(1));
  ASSERT_TRUE(other);
  EXPECT_EQ(text_of(*other), "a\nb");
}

}  // namespace
}  // namespace brenvik::mods
