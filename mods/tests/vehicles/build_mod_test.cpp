// A mod's vehicles built on the sample disc: the generated patches and stamp, the cache, the
// skipped folders and the order of the output.
#include "brenvik/mods/vehicles/build_mod.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/mods/vehicles/build_vehicle.hpp"
#include "brenvik/mods/vehicles/vehicle_mods.hpp"
#include "vehicle_fixture.hpp"

namespace brenvik::mods {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vehicles_test::SampleDiscTest;

// Runs the jobs one after another from the last: every job finishes before the one in front of it.
void run_in_reverse(std::size_t count, const std::function<void(std::size_t)>& job) {
  // The test comes before the decrement, so a count of 3 gives jobs 2, 1 and 0, and a count of 0
  // runs nothing even though the index is unsigned.
  for (std::size_t i = count; i-- > 0;) job(i);
}

// The name holds a comma and an escaped line break. The raw string keeps the backslash and the n
// as two characters, so it is the RON parser that makes the line break. Both must be gone from the
// car's row: the comma and the break each become a space, giving "Cab  Co Ltd" with two spaces
// after "Cab".
constexpr std::string_view cabby_ron = R"((
    name: "Cab, Co\nLtd",
    mass: 1200.5,
    max_rev: 6000,
    grip: 1.25,
    drive: Rear,
    left_hand_drive: true,
    traffic: (weight: 2, districts: ["centre"], max_active: 2),
))";
constexpr std::string_view taxi_ron = "(power: 130.5, traffic: (weight: 0))";

// Builds a whole mod into a cache folder below the test's own directory. Tests call run() as often
// as they need: the stamp left in the build folder decides whether a later call builds again or
// returns the stored result.
class BuildMod : public SampleDiscTest {
 protected:
  BuildMod() : disc(open_sample()), rows(car_rows(disc)) {}

  // A mod with two cars: cabby (new) and taxi (replacing the original).
  void two_cars() {
    car(vehicles, "cabby", cabby_ron);
    car(vehicles, "taxi", taxi_ron);
  }
  // The mod name, the folders and the car grid are the same on each call, so two runs differ just
  // by what the test changed on disk and by the runner. The stamp tests compute the expected
  // fingerprint from the same unpatched grid.
  Result<std::vector<ModVehicle>> run(const JobRunner& runner = run_on_pool) {
    return build_vehicle_mods("cars", vehicles, build, disc, rows, unpatched_car_grid({}, disc), runner);
  }
  // Keeps the log lines of finished vehicles in the order they were logged. The filter also
  // matches "built (replaces the original)", but not a "skipped" line.
  std::vector<std::string> built_lines() const {
    std::vector<std::string> lines;
    for (const std::string& text : capture.texts())
      if (text.find(" built") != std::string::npos) lines.push_back(text);
    return lines;
  }

  // Must stay in front of rows: members are initialised in the order they are declared, and rows
  // is read from the open disc.
  assets::Disc disc;
  assets::CarTable rows;
  std::filesystem::path vehicles = dir / "mods/cars/vehicles";
  // Root of the output: the data tree, the textures folder and stamp.ron all lie below it.
  std::filesystem::path build = dir / "cache/mod-vehicles/cars";
};

TEST_F(BuildMod, TwoCarsGiveTheExactPatchesAndStamp) {
  two_cars();
  auto built = run();
  ASSERT_TRUE(built) << built.error().full();
  // The two flags are replaces-the-original and left-hand drive, in that order: cabby is new and
  // left-hand drive, taxi is the reverse.
  EXPECT_EQ(*built, (std::vector<ModVehicle>{{"cabby", "cars", false, true}, {"taxi", "cars", true, false}}));

  // A replaced car goes under set with just the columns its vehicle.ron gives, so taxi has hp
  // alone. A new car goes under add as a full row on top of the taxi's. One setting can fill two
  // columns: max_rev 6000 gives both max_rev and rpm. File names are written in capitals.
  EXPECT_EQ(read(build / "data/ee/cars/cars.csv.patch.ron"),
            "(\n"
            "    set: {\n"
            "        \"TAXI\": { \"hp\": \"130.5\" },\n"
            "    },\n"
            "    add: [\n"
            "        (file: \"CABBY\", like: \"TAXI\", set: { \"clut_rgb\": \"_\", \"color\": \"1\", \"max_active\": \"2\", "
            "\"max_rev\": \"6000\", \"name\": \"Cab  Co Ltd\", \"reserved_cluts\": \"0\", \"rpm\": \"6000\", "
            "\"traction\": \"R\", \"w_width\": \"830\", \"weight\": \"1200.5\" }),\n"
            "    ],\n"
            ")\n");
  // A weight repeats the car in its district: cabby's weight of 2 puts CABBY twice under "centre".
  // Taxi names no district and appears once under "*" with its weight of 0.
  EXPECT_EQ(read(build / "data/ee/cars/grid/cargrid.txt.patch.ron"),
            "(add: { \"*\": [\"TAXI\"], \"centre\": [\"CABBY\", \"CABBY\"] })\n");
  // Worked out after the build from the same vehicles folder and grid. The build writes outside
  // that folder, so the value still matches the one in the stamp.
  const std::uint64_t fingerprint = build_fingerprint(*vehicles_fingerprint(vehicles), unpatched_car_grid({}, disc));
  // The stamp ends its lines with \r\n, unlike the patches, and the comparison is byte for byte.
  // Each vehicle is stored with its replaces-the-original flag, while left-hand drive is a
  // separate list of names. The mod's name is not stored.
  EXPECT_EQ(read(build / "stamp.ron"), fmt::format("(\r\n"
                                                   "    fingerprint: {},\r\n"
                                                   "    vehicles: [\r\n"
                                                   "        (\"cabby\", false),\r\n"
                                                   "        (\"taxi\", true),\r\n"
                                                   "    ],\r\n"
                                                   "    left_hand_drive: [\r\n"
                                                   "        \"cabby\",\r\n"
                                                   "    ],\r\n"
                                                   ")",
                                                   fingerprint));
  // The default runner works on a pool, yet the lines are expected in folder order.
  EXPECT_THAT(built_lines(), ElementsAre("mod \"cars\": vehicle \"cabby\" built",
                                         "mod \"cars\": vehicle \"taxi\" built (replaces the original)"));
  EXPECT_EQ(capture.records()[0].target, "brenvik_mods::vehicles");

  // The models are readable, and both carry the taxi's engine sound (the default and its own).
  auto taxi_bytes = assets::read_disc_file(disc, "cars/taxi.bnt");
  const auto original = assets::parse_bnt_model(*taxi_bytes);
  for (const char* name : {"cabby", "taxi"}) {
    auto bytes = core::read_file(build / "data/ee/cars" / (std::string(name) + ".bnt"));
    ASSERT_TRUE(bytes) << name;
    auto model = assets::parse_bnt_model(*bytes);
    ASSERT_TRUE(model) << model.error().full();
    EXPECT_FALSE(model->submodels.empty());
    EXPECT_EQ(model->so_ctr, original->so_ctr) << name;
  }
}

TEST_F(BuildMod, OutputDoesNotDependOnJobOrder) {
  two_cars();
  // Eleven paints are one too many, so this folder fails. That brings a skip line into the log,
  // and the order of failures is compared along with that of successes.
  car(vehicles, "broken", "(paints: [(1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), "
                          "(1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0)])");
  auto forward = run([](std::size_t count, const std::function<void(std::size_t)>& job) {
    for (std::size_t i = 0; i < count; ++i) job(i);
  });
  ASSERT_TRUE(forward) << forward.error().full();
  const std::string patch = read(build / "data/ee/cars/cars.csv.patch.ron");
  const std::string grid = read(build / "data/ee/cars/grid/cargrid.txt.patch.ron");
  const std::vector<std::string> lines = capture.texts();
  // Emptied so that the comparison at the end sees the lines of the second run alone.
  capture.clear();

  // With the stamp in place the second run would return the stored result without running a job,
  // and the comparison would prove nothing.
  std::filesystem::remove(build / "stamp.ron");
  auto reversed = run(run_in_reverse);
  ASSERT_TRUE(reversed) << reversed.error().full();
  EXPECT_EQ(*reversed, *forward);
  EXPECT_EQ(read(build / "data/ee/cars/cars.csv.patch.ron"), patch);
  EXPECT_EQ(read(build / "data/ee/cars/grid/cargrid.txt.patch.ron"), grid);
  // The whole log is compared, not just the built lines, so a job that logged as soon as it
  // finished would show up here.
  EXPECT_EQ(capture.texts(), lines);
}

TEST_F(BuildMod, AFailingFolderIsSkippedWithItsLogLine) {
  two_cars();
  car(vehicles, "broken", "(paints: [(1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0), "
                          "(1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0)])");
  // The space makes the name invalid as an id, so this folder fails for another reason than the
  // eleven paints.
  car(vehicles, "Bad Name");
  auto built = run();
  ASSERT_TRUE(built) << built.error().full();
  // One bad folder does not fail the run: the result holds the two good vehicles and leaves out
  // the two that were skipped.
  ASSERT_EQ(built->size(), 2u);
  EXPECT_TRUE(capture.contains("mod \"cars\": vehicle \"broken\" skipped: at most 10 paints, not 11"));
  EXPECT_TRUE(capture.contains(
      "mod \"cars\": vehicle \"Bad Name\" skipped: the directory name must be a valid id (Bad Name)"));
  EXPECT_FALSE(std::filesystem::exists(build / "data/ee/cars/broken.bnt"));
  EXPECT_THAT(read(build / "stamp.ron"), Not(HasSubstr("broken")));

  // The stamp is trusted: the failed folder is not tried again until something changes.
  capture.clear();
  ASSERT_TRUE(run());
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(BuildMod, ASecondRunBuildsNothing) {
  two_cars();
  auto first = run();
  ASSERT_TRUE(first) << first.error().full();
  // A marker in the data tree shows whether it was rebuilt, since a rebuild clears that tree. It
  // lies outside the vehicles folder, so it does not change the fingerprint.
  dir.write("cache/mod-vehicles/cars/data/ee/cars/marker", "left by the first run");
  capture.clear();
  auto second = run();
  ASSERT_TRUE(second) << second.error().full();
  // This result comes from the stamp, so the equality also checks that both flags survive being
  // written and read back.
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(capture.texts().empty());
  EXPECT_TRUE(std::filesystem::exists(build / "data/ee/cars/marker"));

  // Same length and time, other bytes: the fingerprint does not look inside files.
  const auto time = std::filesystem::last_write_time(vehicles / "taxi/vehicle.ron");
  write(vehicles / "taxi/vehicle.ron", "(power: 999.5, traffic: (weight: 0))");
  std::filesystem::last_write_time(vehicles / "taxi/vehicle.ron", time);
  ASSERT_TRUE(run());
  EXPECT_TRUE(built_lines().empty());
}

TEST_F(BuildMod, TouchingAFileRebuilds) {
  two_cars();
  ASSERT_TRUE(run());
  dir.write("cache/mod-vehicles/cars/data/ee/cars/marker", "left by the first run");
  const auto file = vehicles / "cabby/model.glb";
  // Moving the time on by five seconds leaves name, size and contents alone and does not depend on
  // how finely the file system keeps time.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  capture.clear();
  ASSERT_TRUE(run());
  // Both vehicles are built again although just cabby was touched: there is one fingerprint for
  // the whole vehicles folder.
  EXPECT_EQ(built_lines().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(build / "data/ee/cars/marker"));  // the data tree was cleared

  // A new empty file anywhere below the vehicles folder does too.
  write(vehicles / "cabby/notes/empty.txt", "");
  capture.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(built_lines().size(), 2u);
}

TEST_F(BuildMod, FoldersInPathOrderAndLooseFilesIgnored) {
  // Created in the reverse of the expected order, so the result cannot be right merely by
  // following creation order.
  car(vehicles, "b");
  car(vehicles, "a2");
  car(vehicles, "a");
  write(vehicles / "readme.txt", "not a vehicle");
  std::filesystem::create_directories(vehicles / "\xff");  // not a text name: left out, silently
  auto built = run();
  ASSERT_TRUE(built) << built.error().full();
  std::vector<std::string> names;
  for (const ModVehicle& vehicle : *built) names.push_back(vehicle.name);
  EXPECT_THAT(names, ElementsAre("a", "a2", "b"));
  for (const std::string& text : capture.texts()) EXPECT_THAT(text, Not(HasSubstr("skipped"))) << text;
  // The expected text runs from A's row across the line break into A2's, which fixes the order of
  // the rows too. A car without settings still gets the three paint columns.
  EXPECT_THAT(read(build / "data/ee/cars/cars.csv.patch.ron"),
              HasSubstr("(file: \"A\", like: \"TAXI\", set: { \"clut_rgb\": \"_\", \"color\": \"1\", \"reserved_cluts\": \"0\" }),\n"
                        "        (file: \"A2\""));
}

TEST_F(BuildMod, AnEmptyVehiclesFolder) {
  // The folder has to exist: a missing one has no fingerprint, and the expected stamp below
  // dereferences it.
  std::filesystem::create_directories(vehicles);
  auto built = run();
  ASSERT_TRUE(built) << built.error().full();
  EXPECT_TRUE(built->empty());
  // The car patch is written even with nothing in it, while the grid patch is left out when no car
  // asks for a district. The stamp is written as well.
  EXPECT_EQ(read(build / "data/ee/cars/cars.csv.patch.ron"), "(\n    set: {\n    },\n    add: [\n    ],\n)\n");
  EXPECT_FALSE(std::filesystem::exists(build / "data/ee/cars/grid/cargrid.txt.patch.ron"));
  EXPECT_EQ(read(build / "stamp.ron"), fmt::format("(\r\n    fingerprint: {},\r\n    vehicles: [],\r\n    left_hand_drive: [],\r\n)",
                                                   build_fingerprint(*vehicles_fingerprint(vehicles),
                                                                     unpatched_car_grid({}, disc))));
}

TEST_F(BuildMod, StaleImagesGoAndAFolderInTexturesFails) {
  // Red, blue, green: the order is chosen so that the row's "r.b.g" shows the paints' own order
  // being kept, with color 3 as their count.
  car(vehicles, "bigpaint", "(paints: [(1, 0, 0), (0, 0, 1), (0, 1, 0)])",
      testkit::GltfVehicleOptions{.paint_width = 512, .paint_height = 256});
  // Planted before the first build, one of each kind that has to go: an image no vehicle uses, an
  // unfinished one and one whose name is not text.
  dir.write("cache/mod-vehicles/cars/textures/0-00000000.png", "an image of a car that left the mod");
  dir.write("cache/mod-vehicles/cars/textures/leftover.tmp.png", "half written");
  dir.write("cache/mod-vehicles/cars/textures/\xff.png", "not a text name");
  auto built = run();
  ASSERT_TRUE(built) << built.error().full();
  // One full-size image per paint, each with its fingerprint; nothing else.
  std::vector<std::string> names;
  const auto entries = core::list_dir(build / "textures");
  ASSERT_TRUE(entries);
  for (const auto& entry : *entries) names.push_back(entry.name);
  // Three paints give three images, each with a .source file beside it, so six names. The three
  // planted files would make it nine.
  ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
  // Steps over pairs, which relies on the listing being in name order: for the same stem ".png"
  // sorts before ".source".
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_THAT(names[i], testing::EndsWith(".png"));
    EXPECT_EQ(names[i + 1], names[i].substr(0, names[i].size() - 4) + ".source");
    EXPECT_EQ(std::filesystem::file_size(build / "textures" / names[i + 1]), 16u);
  }
  // The car's row takes the paints.
  EXPECT_THAT(read(build / "data/ee/cars/cars.csv.patch.ron"),
              HasSubstr("set: { \"clut_rgb\": \"r.b.g\", \"color\": \"3\", \"reserved_cluts\": \"0\" }"));

  std::filesystem::create_directories(build / "textures/a folder");
  // Without a current stamp the build runs again and has to clean the textures folder.
  std::filesystem::remove(build / "stamp.ron");
  auto failed = run();
  // Unlike a faulty vehicle folder, which is skipped, this fails the whole run, and the message is
  // the path of the folder in the way.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), (build / "textures/a folder").string());
}

TEST_F(BuildMod, StampsThatAreNotCurrent) {
  std::filesystem::create_directories(build);
  struct Case {
    std::string text;
    bool current;
  };
  // Each stamp is read with 7 as the wanted fingerprint. An unknown field and a missing
  // left_hand_drive are accepted. Another fingerprint, a missing fingerprint or vehicles field, a
  // cut-off text and a name that is not valid text all count as not current, which here means no
  // value rather than an error.
  const std::vector<Case> cases = {
      {"(fingerprint: 7, vehicles: [(\"a\", true)], left_hand_drive: [\"a\"], extra: 1)", true},
      {"(fingerprint: 7, vehicles: [(\"a\", true)])", true},
      {"(fingerprint: 8, vehicles: [(\"a\", true)])", false},
      {"(vehicles: [(\"a\", true)])", false},
      {"(fingerprint: 7)", false},
      {"(fingerprint: 7, vehicles: [(\"a\", tr", false},
      {"(fingerprint: 7, vehicles: [(\"\xff\", true)])", false},
  };
  for (const Case& c : cases) {
    write(build / "stamp.ron", c.text);
    EXPECT_EQ(current_build(build, 7, "m").has_value(), c.current) << c.text;
  }
  // The loop left the last, unreadable stamp in place, so the first one is written again. The mod
  // name "m" in the result comes from the argument, as the stamp has none.
  write(build / "stamp.ron", cases[0].text);
  EXPECT_EQ(*current_build(build, 7, "m"), (std::vector<ModVehicle>{{"a", "m", true, true}}));
}

}  // namespace
}  // namespace brenvik::mods
