/*
 * Builds small mods on disk and checks what applying them does to the game: which data folders
 * they contribute, which car models count as left-hand, the drive side, the radio division points
 * and the patched file system. The fixture writes a tiny disc and real manifests into a temporary
 * folder, the tests call one step at a time, and the last test runs the steps through a single
 * call. Results are read back through the game's own queries and the captured log. The drive side,
 * radio points and weapon registry live outside the fixture, so they have to be put back after
 * each test.
 */
#include "brenvik/mods/lib/apply.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/cars.hpp"

namespace brenvik::mods {
namespace {

namespace log = core::log;
using ::testing::ElementsAre;

class ApplyTest : public ::testing::Test {
 protected:
  ApplyTest() {
    // The tests compare the whole list of captured lines, so the level is fixed here; another
    // filter would add or drop lines.
    log::set_filter(log::parse_filter("info", log::Level::info));
    // GoogleTest makes a new fixture object for each test, so each one gets its own disc. The grid
    // row keeps its quotes and CRLF because a patched read is expected to give them back
    // unchanged.
    testkit::patches::write_table_disc(dir / "disc", {{"cars/grid/cargrid.txt", "\"1,Centre=TAXI\"\r\n"},
                                                      {"cars/cars.csv", testkit::world::cars_csv({testkit::world::car_row("Taxi", "TAXI")})},
                                                      {"readme.txt", "disc"}});
  }
  // The registry takes only one merge until it is reset, so it is cleared before the test as well
  // as after it.
  void SetUp() override { game::reset_weapon_registry_for_tests(); }
  void TearDown() override {
    set_drive_side({});
    game::set_radio_divisions(std::nullopt);
    game::reset_weapon_registry_for_tests();
  }

  // An active mod in the mods folder, with extra manifest keys.
  ActiveMod mod(std::string id, std::vector<std::string> extra = {}) {
    // The manifest goes through a real file and `read_manifest`, so the extra keys are parsed as a
    // mod's own would be. The last field, the built folder, starts empty; tests that need one set
    // `built` themselves.
    testkit::ModRon ron;
    ron.id = id;
    ron.extra = std::move(extra);
    const auto folder = testkit::write_mod_folder(dir / "mods", id, testkit::mod_ron_text(ron));
    auto manifest = read_manifest(folder);
    EXPECT_TRUE(manifest) << manifest.error().full();
    return {std::move(*manifest), folder, std::nullopt};
  }
  // Opens the disc afresh on each call, since the caller hands the result over to the file system
  // being built.
  assets::Disc disc() {
    auto opened = assets::open_disc(dir / "disc");
    EXPECT_TRUE(opened) << opened.error().full();
    return std::move(*opened);
  }
  // Returns a failed read as text instead of stopping, so the comparison in the test prints the
  // reason.
  std::string read(const assets::AssetFs& fs, std::string_view path) {
    auto bytes = assets::read_patched_file(fs, path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().full();
  }

  testkit::TempDir dir;
  log::CaptureSink capture;
};

// Lookup by argument type does not reach into this unnamed namespace, so the comparison inside
// `std::vector` would not find this operator. That is why the test below compares element by
// element.
bool operator==(const ModSource& a, const ModSource& b) {
  return a.id == b.id && a.ee_dir == b.ee_dir && a.iop_dir == b.iop_dir;
}

TEST_F(ApplyTest, SourcesOfEachModBuiltFolderFirst) {
  // Four cases: `both` has a built folder and its own data, so it gives two sources; `iop` has
  // only data/iop; `bare` has no data folder in either place and gives none; `onlybuilt` gives
  // just its built one.
  ActiveMod both = mod("both");
  std::filesystem::create_directories(both.folder / "data/ee");
  std::filesystem::create_directories(both.folder / "data/iop");
  both.built = dir / "cache/mod-vehicles/both";
  std::filesystem::create_directories(*both.built / "data/ee");
  ActiveMod iop = mod("iop");
  std::filesystem::create_directories(iop.folder / "data/iop");
  ActiveMod bare = mod("bare");
  bare.built = dir / "cache/mod-vehicles/bare";  // built, but without a data/ee folder
  std::filesystem::create_directories(*bare.built);
  ActiveMod only_built = mod("onlybuilt");
  only_built.built = dir / "cache/mod-vehicles/onlybuilt";
  std::filesystem::create_directories(*only_built.built / "data/ee");

  const std::vector<ActiveMod> mods = {both, iop, bare, only_built};
  // Mods keep their order, and within a mod the built folder comes first. A built source carries
  // no iop folder, even when the mod itself has one.
  const std::vector<ModSource> expected = {
      {"both", *both.built / "data/ee", std::nullopt},
      {"both", both.folder / "data/ee", both.folder / "data/iop"},
      {"iop", std::nullopt, iop.folder / "data/iop"},
      {"onlybuilt", *only_built.built / "data/ee", std::nullopt},
  };
  const auto sources = collect_mod_sources(mods);
  // Stops here on a wrong count, because the loop indexes `sources` by the expected size.
  ASSERT_EQ(sources.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(sources[i] == expected[i]) << i;
  EXPECT_TRUE(collect_mod_sources({}).empty());
}

TEST_F(ApplyTest, LeftHandModels) {
  // The last flag decides: CVan and Bus-LHD have it, taxi2 does not. The flag before it makes no
  // difference, being false for CVan and true for Bus-LHD.
  const std::vector<ModVehicle> vehicles = {
      {"CVan", "a", false, true}, {"taxi2", "a", false, false}, {"Bus-LHD", "", true, true}};
  std::vector<std::string> names;
  // `next` is the cursor the function moves forward: the calls give cvan, then skip taxi2 and give
  // bus-lhd, then give nothing, which ends the loop. Names come back in lower case.
  std::size_t next = 0;
  while (auto name = next_left_hand_model(vehicles, next)) names.push_back(*name);
  EXPECT_THAT(names, ElementsAre("cvan", "bus-lhd"));

  // The log keeps the names as written and shows an empty mod id as empty brackets. The call with
  // no vehicles adds no line.
  log_mod_vehicles(vehicles);
  log_mod_vehicles({});
  EXPECT_THAT(capture.texts(), ElementsAre("mod vehicles: CVan (a), taxi2 (a), Bus-LHD ()"));
}

TEST_F(ApplyTest, DriveSide) {
  const std::vector<ActiveMod> plain = {mod("a")};
  const std::vector<ActiveMod> asking = {mod("b"), mod("c", {"left_hand_drive: true"}), mod("d", {"left_hand_drive: true"})};
  const std::vector<ModVehicle> vehicles = {{"CVAN", "b", false, true}, {"BUS", "b", true, false}};

  // No mod asks and the flag is false, so driving stays on the default side and nothing is logged.
  // The left-hand model is still recorded, in lower case, and is found whatever the case of the
  // name asked for.
  apply_drive_side(plain, vehicles, false);
  EXPECT_EQ(drive_side(), (DriveSide{false, {"cvan"}}));
  EXPECT_FALSE(left_hand_drive());
  EXPECT_TRUE(built_left_hand("CVan"));
  EXPECT_FALSE(built_left_hand("bus"));
  EXPECT_TRUE(capture.texts().empty());

  // Each call replaces the whole state: with no vehicles given, cvan is forgotten. Two mods ask
  // for left-hand drive, yet one line is logged.
  apply_drive_side(asking, {}, false);
  EXPECT_EQ(drive_side(), (DriveSide{true, {}}));
  EXPECT_FALSE(built_left_hand("cvan"));
  // The flag alone also turns it on, and the line then does not mention a mod.
  apply_drive_side(plain, {}, true);
  EXPECT_TRUE(left_hand_drive());
  EXPECT_THAT(capture.texts(), ElementsAre("left-hand drive (asked for by a mod)", "left-hand drive"));
  EXPECT_EQ(capture.records()[0].target, "brenvik_mods");
}

TEST_F(ApplyTest, OnlyTheLastModsRadioPointsAreUsed) {
  const ActiveMod first = mod("first", {"radio_divisions: [(x: 10, z: -20, division: 3)]"});
  // -16777217 is one past the range in which a float holds each whole number, so it is rounded to
  // -16777216, the value expected below.
  const ActiveMod last = mod("last", {"radio_divisions: [(x: -16777217, z: 5, division: 9), (x: 0, z: 0, division: 0)]"});
  const ActiveMod none = mod("none");
  // `none` comes last but has no points, so it does not clear those of `last`. The points of
  // `first` are dropped, not joined to them.
  const std::vector<ActiveMod> mods = {first, last, none};
  const auto points = mod_radio_divisions(mods);
  ASSERT_TRUE(points);
  EXPECT_EQ(*points, (std::vector<game::RadioDivisionPoint>{{-16777216.0f, 5.0f, 9}, {0, 0, 0}}));

  apply_radio_divisions(mods);
  EXPECT_TRUE(game::radio_mod_divisions_in_use());
  // From x = -1e7 the point of division 9 is about 6.8 million away and the one at the origin 10
  // million. The next query stands exactly on the point of `first`, division 3, and gets 0 because
  // that point is not in use.
  EXPECT_EQ(game::radio_division_at(-1e7f, 0, 0), 9);
  EXPECT_EQ(game::radio_division_at(10, 0, -20), 0);
  EXPECT_THAT(capture.texts(), ElementsAre("police radio: 2 division points from a mod"));

  capture.clear();
  // Applying mods without points also takes away the points set before, and does so without a log
  // line.
  apply_radio_divisions(std::vector<ActiveMod>{none});
  EXPECT_FALSE(mod_radio_divisions(std::vector<ActiveMod>{none}));
  EXPECT_FALSE(game::radio_mod_divisions_in_use());
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(ApplyTest, GameFsLaysBuiltFilesBeforeTheModsOwn) {
  ActiveMod a = mod("a");
  a.built = dir / "cache/mod-vehicles/a";
  // The grid row starts as TAXI. The built patch adds CVAN, the mod's own patch removes it and
  // adds BUS, and mod b adds VAN through `*`, giving TAXI,BUS,VAN. If the mod's own patch ran
  // first, its removal would find nothing and CVAN would stay.
  dir.write("cache/mod-vehicles/a/data/ee/cars/grid/cargrid.txt.patch.ron", R"((add: {"centre": ["cvan"]}))");
  dir.write("mods/a/data/ee/cars/grid/cargrid.txt.patch.ron", R"((remove: {"centre": ["CVAN"]}, add: {"centre": ["bus"]}))");
  dir.write("mods/a/data/ee/readme.txt", "mod a");
  ActiveMod b = mod("b");
  dir.write("mods/b/data/ee/cars/grid/cargrid.txt.patch.ron", R"((add: {"*": ["van"]}))");
  ActiveMods mods;
  mods.active = {a, b};

  auto fs = build_game_fs(mods, disc());
  ASSERT_TRUE(fs) << fs.error().full();
  ASSERT_NE(fs->ee.patcher, nullptr);
  // The car table counts as patchable although no mod here patches it. No mod brings a data/iop
  // folder, and that side has no patcher.
  EXPECT_TRUE(fs->ee.patcher->is_patchable_table("cars/cars.csv"));
  EXPECT_EQ(fs->iop.patcher, nullptr);
  EXPECT_EQ(read(*fs, "cars/grid/cargrid.txt"), "\"1,Centre=TAXI,BUS,VAN\"\r\n");
  EXPECT_EQ(read(*fs, "readme.txt"), "mod a");
}

TEST_F(ApplyTest, ApplyReturnsTheFileSystemAndTheCopy) {
  ActiveMods mods;
  mods.active = {mod("a", {"left_hand_drive: true", "radio_divisions: [(x: 1, z: 2, division: 4)]"})};
  // A mod that was already disabled has to come back in the result with its reason.
  mods.disabled = {{"zz", mod_errors::NotFound{}}};
  dir.write("mods/a/data/ee/readme.txt", "mod a");
  auto applied = apply_mods_to_game(mods, disc(), dir / "cache", false);
  ASSERT_TRUE(applied) << applied.error().full();
  EXPECT_EQ(read(applied->fs, "readme.txt"), "mod a");
  ASSERT_EQ(applied->mods.active.size(), 1u);
  EXPECT_EQ(applied->mods.active[0].id(), "a");
  EXPECT_EQ(applied->mods.disabled, mods.disabled);
  EXPECT_TRUE(left_hand_drive());
  EXPECT_TRUE(game::radio_mod_divisions_in_use());
  EXPECT_EQ(game::mod_weapon_count(), 0u);
  // The order of the lines is checked too: drive side, radio points, then the file count, which is
  // 1 for readme.txt. The mod brings no vehicles or weapons, so neither has a line.
  EXPECT_THAT(capture.texts(), ElementsAre("left-hand drive (asked for by a mod)", "police radio: 1 division points from a mod",
                                           "mod a: 1 EE files"));
}

}  // namespace
}  // namespace brenvik::mods
