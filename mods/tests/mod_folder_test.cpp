/*
 * Checks how a folder inside a mod is looked up, and that the manifest text made by the test
 * helpers parses back to the values put in. Both tests build a mod folder in a temporary directory
 * of their own and then call the library on it.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "brenvik/mods/lib/manifest.hpp"
#include "brenvik/mods/lib/mod_folder.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mods {
namespace {

namespace fs = std::filesystem;

TEST(ModPathExists, FoldersOnlyLinksFollowed) {
  testkit::TempDir root;
  testkit::ModRon cars;
  cars.id = "cars";
  // The helper returns the new mod's folder, root/cars, which is the base of the lookups below.
  const auto mod = testkit::write_mod_folder(root.path(), "cars", testkit::mod_ron_text(cars));
  fs::create_directories(mod / "data" / "ee");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", mod / "weapons");
  // The target root/gone is never created. Making a symbolic link does not need its target to
  // exist, so this leaves a dangling link.
  fs::create_directory_symlink(root / "gone", mod / "scripts");
  root.write("cars/vehicles", "a file, not a folder");

  EXPECT_EQ(mod_path_exists(mod, "data/ee"), mod / "data/ee");
  EXPECT_EQ(mod_path_exists(mod, "data"), mod / "data");
  // The answer is the path through the mod folder, not the link's target root/elsewhere.
  EXPECT_EQ(mod_path_exists(mod, "weapons"), mod / "weapons");  // a linked folder counts
  EXPECT_EQ(mod_path_exists(mod, "scripts"), std::nullopt);     // a dangling link
  EXPECT_EQ(mod_path_exists(mod, "vehicles"), std::nullopt);    // a file
  EXPECT_EQ(mod_path_exists(mod, "data/iop"), std::nullopt);
  // A missing mod folder gives the same empty answer as a missing subfolder, not an error.
  EXPECT_EQ(mod_path_exists(root / "no-mod", "data"), std::nullopt);
}

TEST(ModFolderWriter, WritesAManifestThatReads) {
  testkit::TempDir root;
  testkit::ModRon ron;
  ron.id = "wheels";
  // The quotes in the name show that the helper escapes texts; unescaped, they would end the RON
  // string early.
  ron.name = "Wheels \"2\"";
  ron.version = "2.1.0";
  ron.extra = {"authors: [\"me\"]", "left_hand_drive: true"};
  const auto mod = testkit::write_mod_folder(root.path(), "wheels", testkit::mod_ron_text(ron));
  auto text = core::read_text_file(mod / "mod.ron").value();
  auto manifest = parse_manifest(text).value();
  EXPECT_EQ(manifest.id, "wheels");
  EXPECT_EQ(manifest.name, "Wheels \"2\"");
  EXPECT_EQ(manifest.version.to_string(), "2.1.0");
  EXPECT_EQ(manifest.authors, std::vector<std::string>{"me"});
  EXPECT_TRUE(manifest.left_hand_drive);
}

}  // namespace
}  // namespace brenvik::mods
