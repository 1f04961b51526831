// Where the window finds settings.ron, and what a refresh makes of a broken settings.ron, a
// missing mods folder and a mods folder that is a file.

#include <gmock/gmock.h>

#include "brenvik/core/files.hpp"
#include "brenvik/modmanager/list.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks which settings path is chosen and how a refresh turns settings.ron and the mods folder
// into the state of the window. The window tests write their files first, because open() reads
// them, and then compare the fields of app or look up drawn items. A test that changes the disk
// after that calls refresh_mod_list itself. The tests of the path and of the texture link need no
// window and call their functions directly on a temporary folder.
TEST(SettingsPath, FollowsTheConfigRule) {
  testkit::TempDir dir;
  const fs::path program = dir / "bin";
  fs::create_directories(program);
  fs::create_directories(dir / "real-config");
  struct Case {
    const char* name;
    // An empty string and nullopt differ: set to nothing, the variable still wins and gives a
    // plain settings.ron, while unset it leaves the choice to the config folders.
    std::optional<std::string> config_dir;  // BRENVIK_CONFIG_DIR
    std::optional<fs::path> program_folder;
    fs::path expected;
  };
  fs::create_directories(dir / "linked");
  // This link ends at a real folder and the one below at a path that is never created, so the two
  // cases differ only in what following the link finds.
  fs::create_directory_symlink(dir / "real-config", dir / "linked" / "config");
  fs::create_directories(dir / "dangling");
  fs::create_directory_symlink(dir / "nowhere", dir / "dangling" / "config");
  fs::create_directories(program / "config");
  const std::vector<Case> cases = {
      {"empty variable: a relative settings.ron", "", program, "settings.ron"},
      {"variable as set", (dir / "elsewhere").string(), program, dir / "elsewhere" / "settings.ron"},
      {"config beside the program wins over ./config", std::nullopt, program, program / "config" / "settings.ron"},
      {"a link to a folder counts", std::nullopt, dir / "linked", dir / "linked" / "config" / "settings.ron"},
      {"a dangling link does not", std::nullopt, dir / "dangling", fs::path("config") / "settings.ron"},
      {"no program folder", std::nullopt, std::nullopt, fs::path("config") / "settings.ron"},
      {"no config beside the program", std::nullopt, dir.path(), fs::path("config") / "settings.ron"},
  };
  for (const Case& c : cases) {
    testkit::ScopedEnv env;
    // Both branches act on the variable, since one inherited from the test run would otherwise
    // decide the nullopt cases.
    if (c.config_dir)
      env.set("BRENVIK_CONFIG_DIR", *c.config_dir);
    else
      env.unset("BRENVIK_CONFIG_DIR");
    EXPECT_EQ(find_settings_path(c.program_folder), c.expected) << c.name;
  }
}

class Refresh : public ManagerTest {};

TEST_F(Refresh, ReadsTheListAndTheMods) {
  add_mod("alpha");
  add_mod("beta");
  write_settings({"beta"});
  open();
  EXPECT_EQ(app->mods_dir, mods());
  // active_ids is what the settings turn on and installed is what the folder holds, so alpha is in
  // the second alone.
  EXPECT_EQ(app->active_ids, std::vector<std::string>{"beta"});
  ASSERT_EQ(app->installed.size(), 2u);
  EXPECT_EQ(app->installed[0].name, "alpha");
  EXPECT_FALSE(app->settings_error);
  EXPECT_FALSE(app->status);
  // Staging folders never show.
  fs::create_directories(mods() / ".install-gamma");
  refresh_mod_list(*app);
  EXPECT_EQ(app->installed.size(), 2u);
}

TEST_F(Refresh, ABrokenSettingsFileTurnsEveryRowOffAndIsNeverWritten) {
  // The mod goes into the default folder, because a file that cannot be parsed names no mods
  // folder and the refresh falls back to that one.
  testkit::write_mod_folder(default_mods(), "alpha", mod_ron("alpha", "Alpha"));
  // The text ends inside the list, after alpha was named; the id must still not reach active_ids.
  const std::string broken = "(\n    mods: [\"alpha\",\n";
  write_settings_text(broken);
  open();
  ASSERT_TRUE(app->settings_error);
  EXPECT_THAT(*app->settings_error, StartsWith("parsing " + settings().string() + ": "));
  EXPECT_TRUE(app->active_ids.empty());
  EXPECT_EQ(app->mods_dir, default_mods());
  EXPECT_TRUE(shown("settings.ron cannot be read; nothing is changed until it can: " + *app->settings_error));
  // The installed mod is an off row, without the "Off" heading.
  ASSERT_NE(row_item("alpha", ItemKind::checkbox), nullptr);
  EXPECT_EQ(row_item("alpha", ItemKind::checkbox)->checked, false);
  EXPECT_FALSE(off_heading_shown());
  EXPECT_THAT(row_labels("alpha"), ::testing::Contains("Off"));
  // Every action is refused and the file stays as the user wrote it.
  const std::string refusal = "settings.ron cannot be read, so it is left alone: " + *app->settings_error;
  click_item(*row_item("alpha", ItemKind::checkbox));
  EXPECT_EQ(status_text(), refusal);
  // Cleared so that the refusal checked next can only come from fix_load_order and not from the
  // click.
  app->status.reset();
  fix_load_order(*app, true);
  EXPECT_EQ(status_text(), refusal);
  EXPECT_EQ(settings_bytes(), broken);
}

TEST_F(Refresh, AMissingModsFolderIsAnEmptyListWithoutError) {
  write_settings({});
  open();
  EXPECT_TRUE(app->installed.empty());
  EXPECT_FALSE(app->status);
  EXPECT_TRUE(shown("No mods installed: the game runs as the original, ostraveed."));
  // Creating it and refreshing shows its mods.
  add_mod("alpha");
  refresh_mod_list(*app);
  EXPECT_EQ(app->installed.size(), 1u);
}

TEST_F(Refresh, TheStartClearsWhatAnEarlierRunLeft) {
  add_mod("alpha");
  // An install stopped by closing the window, the old copy of a finished swap, and the only
  // copy of a mod that a stopped swap had moved aside.
  dir.write("mods/.install-beta/data/f.txt", "f");
  dir.write("mods/.remove-alpha/old.txt", "o");
  add_mod("gamma");
  // With no gamma folder beside it, .remove-gamma is the mod itself and is moved back, whereas
  // .remove-alpha stands beside a complete alpha and is deleted.
  fs::rename(mods() / "gamma", mods() / ".remove-gamma");
  write_settings({"alpha", "gamma"});
  open();
  EXPECT_FALSE(fs::exists(mods() / ".install-beta"));
  // symlink_status does not follow links, so even a dangling link left under this name would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mods() / ".remove-alpha")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(mods() / ".remove-gamma")));
  EXPECT_TRUE(fs::exists(mods() / "alpha/mod.ron"));
  // The put-back mod is in the list that the window shows first.
  ASSERT_EQ(app->installed.size(), 2u);
  EXPECT_EQ(app->installed[1].name, "gamma");
  EXPECT_TRUE(std::holds_alternative<mods::Manifest>(app->installed[1].manifest));
  EXPECT_FALSE(app->status);
}

TEST_F(Refresh, AModsFolderThatIsAFileIsAnErrorOnTheStatusLine) {
  // A file under the folder's name makes the listing fail, unlike a missing folder, which counts
  // as empty.
  dir.write("mods", "not a folder");
  write_settings({"alpha"});
  open();
  EXPECT_TRUE(app->installed.empty());
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  EXPECT_THAT(app->status->text, HasSubstr("reading " + mods().string()));
  const Item& line = item(app->status->text);
  EXPECT_EQ(line.colour, (toolkit::Colour{226, 122, 96}));
}

TEST_F(Refresh, ATildeModsFolderIsUnderTheHomeFolder) {
  // The tilde is replaced by HOME when the settings are read, so the variable has to be set before
  // open().
  env.set("HOME", (dir / "home").string());
  write_settings_text("(\n    mods_dir: Some(\"~/games/mods\"),\n    mods: [],\n)\n");
  open();
  EXPECT_EQ(app->mods_dir, dir / "home" / "games" / "mods");
}

TEST_F(Refresh, ASuccessKeepsAnEarlierMessage) {
  write_settings({});
  open();
  // A refresh that succeeds does not touch the status, so the message of the action before it
  // stays readable.
  app->status = StatusLine{false, "Deleted foo."};
  refresh_mod_list(*app);
  EXPECT_EQ(status_text(), "Deleted foo.");
}

TEST(HdTexturesLink, TargetsResolvedFromTheLinksFolder) {
  testkit::TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods / "hd-textures");
  EXPECT_EQ(hd_textures_link_target(mods), std::nullopt) << "no textures entry";
  fs::create_directories(dir / "pack");
  // The relative target counts from the folder that holds the link: from mods/hd-textures two
  // steps up lead to the temporary folder, and from there to pack.
  fs::create_directory_symlink("../../pack", mods / "hd-textures" / "textures");
  const auto target = hd_textures_link_target(mods);
  ASSERT_TRUE(target);
  // Both sides are resolved, as the returned path may still hold ".." and the temporary folder may
  // itself lie behind a link.
  EXPECT_EQ(fs::weakly_canonical(*target), fs::weakly_canonical(dir / "pack"));
  fs::remove(mods / "hd-textures" / "textures");
  fs::create_directories(mods / "hd-textures" / "textures");
  EXPECT_EQ(hd_textures_link_target(mods), std::nullopt) << "a copied import is no link";
  EXPECT_EQ(hd_textures_link_target({}), std::nullopt);
}

}  // namespace
}  // namespace brenvik::modmanager::testing
