/*
 * Exercises the layered file system that puts mod folders over the disc's EE and IOP archives. The
 * fixture writes a small disc folder and captures log output; a test then writes mod files, calls
 * build with the mods in load order and reads paths back through the resulting AssetFs. Building
 * walks the folders and logs file counts and overrides, whereas reading fetches contents and
 * applies patches, so many tests check the captured log after each stage. A patcher is installed
 * by hand after the build. The WalkModDir tests at the end cover the directory walk by itself.
 */
#include "brenvik/assets/fs/asset_fs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "brenvik/core/log.hpp"
#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "test_util.hpp"

namespace brenvik::assets {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::bytes_of;
using testing::error_text;
using testkit::TempDir;
namespace log = core::log;

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Records every call and answers like the mods library's patcher: it patches the two tables.
class RecordingPatcher : public TablePatcher {
 public:
  // One recorded call, holding copies so it can be examined after the arguments are gone.
  struct Call {
    std::string path;
    std::string table;
    std::vector<PatchRef> patches;
  };

  // These are the normalised forms, lower case with forward slashes, so a caller that passed the
  // path as the user typed it would find no match.
  bool is_patchable_table(std::string_view path) const override {
    return path == "cars/cars.csv" || path == "cars/grid/cargrid.txt";
  }
  // Appends "+" and the mod id for each patch, so the output shows both the table it started from
  // and the patch order: "cars of b" with patches of a and b gives "cars of b+a+b". The call is
  // recorded before fail_ is looked at, so failing calls are recorded too.
  Result<Bytes> apply_table_patch(std::string_view path, Bytes table, std::span<const PatchRef> patches) const override {
    std::lock_guard held(lock_);
    calls_.push_back({std::string(path), text_of(table), {patches.begin(), patches.end()}});
    if (fail_) return core::fail("bad patch");
    std::string out = text_of(table);
    for (const PatchRef& p : patches) out += "+" + p.mod_id;
    return bytes_of(out);
  }

  // Returns a copy made under the lock, so the caller can inspect it while further calls are being
  // recorded.
  std::vector<Call> calls() const {
    std::lock_guard held(lock_);
    return calls_;
  }
  bool fail_ = false;

 private:
  // Mutable because apply_table_patch is const yet has to record its call.
  mutable std::mutex lock_;
  mutable std::vector<Call> calls_;
};

// Members are constructed before the constructor body runs, so the capture sink already exists
// while the disc is being written. Each test gets a fresh fixture, and with it its own folder and
// log.
class AssetFsTest : public ::testing::Test {
 protected:
  AssetFsTest() {
    // The file counts the tests look for are expected in the log, so the filter is set to info
    // explicitly.
    log::set_filter(log::parse_filter("info", log::Level::info));
    testkit::disc::DiscContents disc;
    disc.boot_file = bytes_of("boot");
    // Entry names use backslashes here, while the tests ask for them with either slash.
    disc.ee_archive = testkit::disc::PakWriter('C')
                          .add_file("cars\\cars.csv", std::string_view("disc cars"))
                          .add_file("cars\\grid\\cargrid.txt", std::string_view("disc grid"))
                          .add_file("readme.txt", std::string_view("disc readme"))
                          .build();
    disc.iop_archive =
        testkit::disc::PakWriter('k').add_file("sound\\bank.slt", std::string_view("disc bank")).build();
    testkit::disc::write_disc_folder(dir / "disc", disc);
  }

  // Uses EXPECT because gtest's ASSERT macros work only in functions returning void.
  Disc open() {
    auto disc = open_disc(dir / "disc");
    EXPECT_TRUE(disc) << error_text(disc);
    return std::move(*disc);
  }

  // A mod folder with files below data/ee (and data/iop): relative path -> contents.
  std::filesystem::path mod(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
    for (const auto& [path, contents] : files) dir.write(std::string("mods/") + std::string(name) + "/" + std::string(path), contents);
    return dir / "mods" / std::string(name);
  }
  // Leaves the IOP folder unset; tests that need one fill in ModPakDirs themselves.
  ModPakDirs ee_mod(std::string id, const std::filesystem::path& folder) { return {std::move(id), folder / "data/ee", {}}; }

  // The order of the list is the load order: a later mod wins over an earlier one.
  AssetFs build(std::vector<ModPakDirs> mods) {
    auto fs = build_asset_fs(open(), mods);
    EXPECT_TRUE(fs) << error_text(fs);
    return std::move(*fs);
  }

  // Folds contents and failure into one string, so a single comparison covers either outcome, and
  // an unexpected error shows its full text in the test output.
  std::string read(const AssetFs& fs, std::string_view path, ArchiveView view = ArchiveView::ee) {
    auto bytes = read_patched_file(fs, path, view);
    return bytes ? text_of(*bytes) : "error: " + bytes.error().full();
  }

  TempDir dir;
  log::CaptureSink capture;
};

// Lookups ignore case, accept backslashes and drop a leading one; errors quote the normalised
// path. The EE view does not fall back to the IOP archive, so the sound bank is found only when
// the IOP view is asked for. Building without mods logs nothing.
TEST_F(AssetFsTest, WithoutModsReadsTheDisc) {
  const AssetFs fs = build({});
  EXPECT_EQ(read(fs, "cars/cars.csv"), "disc cars");
  EXPECT_EQ(read(fs, "\\CARS\\Cars.CSV"), "disc cars");
  EXPECT_EQ(read(fs, "Cars\\Nope.csv"), "error: cars/nope.csv not in PAK");
  EXPECT_EQ(read(fs, "sound/bank.slt"), "error: sound/bank.slt not in PAK");
  EXPECT_EQ(read(fs, "sound/bank.slt", ArchiveView::iop), "disc bank");
  EXPECT_TRUE(asset_exists(fs, "README.TXT"));
  EXPECT_FALSE(asset_exists(fs, "sound/bank.slt"));
  ASSERT_TRUE(fs.boot_file);
  EXPECT_EQ(*fs.boot_file, bytes_of("boot"));
  EXPECT_EQ(fs.memo->size(), 0u);
  EXPECT_EQ(fs.ee.patcher, nullptr);
  EXPECT_TRUE(capture.texts().empty());
}

// The two mods spell the path with different case, yet both land on one key. The override is
// logged while mod b is being added, ahead of b's file count, which is why the warning is record
// 1.
TEST_F(AssetFsTest, LaterModWinsAndBothAreNamed) {
  const auto a = mod("a", {{"data/ee/cars/grid/cargrid.txt", "grid of a"}});
  const auto b = mod("b", {{"data/ee/Cars/Grid/CarGrid.txt", "grid of b"}, {"data/ee/new.txt", "new of b"}});
  const AssetFs fs = build({ee_mod("a", a), ee_mod("b", b)});
  EXPECT_EQ(read(fs, "cars/grid/cargrid.txt"), "grid of b");
  EXPECT_EQ(read(fs, "new.txt"), "new of b");
  EXPECT_TRUE(asset_exists(fs, "NEW.TXT"));
  EXPECT_THAT(capture.texts(), ElementsAre("mod a: 1 EE files", "EE cars/grid/cargrid.txt: mod b overrides mod a",
                                           "mod b: 2 EE files"));
  const ModFile& winner = fs.ee.overrides->at("cars/grid/cargrid.txt");
  EXPECT_EQ(*winner.mod_id, "b");
  EXPECT_EQ(winner.mod_index, 1u);
  EXPECT_EQ(capture.records()[1].level, log::Level::warn);
  EXPECT_EQ(capture.records()[1].target, "brenvik_assets::fs");
}

// Needs a case-sensitive file system, where the two names are separate files. The count in the log
// is of files walked, 2, although one entry remains.
TEST_F(AssetFsTest, PathsDifferingInCaseInOneModLeaveOneEntry) {
  const auto a = mod("a", {{"data/ee/Cars.CSV", "upper"}, {"data/ee/cars.csv", "lower"}});
  const AssetFs fs = build({ee_mod("a", a)});
  EXPECT_EQ(fs.ee.overrides->size(), 1u);
  EXPECT_EQ(read(fs, "cars.csv"), "lower");  // walked in name-byte order: upper case first
  EXPECT_THAT(capture.texts(), ElementsAre("EE cars.csv: mod a overrides mod a", "mod a: 2 EE files"));
}

// The folder check applies to the lower-cased path, so "TegFiles" is caught as well, and it covers
// patch files too. No file count is logged when every file was ignored.
TEST_F(AssetFsTest, WorldTexturesAreIgnoredAfterNormalisation) {
  const auto a = mod("a", {{"data/ee/TegFiles/x.tex", "t"}, {"data/ee/tegfiles/cars.csv.patch.ron", "p"}});
  const AssetFs fs = build({ee_mod("a", a)});
  EXPECT_TRUE(fs.ee.overrides->empty());
  EXPECT_TRUE(fs.ee.patches->empty());
  EXPECT_THAT(capture.texts(),
              UnorderedElementsAre("mod a: EE tegfiles/x.tex ignored (world textures are modded through textures/)",
                                   "mod a: EE tegfiles/cars.csv.patch.ron ignored (world textures are modded through "
                                   "textures/)"));
}

TEST_F(AssetFsTest, PatchesApplyInLoadOrderOnTopOfReplacements) {
  const auto a = mod("a", {{"data/ee/cars/cars.csv.patch.ron", "pa"}});
  const auto b = mod("b", {{"data/ee/cars/cars.csv", "cars of b"}, {"data/ee/Cars/Cars.csv.PATCH.RON", "pb"}});
  // Not const, because the patcher is assigned after the build.
  AssetFs fs = build({ee_mod("a", a), ee_mod("b", b)});
  auto patcher = std::make_shared<RecordingPatcher>();
  fs.ee.patcher = patcher;
  // Mod a loads before b, yet its patch still applies to b's replacement: the winning file is
  // picked first, then all patches run in load order.
  EXPECT_EQ(read(fs, "Cars\\Cars.CSV"), "cars of b+a+b");
  const auto calls = patcher->calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls[0];
  EXPECT_EQ(call.path, "cars/cars.csv");
  EXPECT_EQ(call.table, "cars of b");
  // The patch paths keep the spelling found on disk, since they are opened later; only the lookup
  // key is normalised.
  EXPECT_EQ(call.patches, (std::vector<PatchRef>{{"a", a / "data/ee/cars/cars.csv.patch.ron"},
                                                 {"b", b / "data/ee/Cars/Cars.csv.PATCH.RON"}}));
  // Patch files are neither overrides nor counted.
  EXPECT_THAT(capture.texts(), ElementsAre("mod b: 1 EE files"));
  // A patchable table without patches is returned as it is and never reaches the patcher, so the
  // call count stays at 1.
  EXPECT_EQ(read(fs, "cars/grid/cargrid.txt"), "disc grid");
  EXPECT_EQ(patcher->calls().size(), 1u);

  // A failing patch fails the read instead of falling back to the unpatched table.
  patcher->fail_ = true;
  EXPECT_EQ(read(fs, "cars/cars.csv"), "error: patching cars/cars.csv: bad patch");
}

TEST_F(AssetFsTest, PatchesOfOtherFilesAreWarnedAboutOnEachRead) {
  const auto a = mod("a", {{"data/ee/readme.txt.patch.ron", "p"}, {"data/ee/cars/grid/cargrid.txt.patch.ron", "p"}});
  AssetFs fs = build({ee_mod("a", a)});
  capture.clear();
  // Without a patcher every patched path is warned about.
  EXPECT_EQ(read(fs, "cars/grid/cargrid.txt"), "disc grid");
  EXPECT_THAT(capture.texts(), ElementsAre("cars/grid/cargrid.txt: patches are not supported for this file; ignored"));

  auto patcher = std::make_shared<RecordingPatcher>();
  fs.ee.patcher = patcher;
  capture.clear();
  // The warning names the normalised path whichever spelling was asked for, and it is repeated on
  // the second read.
  EXPECT_EQ(read(fs, "README.txt"), "disc readme");
  EXPECT_EQ(read(fs, "readme.txt"), "disc readme");
  EXPECT_THAT(capture.texts(), ElementsAre("readme.txt: patches are not supported for this file; ignored",
                                           "readme.txt: patches are not supported for this file; ignored"));
  EXPECT_TRUE(patcher->calls().empty());
}

// The patch is kept under its target's name, but existence depends on an override or a disc entry.
// The second file's name starts with a dot, so it counts as hidden.
TEST_F(AssetFsTest, PatchAloneDoesNotMakeAPathExist) {
  const auto a = mod("a", {{"data/ee/ghost.txt.patch.ron", "p"}, {"data/ee/.patch.ron", "short"}});
  const AssetFs fs = build({ee_mod("a", a)});
  EXPECT_FALSE(asset_exists(fs, "ghost.txt"));
  EXPECT_EQ(read(fs, "ghost.txt"), "error: ghost.txt not in PAK");
  EXPECT_EQ(fs.ee.patches->count("ghost.txt"), 1u);
}

// A hidden folder is skipped with everything in it, and hidden files are skipped at any depth; the
// one entry left is sub/seen.txt.
TEST_F(AssetFsTest, HiddenEntriesAreNotWalked) {
  const auto a = mod("a", {{"data/ee/.git/config", "g"}, {"data/ee/.hidden.txt", "h"}, {"data/ee/sub/.x", "x"},
                           {"data/ee/sub/seen.txt", "s"}});
  const AssetFs fs = build({ee_mod("a", a)});
  EXPECT_EQ(fs.ee.overrides->size(), 1u);
  EXPECT_EQ(read(fs, "sub/seen.txt"), "s");
}

TEST_F(AssetFsTest, IopOnlyModAddsNothingToTheEeView) {
  const auto a = mod("a", {{"data/iop/sound/bank.slt", "bank of a"}});
  const AssetFs fs = build({{"a", std::nullopt, a / "data/iop"}});
  EXPECT_TRUE(fs.ee.overrides->empty());
  EXPECT_EQ(read(fs, "sound/bank.slt", ArchiveView::iop), "bank of a");
  EXPECT_FALSE(asset_exists(fs, "sound/bank.slt"));
  EXPECT_THAT(capture.texts(), ElementsAre("mod a: 1 IOP files"));
}

// A patch for an IOP file produces a warning and the disc's contents, even though the EE view has
// a patcher.
TEST_F(AssetFsTest, IopViewFollowsTheSameOverrideRules) {
  const auto a = mod("a", {{"data/iop/sound/bank.slt.patch.ron", "p"}});
  AssetFs fs = build({{"a", std::nullopt, a / "data/iop"}});
  fs.ee.patcher = std::make_shared<RecordingPatcher>();  // the IOP view keeps none
  EXPECT_EQ(read(fs, "SOUND\\BANK.SLT", ArchiveView::iop), "disc bank");
  EXPECT_THAT(capture.texts(), ElementsAre("sound/bank.slt: patches are not supported for this file; ignored"));
}

// The overrides hold paths and not contents, so an edit shows up without a rebuild. A file deleted
// after the build is an error, not a return to the disc's version; the message uses the path as
// requested and names the mod.
TEST_F(AssetFsTest, ModFilesAreReadAtEachRequest) {
  const auto a = mod("a", {{"data/ee/readme.txt", "first"}});
  const AssetFs fs = build({ee_mod("a", a)});
  EXPECT_EQ(read(fs, "readme.txt"), "first");
  dir.write("mods/a/data/ee/readme.txt", std::string_view("second"));
  EXPECT_EQ(read(fs, "readme.txt"), "second");
  std::filesystem::remove(a / "data/ee/readme.txt");
  const auto gone = read_patched_file(fs, "ReadMe.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "ReadMe.txt (mod a)");
}

TEST_F(AssetFsTest, UnlistableModFolderFailsTheBuild) {
  const auto missing = dir / "mods" / "gone" / "data" / "ee";
  auto fs = build_asset_fs(open(), std::vector<ModPakDirs>{{"gone", missing, std::nullopt}});
  ASSERT_FALSE(fs);
  EXPECT_EQ(fs.error().message(), "reading " + missing.string());
}

// Two neighbouring entries with the same id act as one mod: their files add up to a single count
// (2 + 1 = 3, patches left out), the later one replaces cars.csv without a warning, and both share
// index 0, so mod b gets index 1. Patches of both stay, in list order.
TEST_F(AssetFsTest, ConsecutiveSourcesOfOneModCountAsOneMod) {
  const auto built = mod("built-a", {{"data/ee/cars/cars.csv", "built cars"}, {"data/ee/cars/x.bnt", "built x"},
                                     {"data/ee/cars/cars.csv.patch.ron", "generated"}});
  const auto own = mod("a", {{"data/ee/cars/cars.csv", "own cars"}, {"data/ee/cars/cars.csv.patch.ron", "own"}});
  const auto b = mod("b", {{"data/ee/cars/x.bnt", "x of b"}});
  const AssetFs fs = build({{"a", built / "data/ee", std::nullopt}, ee_mod("a", own), ee_mod("b", b)});
  EXPECT_THAT(capture.texts(), ElementsAre("mod a: 3 EE files", "EE cars/x.bnt: mod b overrides mod a",
                                           "mod b: 1 EE files"));
  EXPECT_EQ(read(fs, "cars/cars.csv"), "own cars");
  EXPECT_EQ(fs.ee.overrides->at("cars/cars.csv").mod_index, 0u);
  EXPECT_EQ(fs.ee.overrides->at("cars/x.bnt").mod_index, 1u);
  const auto& patches = fs.ee.patches->at("cars/cars.csv");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].path, built / "data/ee/cars/cars.csv.patch.ron");
  EXPECT_EQ(patches[1].path, own / "data/ee/cars/cars.csv.patch.ron");
  EXPECT_EQ(patches[0].mod_index, patches[1].mod_index);
}

TEST(WalkModDir, SortedRelativePathsSkippingOddNames) {
  TempDir dir;
  dir.write("root/b.txt", std::string_view("b"));
  dir.write("root/A/z.txt", std::string_view("z"));
  dir.write("root/a/y/x.txt", std::string_view("x"));
  // A name that is not UTF-8 and the pipe made next are left out of the listing without failing
  // the walk.
  dir.write("root/\xff.txt", std::string_view("not utf-8"));
  ::mkfifo((dir / "root" / "pipe").c_str(), 0600);
  auto files = walk_mod_dir(dir / "root");
  ASSERT_TRUE(files) << error_text(files);
  std::vector<std::string> relative;
  for (const auto& f : *files) relative.push_back(f.relative);
  // The order is by byte value, so "A" (0x41) comes before "a" (0x61).
  EXPECT_THAT(relative, ElementsAre("A/z.txt", "a/y/x.txt", "b.txt"));
  EXPECT_EQ((*files)[1].path, dir / "root" / "a" / "y" / "x.txt");
}

// A link is followed when its target lies inside the root, and it is listed under the link's own
// name. The two links leading outside and the link back to the root are dropped silently.
TEST(WalkModDir, LinksStayInsideTheModFolder) {
  TempDir dir;
  dir.write("outside/secret.txt", std::string_view("secret"));
  dir.write("root/real/file.txt", std::string_view("f"));
  const auto root = dir / "root";
  std::filesystem::create_symlink(dir / "outside" / "secret.txt", root / "leak.txt");
  std::filesystem::create_directory_symlink(dir / "outside", root / "leakdir");
  std::filesystem::create_directory_symlink(root, root / "real" / "loop");  // a cycle
  std::filesystem::create_directory_symlink(root / "real", root / "alias");
  std::filesystem::create_symlink(root / "real" / "file.txt", root / "same.txt");
  auto files = walk_mod_dir(root);
  ASSERT_TRUE(files) << error_text(files);
  std::vector<std::string> relative;
  for (const auto& f : *files) relative.push_back(f.relative);
  EXPECT_THAT(relative, ElementsAre("alias/file.txt", "real/file.txt", "same.txt"));
  // All three names resolve to the same canonical file, which is the path later reads would open.
  for (const auto& f : *files) EXPECT_EQ(f.path, std::filesystem::canonical(root / "real" / "file.txt"));
}

// Unlike a link that leads outside, a link whose target does not exist fails the whole walk.
TEST(WalkModDir, DanglingLinkIsAnError) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root");
  std::filesystem::create_symlink(dir / "root" / "missing", dir / "root" / "dangling");
  EXPECT_FALSE(walk_mod_dir(dir / "root"));
}

}  // namespace
}  // namespace brenvik::assets
