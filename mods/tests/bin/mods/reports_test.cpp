// The reports that read models, weapons and the disc: `weapons`, `models` and `vehicles` on the
// sample disc, compared line for line.
#include <sys/wait.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"
#include "program_fixture.hpp"

namespace brenvik::mods::tool_test {
namespace {

using ::testing::HasSubstr;

// Builds small mod trees on disk, runs the mods program on them and compares its output, log
// lines, exit status and, in two tests, peak memory with what is expected. A test first writes its
// settings and mods through the ModsProgram fixture, then calls run(), which sees only what was
// written before it. The `vehicles` runs also need the sample disc, built once for the suite, and
// a cache folder below the test's own directory. Models come from the test kit as bytes and pass
// through as_text() to be written. Log text passes through without_times() where whole lines are
// compared.
std::string_view as_text(const testkit::Bytes& bytes) {
  // The view borrows the bytes, so it must not outlive them. Pass it straight to dir.write, or
  // copy it into a std::string in the same expression, as the tests that write one model several
  // times do.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Log lines carry their time; the goldens hold "[TIME" in its place.
std::string without_times(std::string text) {
  // The text is rebuilt line by line with its newlines kept, so that nothing but the time differs
  // from what the program wrote.
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    // The + 1 takes the newline along. For "a\nb" the first pass takes "a\n" and moves pos to 2;
    // the second finds no newline and takes "b" to the end.
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
    // The cut is at the first space, so "[12:00 warning x] y" becomes "[TIME warning x] y"; a time
    // with a space inside would leave its second half behind. Lines that do not start with "[",
    // such as "Error: ...", pass unchanged.
    if (line.starts_with("[") && line.find(' ') != std::string::npos) line = "[TIME" + line.substr(line.find(' '));
    out += line;
    // Without this stop, npos + 1 would wrap round to 0 and the loop would start again from the
    // beginning.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// The sample disc belongs to the suite and is shared by its tests, which must only read it; what a
// test writes goes below its own dir.
class ModsReports : public ModsProgram {
 protected:
  static void SetUpTestSuite() {
    sample_ = new testkit::TempDir;
    // The disc maker's output is thrown away, so the command in the assertion's message is what a
    // maintainer has to run by hand to see why it failed.
    const std::string command =
        std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + (*sample_ / "sample.iso").string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: an exit with 1 arrives as 256 on Linux.
    // WEXITSTATUS means something only once WIFEXITED holds, hence the order. A shell that cannot
    // find the program exits with 127 and fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  }
  static void TearDownTestSuite() {
    // The pointer is cleared because the suite can be set up again in the same process, as with
    // --gtest_repeat.
    delete sample_;
    sample_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, as it dereferences sample_.
  static std::filesystem::path sample_iso() { return *sample_ / "sample.iso"; }

  void weapon(std::string_view mod, std::string_view name, std::string_view ron) const {
    // The folder's name is the weapon's name in the report, as in "arms:grenade". The mod itself
    // has to be made with mod().
    dir.write(fmt::format("mods/{}/weapons/{}/weapon.ron", mod, name), ron);
  }

 private:
  // Static, because the suite's set-up and tear-down are static functions; a pointer, so that the
  // folder is made at set-up and not when the program loads.
  static inline testkit::TempDir* sample_ = nullptr;
};

// Each weapon below brings out another form of the report: thrown, melee, thrown with a `like`, a
// gun that replaces an original, a gun with a pair, and a file that does not parse. They are
// listed by name, and `plain`, which has no weapons, adds no line.
TEST_F(ModsReports, WeaponsShowsResolvedValuesModelsAndPairs) {
  settings(R"("arms", "plain")");
  mod("arms");
  mod("plain");
  // An empty throw block is enough to make a thrown weapon; the speed, fuse, blast and other
  // numbers in its report are defaults that the file does not give.
  weapon("arms", "grenade", "(throw: ())");
  // The sound is given as "stab" and reported as STAB, and melee_damage supplies the damage of the
  // blow.
  weapon("arms", "knife", "(melee: (reach: 1.5), sounds: (fire: \"stab\"), rank: 2, melee_damage: 5)");
  // `None` switches the blast off while the fire is set, and count 2 shows as "2 a pickup". The
  // throw decides the form of the report: no gun lines appear in spite of the `like`.
  weapon("arms", "molotov", "(like: \"ak47\", throw: (count: 2), detonate: (blast: None, fire: (radius: 4, time: 6)))");
  // The name matches an original weapon, so the report says that it is replaced. Only the magazine
  // and the cone come from this file, yet a twin_pistol pair is shown without being asked for.
  weapon("arms", "pistol", "(magazine: 20, cone: 5)");
  // `pairs: true` adds the twin_uzi line, and `handgun: false` is why the word "handgun" is
  // missing from the hold line.
  weapon("arms", "uzi", "(like: \"ak47\", hold: Hand, pairs: true, handgun: false)");
  // A misspelt field costs only this weapon: its error takes the weapon's place in the report and
  // the run still ends with 0. The position 1:2 is the first letter after the parenthesis.
  weapon("arms", "zz-bad", "(rnage: 3)");
  // The one weapon here with a model of its own, hence its triangle count and size where the
  // others say "its like's". The prop has no tag_GUN0, which causes the warning expected below.
  dir.write("mods/arms/weapons/pistol/model.glb", as_text(testkit::gltf_test_prop().glb()));

  const auto run = this->run({"weapons"});
  EXPECT_EQ(run.out,
            "  arms:grenade\n"
            "      thrown: 14.0 m/s, lift 15 deg, fuse 3.0 s, bounce 0.35, damage 0, 1 a pickup (at most 5)\n"
            "      goes off: blast 3.0 m peak 10 in 1.0 s, fire none, smoke none, effects [], sound its particle's\n"
            "      model: its like's\n"
            "  arms:knife\n"
            "      melee: damage 5, reach 1.50 m (1.00 m crouched), arc 90 deg either side, every 0.40 s, rank 2, blow STAB\n"
            "      model: its like's\n"
            "  arms:molotov\n"
            "      thrown: 14.0 m/s, lift 15 deg, fuse 3.0 s, bounce 0.35, damage 0, 2 a pickup (at most 5)\n"
            "      goes off: blast none, fire 4.0 m for 6 s, smoke none, effects [], sound its particle's\n"
            "      model: its like's\n"
            "  arms:pistol (replaces the original)\n"
            "      damage 1, every 0.250 s, magazine 20 (+2 spare, at most 114), reload 1.30 s, range 35 m, inaccuracy 2 deg, cone 5 deg\n"
            "      hold Hand, aim TwoHand, handgun, rank 1, muzzle (0.000, 0.030, 0.090), sounds GUNSHOT1 / GLOCKEMPTY / GLOCKRELOAD\n"
            "      model: 12 triangles, 1.00 x 1.00 x 1.00 m\n"
            "      pair twin_pistol: every 0.175 s, reload 1.80 s\n"
            "  arms:uzi\n"
            "      damage 1, every 0.100 s automatic, magazine 60 (+0 spare, at most 240), reload 2.20 s, range 45 m, inaccuracy 5 deg\n"
            "      hold Hand, aim TwoHand, rank 3, muzzle (0.000, 0.040, 0.590), sounds AUTOGUNSHOT / GLOCKEMPTY / AUTORELOAD\n"
            "      model: its like's\n"
            "      pair twin_uzi: every 0.100 s, reload 2.40 s\n"
            "  arms:zz-bad  error: weapon.ron: 1:2: unknown field `rnage` of `WeaponRon`, expected one of `like`, `damage`, "
            "`fire_interval`, `magazine`, `spare_magazines`, `max_reserve`, `reload_time`, `range`, `inaccuracy`, `cone`, "
            "`melee_damage`, `burst`, `automatic`, `hold`, `aim`, `handgun`, `rank`, `muzzle`, `sounds`, `pairs`, "
            "`pair_fire_interval`, `pair_reload_time`, `melee`, `throw`, `detonate`\n");
  // The whole log is compared, so this also checks that the error of zz-bad is reported on
  // standard output alone.
  EXPECT_EQ(without_times(run.err),
            "[TIME warning brenvik_mods::weapons] weapon pistol: the model has no tag_GUN0; the muzzle stays pistol's\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(ModsReports, WeaponsWithoutModWeapons) {
  settings(R"("plain")");
  mod("plain");
  const auto run = this->run({"weapons"});
  // Having nothing to list is not a failure: a sentence stands in for the empty report and the
  // status stays 0.
  EXPECT_EQ(run.out, "no weapons in the active mods\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The models of both mods come before the first dress, and within a mod the files are sorted by
// name. A file that fails keeps its place in that order.
TEST_F(ModsReports, ModelsShowsModelsThenDresses) {
  settings(R"("looks", "other")");
  mod("looks");
  mod("other");
  dir.write("mods/looks/models/hero.glb", as_text(testkit::gltf_test_character().glb()));
  // Shares its stem with hero.glb, so two "looks:hero" entries are expected, the .glb first.
  dir.write("mods/looks/models/hero.gltf", testkit::gltf_test_prop().gltf_embedded());
  // The extension is matched with its case, so .GLB is passed over.
  dir.write("mods/looks/models/Hat.GLB", "not listed");
  // A name that is nothing but the extension leaves no model name to show.
  dir.write("mods/looks/models/.glb", "not listed");
  dir.write("mods/looks/models/notes.txt", "not listed");
  // "glTF" is the magic of the binary container, so this is read as one and fails on its length.
  // The text "broken" in bad.glb lacks it and is read as JSON instead.
  dir.write("mods/looks/models/broken.glb", "glTF but not really");
  dir.write("mods/other/models/crate.glb", as_text(testkit::gltf_test_prop().glb()));
  dir.write("mods/looks/data/ee/cast/empty.dress.ron", "Dress()");
  // Each `add` entry takes another path through the report: a good file, a missing one, a folder,
  // an unreadable model, a path that climbs out, an absolute path, and a backslash path that finds
  // the same hat.glb. After the C++ and the RON escapes that last one holds a single backslash.
  // The texture 0x10 is reported in decimal as 16.
  dir.write("mods/looks/data/ee/cast/hat.dress.ron",
            "(hide_parts: [3, 7], hide_textures: [0x10], add: [\"props/hat.glb\", \"props/missing.glb\", \"props\", "
            "\"props/bad.glb\", \"../../../other/models/crate.glb\", \"/etc/passwd\", \"props\\\\hat.glb\"])");
  dir.write("mods/looks/data/ee/props/hat.glb", as_text(testkit::gltf_test_character().glb()));
  dir.write("mods/looks/data/ee/props/bad.glb", "broken");
  dir.write("mods/looks/data/ee/cast/wrong.dress.ron", "(hide_meshes: [1])");
  // Texture numbers must fit 16 bits, and 70000 is above 65535. The error points at column 18,
  // where the number starts.
  dir.write("mods/looks/data/ee/cast/big.dress.ron", "(hide_textures: [70000])");
  // Same result as `Dress()` in empty.dress.ron: the type's name may be left out, and a dress that
  // hides nothing is valid.
  dir.write("mods/other/data/ee/cast/plain.dress.ron", "()");
  // Links are followed inside the mod only; a folder named like a dress fails as it is read.
  dir.write("outside/secret.glb", as_text(testkit::gltf_test_prop().glb()));
  dir.write("outside/secret.dress.ron", "()");
  // Both targets exist and would read well, so the errors can come only from the links leading out
  // of the mod. create_symlink makes no parent folders; the writes above have to come first.
  std::filesystem::create_symlink(dir / "outside" / "secret.glb", mods() / "looks" / "models" / "link.glb");
  std::filesystem::create_symlink(dir / "outside" / "secret.dress.ron", mods() / "looks" / "data" / "ee" / "cast" / "link.dress.ron");
  std::filesystem::create_directories(mods() / "other" / "data" / "ee" / "cast" / "folder.dress.ron");

  // The extra argument is there to show that `models` takes no notice of it.
  const auto run = this->run({"models", "ignored"});
  const std::filesystem::path ee = mods() / "looks" / "data" / "ee";
  EXPECT_EQ(run.out,
            "  looks:broken  error: " + (mods() / "looks" / "models" / "broken.glb").string() +
                ": Too short data size for glTF Binary.\n"
                "  looks:hero  5 joints, 24 triangles, 0.60 x 1.35 x 0.40 m\n"
                "      clip walk       1.00 s, 2 channels\n"
                "  looks:hero  1 joints, 12 triangles, 1.00 x 1.00 x 1.00 m\n"
                "  looks:link  error: a link that leads out of the mod\n"
                "  other:crate  1 joints, 12 triangles, 1.00 x 1.00 x 1.00 m\n"
                "  looks:cast/big.dress.ron  error: 1:18: integer `70000` out of range (0 to 65535)\n"
                "  looks:cast/empty.dress.ron  hides parts [], textures []\n"
                "  looks:cast/hat.dress.ron  hides parts [3, 7], textures [16]\n"
                "      adds props/hat.glb: 24 triangles on hips, spine, head, hat, body\n"
                "      adds props/missing.glb: not in this mod (another mod's, or missing)\n"
                "      adds props: not in this mod (another mod's, or missing)\n"
                "      adds props/bad.glb: error: " + (ee / "props" / "bad.glb").string() +
                ": the glTF document is not valid JSON: it breaks off at line 1, column 1\n"
                "      adds ../../../other/models/crate.glb: error: not a relative path inside this mod's data/ee folder\n"
                "      adds /etc/passwd: error: not a relative path inside this mod's data/ee folder\n"
                "      adds props\\hat.glb: 24 triangles on hips, spine, head, hat, body\n"
                "  looks:cast/link.dress.ron  error: a link that leads out of the mod\n"
                "  looks:cast/wrong.dress.ron  error: 1:2: unknown field `hide_meshes` of `Dress`, expected one of "
                "`hide_parts`, `hide_textures`, `add`\n"
                "  other:cast/folder.dress.ron  error: " + (mods() / "other" / "data" / "ee" / "cast" / "folder.dress.ron").string() +
                ": Is a directory (os error 21)\n"
                "  other:cast/plain.dress.ron  hides parts [], textures []\n");
  // Broken files are part of the report and not log lines, so the error stream stays empty.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST_F(ModsReports, ModelsWithoutModels) {
  settings(R"("plain")");
  mod("plain");
  const auto run = this->run({"models"});
  EXPECT_EQ(run.out, "no models in the active mods\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The "no models" sentence depends on files being found, not on one being readable. This is tried
// with a lone broken model, then with a lone broken dress.
TEST_F(ModsReports, FilesThatFailStillCountAsModels) {
  settings(R"("plain")");
  mod("plain");
  dir.write("mods/plain/models/broken.glb", "glTF but not really");
  auto run = this->run({"models"});
  EXPECT_EQ(run.out, "  plain:broken  error: " + (mods() / "plain" / "models" / "broken.glb").string() +
                         ": Too short data size for glTF Binary.\n");
  EXPECT_EQ(run.status, 0);
  // The model has to go before the second run, or it would keep the sentence away by itself and
  // the dress would prove nothing.
  std::filesystem::remove(mods() / "plain" / "models" / "broken.glb");
  dir.write("mods/plain/data/ee/cast/bad.dress.ron", "(add: 1)");
  run = this->run({"models"});
  // Only the start of the line is compared, so the wording of the parse error may change freely.
  EXPECT_TRUE(run.out.starts_with("  plain:cast/bad.dress.ron  error: ")) << run.out;
  EXPECT_EQ(run.out.find("no models"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
}

TEST_F(ModsReports, VehiclesOnTheSampleDiscWithoutModVehicles) {
  settings(R"("plain")");
  mod("plain");
  env["BRENVIK_ISO"] = sample_iso().string();
  env["BRENVIK_CACHE"] = (dir / "cache").string();
  const auto run = this->run({"vehicles"});
  // These are the disc's own counts, from which the tests below start: 8 rows and 5 traffic
  // entries in the centre.
  EXPECT_EQ(run.out,
            "no mod vehicles (problems are logged above)\n"
            "cars.csv: 8 rows; traffic entries per district: city 4, centre 5, work 2\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST_F(ModsReports, VehiclesBuildsReadsBackAndSharesTheBuild) {
  settings(R"("cars")");
  mod("cars");
  const std::string glb(as_text(testkit::gltf_test_vehicle().glb()));
  dir.write("mods/cars/vehicles/cabby/model.glb", glb);
  // One district adds one entry, which takes the centre from 5 to 6.
  dir.write("mods/cars/vehicles/cabby/vehicle.ron", "(traffic: (districts: [\"centre\"]))");
  // The taxi replaces an original, so two good vehicles raise the rows only from 8 to 9. It has no
  // vehicle.ron and adds no traffic.
  dir.write("mods/cars/vehicles/taxi/model.glb", glb);
  // JSON breaks off at column 2 here: "n" could still begin `null`, but the "o" after it cannot
  // follow.
  dir.write("mods/cars/vehicles/broken/model.glb", "nothing");
  env["BRENVIK_ISO"] = sample_iso().string();
  env["BRENVIK_CACHE"] = (dir / "cache").string();
  const std::string report =
      "  cabby from cars\n"
      "  taxi from cars (replaces the original)\n"
      "cars.csv: 9 rows; traffic entries per district: city 4, centre 6, work 2\n";
  // Both good vehicles are built from the same model, so each logs this same warning.
  const std::string chrome = "material chrome: the normal map's scale 0.5 is drawn as 1\n";
  auto run = this->run({"vehicles"});
  EXPECT_EQ(run.out, report);
  EXPECT_EQ(without_times(run.err),
            "[TIME warning brenvik_mods::vehicles] mod \"cars\": vehicle \"broken\" skipped: " +
                (mods() / "cars" / "vehicles" / "broken" / "model.glb").string() +
                ": the glTF document is not valid JSON: it breaks off at line 1, column 2\n"
                "[TIME warning brenvik_mods::vehicles] mod \"cars\": vehicle \"cabby\": " + chrome +
                "[TIME warning brenvik_mods::vehicles] mod \"cars\": vehicle \"taxi\": " + chrome);
  EXPECT_EQ(run.status, 0);
  // The second run takes the stamped build as it is: nothing is built, so nothing is logged.
  run = this->run({"vehicles"});
  EXPECT_EQ(run.out, report);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "cache" / "mod-vehicles" / "cars" / "stamp.ron"));
}

// The build's fingerprint walks every file below the vehicles: a 2,000-level chain of folders in
// a vehicle's folder costs memory linear in its deepest path, not a path per entry at each level.
TEST_F(ModsReports, VehiclesOnADeepFolderCostMemoryLinearInItsDepth) {
  settings(R"("cars")");
  mod("cars");
  dir.write("mods/cars/vehicles/cabby/model.glb", as_text(testkit::gltf_test_vehicle().glb()));
  env["BRENVIK_ISO"] = sample_iso().string();
  // Each run gets a cache of its own, so both do a full build and their peak memory can be
  // compared.
  env["BRENVIK_CACHE"] = (dir / "shallow-cache").string();
  const auto shallow = this->run({"vehicles"});
  ASSERT_EQ(shallow.status, 0) << shallow.err;

  constexpr int kLevels = 2000;
  const std::string bottom = testkit::make_folder_chain(mods() / "cars/vehicles/cabby", kLevels);
  // dir.write takes a path below dir, so the absolute path of the chain's end is made relative
  // first. The file gives the walk an entry at the full depth.
  dir.write(std::filesystem::path(bottom).lexically_relative(dir.path()).string() + "/end.txt", "end");
  // The 8 is the length of "/end.txt".
  const std::size_t deepest = bottom.size() + 8;
  // A level takes at least two bytes, a slash and a letter, so 2,000 levels fill 4,000 of the
  // 4,096 that Linux allows. That leaves fewer than 88 for the path of the cabby folder; more
  // levels or a longer temporary path would stop the test here.
  ASSERT_LT(deepest, std::size_t{PATH_MAX});
  env["BRENVIK_CACHE"] = (dir / "deep-cache").string();
  const auto deep = this->run({"vehicles"});
  EXPECT_EQ(deep.status, 0) << deep.err;
  // The chain holds no vehicle data, so the report must not change.
  EXPECT_EQ(deep.out, shallow.out);
  // Each level's listing holding the full path of its entries costs the square of the depth
  // (some 180 MB here); a path and a name per level cost a few hundred bytes per level.
  const long linear_bound_kib = static_cast<long>(512 * deepest / 1024);
  // With a deepest path of 4,008 to 4,095 bytes the bound lets the deep run use about 2,000 KiB
  // more than the shallow one.
  EXPECT_LE(deep.peak_rss_kib, shallow.peak_rss_kib + linear_bound_kib)
      << deep.peak_rss_kib << " KiB at its peak against " << shallow.peak_rss_kib << " KiB";
}

// Mod texts holding control characters (an id that would clear the screen, a vehicle folder
// that would set the terminal's title) reach neither the report nor the log lines raw.
TEST_F(ModsReports, VehiclesShowControlCharactersFromModsEscaped) {
  const std::string id = "cars";
  settings(quoted("evil\x1b[2J") + ", " + quoted(id));
  mod("evil\x1b[2J");
  mod(id);
  const std::string glb(as_text(testkit::gltf_test_vehicle().glb()));
  // A hex escape in C++ takes in all hex digits that follow it. Here "]" ends the first one, so
  // take care when changing the letters after \x1b.
  const std::string car = "cab\x1b]0;owned\x07";
  dir.write("mods/" + id + "/vehicles/" + car + "/model.glb", glb);
  dir.write("mods/" + id + "/vehicles/" + car + "/vehicle.ron", "(traffic: (districts: [\"centre\x1b[2J\"]))");
  dir.write("mods/" + id + "/vehicles/broken\x1b[2J/model.glb", "nothing");
  env["BRENVIK_ISO"] = sample_iso().string();
  env["BRENVIK_CACHE"] = (dir / "cache").string();
  const auto run = this->run({"vehicles"});
  // Both streams are searched, since mod texts can reach the report as well as the log.
  for (const std::string* text : {&run.out, &run.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
  }
  // The error text names the folder again, unquoted: it is escaped in the log line all the same.
  EXPECT_NE(run.err.find("skipped: the directory name must be a valid id (cab\\u{1b}]0;owned\\u{7})"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("skipped: the directory name must be a valid id (broken\\u{1b}[2J)"), std::string::npos)
      << run.err;
}

TEST_F(ModsReports, VehiclesThatDoNotReadBackFailTheRun) {
  settings(R"("cars")");
  mod("cars");
  const std::string glb(as_text(testkit::gltf_test_vehicle().glb()));
  dir.write("mods/cars/vehicles/cabby/model.glb", glb);
  // The mod's own file replaces the built model with one that does not read.
  dir.write("mods/cars/data/ee/cars/cabby.bnt", "not a model");
  env["BRENVIK_ISO"] = sample_iso().string();
  env["BRENVIK_CACHE"] = (dir / "cache").string();
  const auto run = this->run({"vehicles"});
  // The vehicle was built and has its row, hence 9 rows, but the file on top of it makes the
  // read-back fail. Without a vehicle.ron the centre stays at 5.
  EXPECT_EQ(run.out,
            "  cabby from cars\n"
            "  problem: cabby has no cars.csv row or no readable cars/cabby.bnt\n"
            "cars.csv: 9 rows; traffic entries per district: city 4, centre 5, work 2\n");
  EXPECT_EQ(without_times(run.err),
            "[TIME warning brenvik_mods::vehicles] mod \"cars\": vehicle \"cabby\": material chrome: the normal map's "
            "scale 0.5 is drawn as 1\n"
            "Error: 1 vehicles failed to read back\n");
  // A vehicle skipped before the build leaves the status at 0; one that was built and cannot be
  // read back makes it 1.
  EXPECT_EQ(run.status, 1);
}

// Mod files that would cost gigabytes or wait for good, through the program: a sparse gigabyte of
// mod.ron and a pipe named mod.ron are broken mods in `list` and `check`, a sparse gigabyte of
// vehicle.ron or model.glb a skipped vehicle in `vehicles`, and of a model or a dress an error
// line in `models`; every run ends normally with its broken-mod lines and holds no more memory
// than the same runs on small files (within 20 MiB).
TEST_F(ModsReports, HugeFilesAndPipesInModsAreBrokenModsInEveryCommand) {
  settings(R"("good", "huge", "piped", "cars")");
  mod("good");
  mod("huge");
  mod("piped");
  mod("cars");
  const std::string glb(as_text(testkit::gltf_test_vehicle().glb()));
  dir.write("mods/cars/vehicles/cabby/model.glb", glb);
  dir.write("mods/cars/vehicles/cabby/vehicle.ron", "()");
  dir.write("mods/cars/vehicles/bigmodel/model.glb", glb);
  env["BRENVIK_ISO"] = sample_iso().string();
  env["BRENVIK_CACHE"] = (dir / "cache").string();
  // Peak memory of each command on small files, taken before the files are swapped for huge ones.
  std::map<std::string, long> small_kib;
  for (const char* command : {"list", "check", "vehicles", "models"}) {
    const auto run = this->run({command});
    ASSERT_EQ(run.status, 0) << command << ": " << run.err;
    small_kib[command] = run.peak_rss_kib;
  }

  constexpr std::uint64_t gigabyte = std::uint64_t{1} << 30;
  // A sparse file reports its full length while taking up hardly any disk space.
  testkit::write_sparse_file(mods() / "huge/mod.ron", gigabyte);
  // The regular file has to go first, as a pipe cannot be made under a name that exists.
  std::filesystem::remove(mods() / "piped/mod.ron");
  // Opening a pipe for reading waits until someone writes, so a program that simply opened it
  // would hang this test. The object must live until the last run.
  const testkit::NamedPipe pipe(mods() / "piped/mod.ron");
  // One vehicle fails by its settings and the other by its model, which leaves `cars` with none to
  // build.
  testkit::write_sparse_file(mods() / "cars/vehicles/cabby/vehicle.ron", gigabyte);
  testkit::write_sparse_file(mods() / "cars/vehicles/bigmodel/model.glb", gigabyte);
  testkit::write_sparse_file(mods() / "good/models/big.glb", gigabyte);
  testkit::write_sparse_file(mods() / "good/data/ee/cast/big.dress.ron", gigabyte);
  // The limit depends on the kind of file: 1 MiB for RON texts, 256 MiB for models.
  const auto too_large = [](const std::filesystem::path& path, std::string_view limit) {
    return fmt::format("{}: 1073741824 bytes, more than the {} that such a file may hold", path.string(), limit);
  };
  const std::string huge = too_large(mods() / "huge/mod.ron", "1 MiB");
  const std::string piped = pipe.path().string() + ": not a file";

  const auto list = this->run({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("  huge  invalid mod.ron: reading " + (mods() / "huge/mod.ron").string() + ": " + huge));
  EXPECT_THAT(list.out, HasSubstr("  piped  invalid mod.ron: reading " + pipe.path().string() + ": " + piped));
  EXPECT_THAT(list.out, HasSubstr("  good 1.0.0  Test mod  [active #1]"));

  const auto check = this->run({"check"});
  // `check` fails on the broken mods while `list` only shows them and ends with 0.
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_THAT(check.out, HasSubstr("  --  huge: "));
  EXPECT_THAT(check.out, HasSubstr(huge));
  EXPECT_THAT(check.out, HasSubstr("  --  piped: "));
  EXPECT_THAT(check.out, HasSubstr(piped));
  EXPECT_EQ(check.err, "");

  const auto vehicles = this->run({"vehicles"});
  EXPECT_EQ(vehicles.status, 0) << vehicles.err;
  EXPECT_THAT(vehicles.out, HasSubstr("no mod vehicles (problems are logged above)\n"));
  EXPECT_THAT(vehicles.err, HasSubstr("vehicle \"cabby\" skipped: vehicle.ron: " +
                                      too_large(mods() / "cars/vehicles/cabby/vehicle.ron", "1 MiB")));
  EXPECT_THAT(vehicles.err, HasSubstr("vehicle \"bigmodel\" skipped: " + (mods() / "cars/vehicles/bigmodel/model.glb").string() +
                                      ": " + too_large(mods() / "cars/vehicles/bigmodel/model.glb", "256 MiB")));

  const auto models = this->run({"models"});
  EXPECT_EQ(models.status, 0) << models.err;
  const std::filesystem::path big_model = mods() / "good/models/big.glb";
  EXPECT_THAT(models.out, HasSubstr("  good:big  error: " + big_model.string() + ": " + too_large(big_model, "256 MiB") + "\n"));
  EXPECT_THAT(models.out, HasSubstr("  good:cast/big.dress.ron  error: " +
                                    too_large(mods() / "good/data/ee/cast/big.dress.ron", "1 MiB") + "\n"));

  for (const auto* run : {&list, &check, &vehicles, &models}) {
    const char* command = run == &list ? "list" : run == &check ? "check" : run == &vehicles ? "vehicles" : "models";
    // 20 * 1024 KiB is 20 MiB, far below the 256 MiB allowed for a model, so reading up to that
    // limit before refusing would fail here as well.
    EXPECT_LE(run->peak_rss_kib, small_kib[command] + 20 * 1024)
        << command << ": " << run->peak_rss_kib << " KiB at its peak against " << small_kib[command] << " KiB";
  }
}

}  // namespace
}  // namespace brenvik::mods::tool_test
