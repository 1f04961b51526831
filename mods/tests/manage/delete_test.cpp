// Deleting a mod: refused ids touch nothing, links go as links, and a missing mod is an error.
#include <gtest/gtest.h>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/manage/delete.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

// Success and failure become one string, so a mismatch prints the full error.
std::string outcome(const core::Result<void>& result) { return result ? "success" : result.error().full(); }

TEST(ModDelete, IdsThatBreakTheRuleAreRefusedBeforeAnyChange) {
  testkit::TempDir dir;
  // Things that each refused id could name if it were joined.
  dir.write("mods/.x/f", "");
  dir.write("mods/a/b/f", "");
  dir.write("mods/a\\b/f", "");
  dir.write("mods/A/f", "");
  dir.write("mods/keep/f", "");
  // Joined to the mods folder, "" and "../mods" would both name that folder itself, so letting
  // either through could delete every mod.
  for (const char* id : {".x", "a/b", "a\\b", "A", "", "../mods", "a b"}) {
    EXPECT_EQ(outcome(delete_mod_folder(dir / "mods", id)), "invalid mod id " + core::quote(id));
  }
  // Each file must survive all the refused calls, including keep, which no id names directly.
  for (const char* left : {"mods/.x/f", "mods/a/b/f", "mods/a\\b/f", "mods/A/f", "mods/keep/f"})
    EXPECT_TRUE(fs::exists(dir / left)) << left;
}

TEST(ModDelete, LinksAreRemovedAndTheirTargetsStay) {
  testkit::TempDir dir;
  dir.write("pcsx2/replacements/1f-8a4.png", "texture");
  dir.write("mods/hd-textures/mod.ron", "()");
  // One link to a folder and, further down, one to a file: the removal must unlink both without
  // following them, at any depth.
  fs::create_directory_symlink(dir / "pcsx2/replacements", dir / "mods/hd-textures/textures");
  dir.write("mods/hd-textures/deep/file.txt", "");
  fs::create_symlink(dir / "pcsx2/replacements/1f-8a4.png", dir / "mods/hd-textures/deep/texture.png");
  ASSERT_EQ(outcome(delete_mod_folder(dir / "mods", "hd-textures")), "success");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mods/hd-textures")));
  EXPECT_TRUE(fs::is_regular_file(dir / "pcsx2/replacements/1f-8a4.png"));

  dir.write("elsewhere/linked/mod.ron", "()");
  // Here the mod folder is itself a link, so only the link may go and the manifest behind it must
  // stay.
  fs::create_directory_symlink(dir / "elsewhere/linked", dir / "mods/linked");
  ASSERT_EQ(outcome(delete_mod_folder(dir / "mods", "linked")), "success");
  // symlink_status looks at the link itself. A plain exists follows it, and would report a link
  // left dangling as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mods/linked")));
  EXPECT_TRUE(fs::is_regular_file(dir / "elsewhere/linked/mod.ron"));
}

TEST(ModDelete, NothingThereIsTheSystemsError) {
  testkit::TempDir dir;
  // At first even the mods folder is missing; the error still names the mod's path.
  EXPECT_EQ(outcome(delete_mod_folder(dir / "mods", "gone")),
            (dir / "mods/gone").string() + ": No such file or directory (os error 2)");
  // With the parent present, the message must be the same.
  fs::create_directories(dir / "mods");
  EXPECT_EQ(outcome(delete_mod_folder(dir / "mods", "gone")),
            (dir / "mods/gone").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brenvik::mods
