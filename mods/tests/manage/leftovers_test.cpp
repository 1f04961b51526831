// What earlier runs left in the mods folder, cleared at the manager's start.
#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/mods/manage/leftovers.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(ModLeftovers, StagingAndRemovalFoldersGoAndAModsOnlyCopyIsPutBack) {
  testkit::TempDir dir;
  const fs::path mods = dir / "mods";
  dir.write("mods/.install-a/data/f.txt", "an install stopped by closing the window");
  dir.write("mods/.remove-b/mod.ron", "the old mod, alone");
  dir.write("mods/.remove-c/mod.ron", "the old mod");
  dir.write("mods/.install-c/mod.ron", "the new mod, never swapped in");
  dir.write("mods/d/mod.ron", "installed");
  dir.write("mods/.remove-d/mod.ron", "the old copy of a finished swap");
  dir.write("mods/e/mod.ron", "installed");
  dir.write("mods/.install-Not-An-Id/f", "not this program's");
  dir.write("mods/.installed/f", "not this program's");
  dir.write("elsewhere/kept.txt", "kept");
  fs::create_directory_symlink(dir / "elsewhere", mods / ".install-linked");

  EXPECT_TRUE(clear_leftovers(mods).empty());
  // Nothing is at b or c: their removal folders are the mods' only copies, whichever leftovers
  // stand beside them.
  EXPECT_EQ(entries_of(mods), (std::vector<std::string>{".install-Not-An-Id", ".installed", "b", "c", "d", "e"}));
  EXPECT_EQ(core::read_text_file(mods / "b/mod.ron").value_or(""), "the old mod, alone");
  EXPECT_EQ(core::read_text_file(mods / "c/mod.ron").value_or(""), "the old mod");
  EXPECT_EQ(core::read_text_file(mods / "d/mod.ron").value_or(""), "installed");
  // A link is removed as a link.
  EXPECT_EQ(core::read_text_file(dir / "elsewhere/kept.txt").value_or(""), "kept");

  // Nothing left: nothing to do; no mods folder: nothing to tell.
  EXPECT_TRUE(clear_leftovers(mods).empty());
  EXPECT_TRUE(clear_leftovers(dir / "missing").empty());
}

}  // namespace
}  // namespace brenvik::mods
