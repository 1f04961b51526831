// Mod installs from archives written here and from folders: what lands in the mods folder, what
// never leaves it, and that a failed install leaves the old mod in place and no staging behind.
#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/manage/install.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/mods/zip_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

using testkit::ZipEntry;

// Only the id is set; the other fields keep the defaults of `ModRon`. The id is not checked here,
// so a test can also ask for a manifest that the install must refuse, such as one with the id
// "../../evil".
std::string manifest_text(const std::string& id) {
  testkit::ModRon mod;
  mod.id = id;
  return testkit::mod_ron_text(mod);
}

// Every entry below the folder as "relative: content", "relative/" for a folder and
// "relative -> target" for a link (links not followed), sorted.
std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // `symlink_status` looks at the root itself, so a dangling link still counts as present. A
  // missing root gives "<nothing>", which keeps it apart from an empty folder, whose listing is
  // empty.
  if (!fs::exists(fs::symlink_status(root, ec))) return {"<nothing>"};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    // The link test has to come first: `is_directory` follows links, so a link to a folder would
    // otherwise be listed as a plain "name/".
    if (it->is_symlink())
      out.push_back(name + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory())
      out.push_back(name + "/");
    else
      out.push_back(name + ": " + core::read_text_file(it->path()).value_or("<unreadable>"));
  }
  // Directory iteration has no fixed order, so expected lists are written in byte order: "data/"
  // comes before "data/a.txt: a".
  std::ranges::sort(out);
  return out;
}

// Each test gets its own temporary folder. The fixture does not make the mods folder, so a test
// can tell by its absence that a failure came before anything was written.
class ModInstall : public ::testing::Test {
 protected:
  fs::path mods() const { return dir / "mods"; }
  // The `auto` parameter lets one helper take results of different value types, as long as they
  // convert to bool and carry an error with `full()`.
  std::string error_of(const auto& result) const { return result ? std::string("success") : result.error().full(); }
  // Prepares and installs the source; the error chain or "success".
  std::string install(const fs::path& source, bool replace = false, FolderMove move = move_folder) const {
    // A source that fails here returns its error before `install_mod` runs. `move` stands in for
    // the folder renames of the swap, which lets a test make a chosen one fail.
    auto plan = prepare_install(source);
    if (!plan) return plan.error().full();
    return error_of(install_mod(std::move(*plan), mods(), replace, std::move(move)));
  }
  // The mods folder holds only these names (staging and removal folders included).
  std::vector<std::string> mods_folder_names() const {
    // The iterator throws when the mods folder does not exist, so call this only after something
    // has created it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mods())) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  testkit::TempDir dir;
};

TEST_F(ModInstall, AnArchivedModInASubFolderBesideAReadMe) {
  testkit::write_zip(dir / "nested.zip", {
                                             {"readme.txt", "read me"},
                                             {"pack/", ""},
                                             {"pack/mod.ron", manifest_text("nested")},
                                             {"pack/data/", ""},
                                             {"pack/data/a.txt", "a"},
                                             {"pack/data/empty/", ""},
                                         });
  const auto plan = prepare_install(dir / "nested.zip");
  ASSERT_TRUE(plan) << plan.error().full();
  EXPECT_EQ(plan->manifest.id, "nested");
  const auto& source = std::get<ArchiveSource>(plan->source);
  EXPECT_EQ(source.archive, dir / "nested.zip");
  // The root is the folder that held the manifest, and entries land relative to it:
  // "pack/data/a.txt" becomes "data/a.txt".
  EXPECT_EQ(source.root, "pack");
  const auto target = install_mod(*plan, mods(), false);
  ASSERT_TRUE(target) << target.error().full();
  EXPECT_EQ(*target, mods() / "nested");
  // "readme.txt" lies outside "pack" and is not copied. "data/empty/" holds no file and arrives
  // through its own folder entry.
  EXPECT_EQ(tree_listing(*target), (std::vector<std::string>{"data/", "data/a.txt: a", "data/empty/",
                                                              "mod.ron: " + manifest_text("nested")}));
  EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"nested"});
}

TEST_F(ModInstall, TheShallowestManifestInAnyCaseIsTheMod) {
  // "sub/mod.ron" comes first in the archive but lies one level deeper, so depth outranks entry
  // order. "MOD.RON" and "Mod.Ron" share the top level, and there the earlier entry wins.
  testkit::write_zip(dir / "top.zip", {
                                          {"sub/mod.ron", manifest_text("sub")},
                                          {"MOD.RON", manifest_text("top")},
                                          {"Mod.Ron", manifest_text("second")},
                                          {"sub/x.txt", "x"},
                                          {"y.txt", "y"},
                                      });
  const auto plan = prepare_install(dir / "top.zip");
  ASSERT_TRUE(plan) << plan.error().full();
  EXPECT_EQ(plan->manifest.id, "top");
  EXPECT_EQ(std::get<ArchiveSource>(plan->source).root, "");
  ASSERT_EQ(install(dir / "top.zip"), "success");
  // The winning manifest is written as "mod.ron" whatever its case in the archive, and "Mod.Ron"
  // is dropped instead of overwriting it. The deeper manifest is copied like an ordinary file.
  EXPECT_EQ(tree_listing(mods() / "top"),
            (std::vector<std::string>{"mod.ron: " + manifest_text("top"), "sub/", "sub/mod.ron: " + manifest_text("sub"),
                                      "sub/x.txt: x", "y.txt: y"}));
  const auto manifest = read_manifest(mods() / "top");
  ASSERT_TRUE(manifest) << manifest.error().full();
  EXPECT_EQ(manifest->id, "top");
}

TEST_F(ModInstall, UnsafeNamesAndLinkEntriesStayInsideTheMod) {
  // The third field marks a link entry, whose content is the link's target.
  testkit::write_zip(dir / "unsafe.zip", {
                                             {"mod.ron", manifest_text("unsafe")},
                                             {"../x.txt", "climbs"},
                                             {"a/../../y.txt", "climbs"},
                                             {"/abs.txt", "rooted"},
                                             {"\\abs.txt", "rooted"},
                                             {"C:x.txt", "drive"},
                                             {"a\\b.txt", "backslash"},
                                             {"./", ""},
                                             {"./c.txt", "dot"},
                                             {"lnk", "/etc/passwd", true},
                                             {"d/lnk", "../../x", true},
                                         });
  // Entries with climbing, rooted or drive names are skipped without failing the install. The
  // others are normalised: "a\b.txt" becomes "a/b.txt" and "./c.txt" becomes "c.txt".
  ASSERT_EQ(install(dir / "unsafe.zip"), "success");
  // The link entries show as "name: content" and not as "name -> target": they were written as
  // regular files that hold the target's text, so nothing on the disc points out of the mod.
  EXPECT_EQ(tree_listing(mods() / "unsafe"),
            (std::vector<std::string>{"a/", "a/b.txt: backslash", "c.txt: dot", "d/", "d/lnk: ../../x", "lnk: /etc/passwd",
                                      "mod.ron: " + manifest_text("unsafe")}));
  // The mod has 7 entries, so the whole temporary folder must have 10. A climbing entry written
  // into the mods folder or beside it would raise that count.
  EXPECT_EQ(tree_listing(dir.path()).size(), tree_listing(mods() / "unsafe").size() + 3);  // the zip, mods, mods/unsafe
  EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"unsafe"});

  // A manifest that is only a link entry is no manifest.
  testkit::write_zip(dir / "linked.zip", {{"mod.ron", manifest_text("linked"), true}});
  EXPECT_EQ(install(dir / "linked.zip"), (dir / "linked.zip").string() + " holds no mod.ron: it is not a mod");
}

TEST_F(ModInstall, AnArchivedManifestThatCannotBeRead) {
  // The name alone is 1048576 bytes and the text around it adds 21, which takes the entry just
  // past the limit.
  const std::string big = "(id: \"big\", name: \"" + std::string(1 << 20, 'n') + "\")";
  struct Row {
    const char* label;
    ZipEntry entry;
    std::string cause;  // after "{zip}: mod.ron: "
  };
  // In a `ZipEntry` the fourth field stores the data uncompressed and the fifth flips the
  // checksum, so the checksum is tested on both the deflated and the stored path. The last row
  // takes its cause from `check_manifest` on the same text, so it follows that function's wording.
  const Row rows[] = {
      {"not UTF-8", {"mod.ron", "(id: \"\xff\")"}, "stream did not contain valid UTF-8"},
      {"over 1 MiB", {"mod.ron", big}, "the entry holds more than 1048576 bytes"},
      {"a flipped checksum", {"mod.ron", manifest_text("flipped"), false, false, true}, "CRC error"},
      {"a flipped checksum, stored", {"x/MOD.RON", manifest_text("flipped"), false, true, true}, "CRC error"},
      {"a manifest that fails its checks", {"mod.ron", manifest_text("../../evil")},
       check_manifest(manifest_text("../../evil")).error().full()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path zip = dir / "bad.zip";
    testkit::write_zip(zip, {row.entry, {"data.txt", "d"}});
    // The message says "mod.ron" even for the row whose entry is "x/MOD.RON".
    EXPECT_EQ(install(zip), zip.string() + ": mod.ron: " + row.cause);
    // An unreadable manifest stops the install before even the mods folder is made.
    EXPECT_FALSE(fs::exists(mods()));
  }
}

TEST_F(ModInstall, AnIdAimingOutsideTheModsFolderIsRefusedBeforeAnyPath) {
  testkit::write_mod_folder(dir / "src", "evil", manifest_text("evil"));
  testkit::write_mod_folder(mods(), "kept", manifest_text("kept"));
  // Seen from the mods folder, the id "../outside/evil" leads to this folder. If the id were
  // joined to the path unchecked, a replacing install would hit this file.
  dir.write("outside/evil/keep.txt", "keep");
  testkit::write_zip(dir / "evil.zip", {{"mod.ron", manifest_text("evil")}, {"f.txt", "f"}});
  const auto before = tree_listing(dir.path());
  for (const fs::path& source : {dir / "src/evil", dir / "evil.zip"}) {
    auto plan = prepare_install(source);
    ASSERT_TRUE(plan) << plan.error().full();
    for (const char* id : {"../../evil", "../outside/evil", "/tmp/evil", "", "Evil"}) {
      // `prepare_install` accepted the id "evil"; changing it afterwards shows that `install_mod`
      // checks the id itself and does not rely on the plan. The empty id would name the mods
      // folder itself, and "Evil" differs from the accepted id only in its capital.
      plan->manifest.id = id;
      for (const bool replace : {false, true}) {
        const auto result = install_mod(*plan, mods(), replace);
        EXPECT_EQ(error_of(result), "invalid mod id " + core::quote(id));
        // The listing covers the whole temporary folder, so a staging folder left behind would
        // show up as well as a changed or removed mod.
        EXPECT_EQ(tree_listing(dir.path()), before);
      }
    }
  }
}

TEST_F(ModInstall, AnEntryPastTheUnpackLimitLeavesTheOldMod) {
  testkit::write_mod_folder(mods(), "huge", manifest_text("huge") + "// old\n");
  // 300 MiB of zeros deflate to well under a megabyte: more than 256 MiB plus 100 times that.
  testkit::write_zip(dir / "huge.zip", {{"mod.ron", manifest_text("huge")}});
  // By that formula the limit stays under 300 MiB only while the archive is smaller than 0.44 MiB,
  // since 256 + 100 * 0.44 = 300. A larger or less compressible archive would need more zeros to
  // pass the limit.
  testkit::write_streamed_zip(dir / "zeros.zip", {{"zeros.bin", 300ull << 20, false, testkit::Fill::zeros}});
  auto plan = prepare_install(dir / "huge.zip");
  ASSERT_TRUE(plan) << plan.error().full();
  // "zeros.zip" has no manifest and could not be prepared, so its path is put into a plan made
  // from the small archive.
  plan->source = ArchiveSource{dir / "zeros.zip", ""};
  const auto result = install_mod(*plan, mods(), true);
  // The limit depends on the compressed size, which can differ between compressors, so it is
  // computed from the real file.
  const std::uint64_t limit = archive_limits_for(fs::file_size(dir / "zeros.zip")).max_bytes;
  EXPECT_EQ(error_of(result), (dir / "zeros.zip").string() + ": zeros.bin unpacks to 314572800 bytes, more than the " +
                                  std::to_string(limit) + " an install of this archive takes in all");
  ASSERT_EQ(mods_folder_names(), std::vector<std::string>{"huge"});
  EXPECT_EQ(tree_listing(mods() / "huge"), std::vector<std::string>{"mod.ron: " + manifest_text("huge") + "// old\n"});
}

TEST_F(ModInstall, FromFolders) {
  testkit::write_mod_folder(dir / "two", "first", manifest_text("first"));
  testkit::write_mod_folder(dir / "two", "second", manifest_text("second"));
  dir.write("two/second/data/s.txt", "s");
  dir.write("two/notes.txt", "n");
  // Both subfolders hold a manifest, so the choice is left to the user. Naming one of them
  // directly, as below, settles it.
  EXPECT_EQ(install(dir / "two"), (dir / "two").string() + " holds more than one mod; pick one of them");
  ASSERT_EQ(install(dir / "two/second"), "success");
  EXPECT_EQ(tree_listing(mods() / "second"),
            (std::vector<std::string>{"data/", "data/s.txt: s", "mod.ron: " + manifest_text("second")}));

  // A folder that holds one mod folder is that mod; one that holds none is no mod.
  testkit::write_mod_folder(dir / "one", "inner", manifest_text("inner"));
  ASSERT_EQ(install(dir / "one"), "success");
  EXPECT_TRUE(fs::exists(mods() / "inner/mod.ron"));
  fs::create_directories(dir / "empty/sub");
  EXPECT_EQ(install(dir / "empty"), (dir / "empty").string() + " holds no mod.ron: it is not a mod");
  EXPECT_EQ(install(dir / "missing"), (dir / "missing").string() + " is neither a folder nor a .zip");
  dir.write("junk.zip", "not an archive");
  EXPECT_EQ(install(dir / "junk.zip"), (dir / "junk.zip").string() + " is not a readable .zip: Not a zip archive");

  // Installed already: refused without replace; the installed copy itself also with it.
  EXPECT_EQ(install(dir / "two/second"), "second is already installed");
  for (const bool replace : {false, true})
    EXPECT_EQ(install(mods() / "second", replace), "second is already installed from there");
  // The changed content tells a real replacement from an old copy left in place.
  dir.write("two/second/data/s.txt", "s2");
  ASSERT_EQ(install(dir / "two/second", true), "success");
  EXPECT_EQ(core::read_text_file(mods() / "second/data/s.txt").value_or(""), "s2");
  EXPECT_EQ(mods_folder_names(), (std::vector<std::string>{"inner", "second"}));
}

TEST_F(ModInstall, ASourceHoldingTheModsFolderIsRefused) {
  // This makes the temporary folder itself a mod with the mods folder inside it. Copying it would
  // take in the other mods and the staging folder being written.
  dir.write("mod.ron", manifest_text("whole"));
  testkit::write_mod_folder(mods(), "kept", manifest_text("kept"));
  for (const bool replace : {false, true})
    EXPECT_EQ(install(dir.path(), replace), dir.path().string() + " holds the mods folder; pick the mod's own folder");
  // Also when the mods folder is yet to be made.
  testkit::TempDir other;
  other.write("mod.ron", manifest_text("whole"));
  auto plan = prepare_install(other.path());
  ASSERT_TRUE(plan);
  // Preparing succeeds because the plan knows nothing of the destination; the refusal comes from
  // `install_mod`, before it creates even the parent folder "new".
  EXPECT_EQ(error_of(install_mod(*plan, other / "new/mods", false)),
            other.path().string() + " holds the mods folder; pick the mod's own folder");
  EXPECT_FALSE(fs::exists(other / "new"));

  // Also when the mods folder is a relative path yet to be made inside the source.
  const fs::path was = fs::current_path();
  // The relative path lies inside the source only while this is the current folder. That setting
  // belongs to the whole process, so it is restored right after the call, before any check.
  fs::current_path(other.path());
  const auto relative = install_mod(*plan, fs::path("new/mods"), false);
  fs::current_path(was);
  EXPECT_EQ(error_of(relative), other.path().string() + " holds the mods folder; pick the mod's own folder");
  EXPECT_FALSE(fs::exists(other / "new"));
}

TEST_F(ModInstall, ReplacingAModThatIsALinkRemovesOnlyTheLink) {
  testkit::write_mod_folder(dir / "elsewhere", "linked", manifest_text("linked"));
  dir.write("elsewhere/linked/own.txt", "own");
  fs::create_directories(mods());
  fs::create_directory_symlink(dir / "elsewhere/linked", mods() / "linked");
  testkit::write_mod_folder(dir / "src", "linked", manifest_text("linked"));
  dir.write("src/linked/new.txt", "new");
  // A link under the mod's name counts as an installed mod, so it too needs `replace`.
  EXPECT_EQ(install(dir / "src/linked"), "linked is already installed");
  ASSERT_EQ(install(dir / "src/linked", true), "success");
  EXPECT_FALSE(fs::is_symlink(mods() / "linked"));
  EXPECT_EQ(tree_listing(mods() / "linked"), (std::vector<std::string>{"mod.ron: " + manifest_text("linked"), "new.txt: new"}));
  // If the removal had followed the link, "own.txt" would be gone from the folder it led to.
  EXPECT_EQ(tree_listing(dir / "elsewhere/linked"),
            (std::vector<std::string>{"mod.ron: " + manifest_text("linked"), "own.txt: own"}));
  EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"linked"});
}

TEST_F(ModInstall, LeftoversOfAnEarlierRun) {
  testkit::write_mod_folder(dir / "src", "x", manifest_text("x"));
  // A stale staging folder goes before the copy starts.
  dir.write("mods/.install-x/stale.txt", "stale");
  ASSERT_EQ(install(dir / "src/x"), "success");
  EXPECT_EQ(tree_listing(mods() / "x"), std::vector<std::string>{"mod.ron: " + manifest_text("x")});
  EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"x"});

  // A removal folder beside the installed mod is an old copy: it goes.
  dir.write("mods/.remove-x/old.txt", "old");
  ASSERT_EQ(install(dir / "src/x", true), "success");
  EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"x"});

  // A removal folder with nothing at the target is the mod's only copy, left by a swap that
  // stopped between its moves: it is put back, never deleted, whether a staging folder stands
  // beside it or not; the staging folder goes.
  for (const bool with_staging : {false, true}) {
    SCOPED_TRACE(with_staging ? "with a staging folder" : "alone");
    // This is the state after the first move of a swap: the old mod is set aside and nothing
    // stands at its name.
    fs::rename(mods() / "x", mods() / ".remove-x");
    // The extra file marks the old copy; a fresh install from the source would not contain it.
    dir.write("mods/.remove-x/only.txt", "only");
    if (with_staging) dir.write("mods/.install-x/mod.ron", "(half");
    // The old copy is put back before the check for an installed mod, so the install is refused
    // although nothing stood at "x" when it began.
    EXPECT_EQ(install(dir / "src/x"), "x is already installed");
    EXPECT_EQ(tree_listing(mods() / "x"), (std::vector<std::string>{"mod.ron: " + manifest_text("x"), "only.txt: only"}));
    EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"x"});
    fs::rename(mods() / "x", mods() / ".remove-x");
    if (with_staging) dir.write("mods/.install-x/mod.ron", "(half");
    // With `replace` the restored copy is swapped out in the usual way, so "only.txt" is gone. It
    // also leaves "x" in place for the rename at the top of the next round.
    ASSERT_EQ(install(dir / "src/x", true), "success");
    EXPECT_EQ(tree_listing(mods() / "x"), std::vector<std::string>{"mod.ron: " + manifest_text("x")});
    EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"x"});
  }
}

TEST_F(ModInstall, AFailingSwapPutsTheOldModBack) {
  testkit::write_mod_folder(mods(), "x", manifest_text("x") + "// old\n");
  testkit::write_mod_folder(dir / "src", "x", manifest_text("x"));
  testkit::write_zip(dir / "x.zip", {{"mod.ron", manifest_text("x")}});
  for (const fs::path& source : {dir / "src/x", dir / "x.zip"}) {
    SCOPED_TRACE(source.filename().string());
    int calls = 0;
    std::vector<std::string> moves;
    // Calls other than the second do the real move, so the folders change as in a true swap. The
    // third call, which undoes the first, succeeds because the counter is then 3.
    const FolderMove second_fails = [&](const fs::path& from, const fs::path& to) -> core::Result<void> {
      moves.push_back(from.filename().string() + " > " + to.filename().string());
      if (++calls == 2) return core::fail("the disc is full");
      return move_folder(from, to);
    };
    EXPECT_EQ(install(source, true, second_fails), (mods() / "x").string() + ": the disc is full");
    // The old mod is set aside, the move of the new one into place fails, and the old one is moved
    // back. The staging folder is then removed, as the folder names below show.
    EXPECT_EQ(moves, (std::vector<std::string>{"x > .remove-x", ".install-x > x", ".remove-x > x"}));
    EXPECT_EQ(tree_listing(mods() / "x"), std::vector<std::string>{"mod.ron: " + manifest_text("x") + "// old\n"});
    EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"x"});
  }
  // A failing first move leaves the old mod where it is.
  const FolderMove first_fails = [](const fs::path&, const fs::path&) -> core::Result<void> {
    // Every call fails here, so a move back could not work either. The old mod stays at its name
    // because the first move never took place.
    return core::fail("busy");
  };
  EXPECT_EQ(install(dir / "src/x", true, first_fails), (mods() / "x").string() + ": busy");
  EXPECT_EQ(mods_folder_names(), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace brenvik::mods
