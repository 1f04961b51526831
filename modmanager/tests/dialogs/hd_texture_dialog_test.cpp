// The HD texture pack dialog in the running window: its status line and verb, the link line with
// "(missing!)", the PCSX2 buttons, linked and copied imports, the download page, and no answer
// while a job runs.

#include <future>

#include "brenvik/modmanager/dialogs/hd_texture_page.hpp"
#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/testkit/mods/zip_writer.hpp"
#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

// Drives the HD texture dialog inside the whole manager window, on real folders, symlinks and
// archives in a test directory. A test prepares the mods folder and settings.ron, opens the app
// with the dialog showing, then reads or clicks items of the registry. An import is a job: the
// click leaves app->job set, and run_job() has to finish it before the status line, the settings
// and the folder are checked. Picker answers have to be queued before the click that asks for
// them.
class HdDialog : public ManagerTest {
 protected:
  // Every test starts with an existing mods folder that is empty and a settings file that turns
  // nothing on.
  HdDialog() {
    fs::create_directories(mods());
    write_settings({});
  }
  // The dialog is set directly on app, so no menu is clicked; settle() then draws it. Called
  // again, it opens the app anew on whatever the folders and settings hold by then.
  void open_dialog() {
    open();
    app->open_dialog = DialogKind::HdTextures;
    settle();
  }
  // A pack folder of replacement textures.
  fs::path write_pack(const fs::path& folder, int textures = 3) const {
    // The names count up in hex from a0: three textures are a0-1234abcd.png, a1-1234abcd.png and
    // a2-1234abcd.png. dir.write() is given a path relative to the test directory, hence
    // fs::relative.
    for (int i = 0; i < textures; ++i) dir.write(fs::relative(folder / fmt::format("{:x}-1234abcd.png", 0xa0 + i), dir.path()).string(), "png");
    return folder;
  }
  // The import buttons in registry order, which the tests compare as a whole. Matching on part of
  // the text finds them under either verb, "Import" or "Replace with", and leaves out the window's
  // other buttons.
  std::vector<std::string> button_texts() const {
    std::vector<std::string> texts;
    for (const Item* button : registry().all(ItemKind::button))
      if (button->text.find("a folder") != std::string::npos || button->text.find("a .zip") != std::string::npos ||
          button->text.find("PCSX2's pack") != std::string::npos)
        texts.push_back(button->text);
    return texts;
  }
  // Null when there is no link line. The partial match also finds the text ending in "(missing!)".
  // Call it again after each settle() rather than keep the pointer, since the line may have
  // changed or gone.
  const Item* link_line() const { return registry().find_containing("Linked to "); }
};

TEST_F(HdDialog, StatusAndVerbFollowTheFolderAndTheList) {
  // The status needs both facts, the verb only the folder: an id listed without its folder still
  // reads "Import", and a folder that is not listed already reads "Replace with".
  const struct {
    const char* name;
    bool folder;
    bool listed;
    const char* status;
    toolkit::Colour colour;
    const char* verb;
  } cases[] = {
      {"neither", false, false, "Not installed", kDim, "Import"},
      {"listed without its folder", false, true, "Not installed", kDim, "Import"},
      {"installed, off", true, false, "Installed, off", kMuted, "Replace with"},
      {"installed and on", true, true, "Installed and on", kAccent, "Replace with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each first removes the folder the case before may have left,
    // then rewrites the list and opens the app again.
    fs::remove_all(mods() / "hd-textures");
    if (c.folder) add_mod("hd-textures");
    write_settings(c.listed ? std::vector<std::string>{"hd-textures"} : std::vector<std::string>{});
    open_dialog();
    EXPECT_EQ(item(ItemKind::label, c.status).colour, c.colour);
    EXPECT_EQ(button_texts(), (std::vector<std::string>{fmt::format("{} a folder\u2026", c.verb), fmt::format("{} a .zip\u2026", c.verb)}));
    EXPECT_EQ(link_line(), nullptr) << "a mod folder of its own textures has no link line";
  }
}

TEST_F(HdDialog, TheLinkLineShowsWhereThePackIsAndWhenItIsGone) {
  const fs::path mod = add_mod("hd-textures");
  write_pack(dir / "pack");
  // The pack is linked at textures inside the mod folder; the mod folder itself is real, which is
  // what counts as installed.
  fs::create_directory_symlink(dir / "pack", mod / "textures");
  open_dialog();
  ASSERT_NE(link_line(), nullptr);
  EXPECT_EQ(link_line()->text, fmt::format("Linked to {}", (dir / "pack").string()));
  EXPECT_EQ(link_line()->colour, kDim);
  // The pack moved: the status still reads installed, since the mod folder is there.
  fs::rename(dir / "pack", dir / "moved");
  // The app is not opened again: the open dialog has to notice by itself that the target is gone.
  settle();
  EXPECT_EQ(link_line()->text, fmt::format("Linked to {} (missing!)", (dir / "pack").string()));
  EXPECT_TRUE(shown("Installed, off"));

  // A relative link names its target from the link's own folder, not the working folder.
  fs::remove(mod / "textures");
  // From mods/hd-textures, where the link lies, "../.." is the test directory, so this names the
  // moved pack, which exists.
  fs::create_directory_symlink("../../moved", mod / "textures");
  settle();
  // The link's folder and its target are joined as they stand, so the ".." parts stay in the text.
  EXPECT_EQ(link_line()->text, fmt::format("Linked to {}", (mod / "../../moved").string()));
  fs::remove(mod / "textures");
  // The same kind of link to the pack's old name, which the rename above left empty.
  fs::create_directory_symlink("../../pack", mod / "textures");
  settle();
  EXPECT_EQ(link_line()->text, fmt::format("Linked to {} (missing!)", (mod / "../../pack").string()));

  // hd-textures itself a link to a folder that is gone: not installed, no link line.
  fs::rename(mod, dir / "elsewhere");
  // The real mod folder was moved away first to free its name for this dangling link.
  fs::create_directory_symlink(dir / "gone", mod);
  settle();
  EXPECT_TRUE(shown("Not installed"));
  EXPECT_EQ(link_line(), nullptr);
}

TEST_F(HdDialog, APcsx2ButtonForEachFolderFound) {
  open_dialog();
  EXPECT_EQ(button_texts().size(), 2u) << "no PCSX2 folder, no PCSX2 button";
  const fs::path first = write_pack(dir / "pcsx2-a" / "replacements");
  // Two textures here against three in the first folder, so the count in the status text below
  // tells which of them was imported.
  const fs::path second = write_pack(dir / "pcsx2-b" / "replacements", 2);
  // Set directly on the dialog's state, so the test needs no PCSX2 folders of its own on the
  // machine.
  app->hd_dialog.pcsx2_folders = {first, second};
  settle();
  EXPECT_EQ(button_texts(), (std::vector<std::string>{"Import a folder\u2026", "Import a .zip\u2026", "Import PCSX2's pack",
                                                      "Import PCSX2's pack"}));
  const auto pcsx2_buttons = registry().all(ItemKind::button);
  // Both buttons have the same text, so they are told apart by their place: the registry lists
  // them in the order of pcsx2_folders.
  std::vector<const Item*> packs;
  for (const Item* b : pcsx2_buttons)
    if (b->text == "Import PCSX2's pack") packs.push_back(b);
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0]->colour, kMuted);
  const Item& first_path = item(ItemKind::label, first.string());
  const Item& second_path = item(ItemKind::label, second.string());
  EXPECT_EQ(second_path.colour, kDim);
  // Y grows downwards, so the three comparisons chain into one order: first button, first path,
  // second button, second path.
  EXPECT_LT(packs[0]->rect.max.y, first_path.rect.max.y);
  EXPECT_LT(first_path.rect.max.y, packs[1]->rect.max.y) << "each path under its button";
  EXPECT_LT(packs[1]->rect.max.y, second_path.rect.max.y);

  // The second button imports the second folder, linked.
  click_item(*packs[1]);
  ASSERT_TRUE(app->job) << status_text();
  EXPECT_EQ(app->job->label, fmt::format("Importing the HD texture pack from {}\u2026", second.string()));
  ASSERT_TRUE(run_job());
  EXPECT_EQ(status_text(),
            "Imported the HD texture pack (2 textures). The game converts its textures on its next start, which takes a "
            "while once.");
  // The import also turned the mod on, though the list was empty before.
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"hd-textures"}));
  EXPECT_TRUE(fs::is_symlink(mods() / "hd-textures" / "textures"));
  EXPECT_TRUE(shown("Installed and on"));
  EXPECT_EQ(item(ItemKind::label, "Installed and on").colour, kAccent);
  // The link holds the resolved path of the pack, so the expected text is resolved too; the two
  // spellings differ when the test directory is itself reached through a link.
  EXPECT_EQ(link_line()->text, fmt::format("Linked to {}", fs::canonical(second).string()));
  // Index 2 is the first button after the folder and .zip ones. Its verb changed because the mod
  // folder is now there.
  EXPECT_EQ(button_texts()[2], "Replace with PCSX2's pack");
}

TEST_F(HdDialog, AFolderIsLinkedOrCopiedAndAZipExtracted) {
  // The generated materials are already on before the import, so the new entry has to go in ahead
  // of them and not at the end.
  add_mod("generated-materials");
  write_settings({"generated-materials"});
  open_dialog();
  // PCSX2's textures folder: its TKLM-50826/replacements is what is imported.
  write_pack(dir / "textures" / "TKLM-50826" / "replacements");
  // The answer is the outer textures folder, not the replacements folder inside it, so the import
  // has to find the inner one itself.
  platform.queue_answer(dir / "textures");
  click("Import a folder\u2026");
  ASSERT_EQ(platform.picker_calls().size(), 1u);
  EXPECT_TRUE(platform.picker_calls()[0].folder);
  EXPECT_EQ(platform.picker_calls()[0].title, "The HD pack's folder");
  ASSERT_TRUE(run_job());
  EXPECT_EQ(status_text(),
            "Imported the HD texture pack (3 textures), the generated materials load after it. The game converts its "
            "textures on its next start, which takes a while once.");
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"hd-textures", "generated-materials"}));
  EXPECT_TRUE(fs::is_symlink(mods() / "hd-textures" / "textures"));

  // Copied over the linked one: a real folder, no link line.
  click("Copy a folder's files instead of linking to them");
  // The choice is kept in the dialog's state, so it applies to the import started below.
  EXPECT_TRUE(app->hd_dialog.copy_files);
  platform.queue_answer(dir / "textures");
  click("Replace with a folder\u2026");
  ASSERT_TRUE(run_job());
  EXPECT_FALSE(fs::is_symlink(mods() / "hd-textures" / "textures"));
  // a0 is the first name write_pack() makes. The file is reached through a real folder now, as the
  // line above has shown.
  EXPECT_TRUE(fs::is_regular_file(mods() / "hd-textures" / "textures" / "a0-1234abcd.png"));
  EXPECT_EQ(link_line(), nullptr);

  // A .zip through the file picker with its one filter.
  testkit::write_zip(dir / "pack.zip", {{"b0-1234abcd.png", "png"}});
  platform.queue_answer(dir / "pack.zip");
  click("Replace with a .zip\u2026");
  // The two folder picks of this test are recorded before this one, so the call to look at is the
  // last.
  const toolkit::PickerCall& call = platform.picker_calls().back();
  EXPECT_FALSE(call.folder);
  EXPECT_EQ(call.title, "The HD pack's archive");
  ASSERT_TRUE(call.filter);
  EXPECT_EQ(call.filter->name, "Archive");
  EXPECT_EQ(call.filter->extensions, std::vector<std::string>{"zip"});
  ASSERT_TRUE(app->job) << status_text();
  EXPECT_EQ(app->job->label, fmt::format("Importing the HD texture pack from {}\u2026", (dir / "pack.zip").string()));
  ASSERT_TRUE(run_job());
  EXPECT_TRUE(status_text().starts_with("Imported the HD texture pack (1 textures)")) << status_text();
  // No file of the folder pack begins with b0, so this one can only have come from the archive.
  EXPECT_TRUE(fs::is_regular_file(mods() / "hd-textures" / "textures" / "b0-1234abcd.png"));
  EXPECT_EQ(link_line(), nullptr) << "an extracted pack is no link";
}

TEST_F(HdDialog, CancelsStartNothingAndThePageOpensOnce) {
  open_dialog();
  // Each cancel is queued right before its own click, so neither button can take the answer meant
  // for the other.
  platform.queue_cancel();
  click("Import a folder\u2026");
  platform.queue_cancel();
  click("Import a .zip\u2026");
  EXPECT_EQ(platform.picker_calls().size(), 2u);
  EXPECT_FALSE(app->job);
  // A cancel is not an error either: the status line stays unset.
  EXPECT_EQ(app->status, std::nullopt);

  const Item& link = item(ItemKind::link, "Open the download page");
  click_item(link);
  EXPECT_EQ(platform.opened_urls(), std::vector<std::string>{std::string(kHdPackPage)});
  settle();
  EXPECT_EQ(platform.opened_urls().size(), 1u) << "later frames open nothing";
  EXPECT_NE(registry().find_containing(std::string(kHdPackForum)), nullptr);
}

TEST_F(HdDialog, NothingAnswersWhileAJobRuns) {
  open_dialog();
  // Without a folder here there would be no "Import PCSX2's pack" button to look up in the loop.
  app->hd_dialog.pcsx2_folders = {write_pack(dir / "pcsx2" / "replacements")};
  // Holds the job's thread until the gate is opened, so the job is certain to be running during
  // the checks.
  std::promise<void> gate;
  // share() turns the move-only future into one that can be copied, which makes the lambda
  // copyable as well.
  start_job(*app, "Busy\u2026", [wait = gate.get_future().share()] {
    wait.wait();
    return core::Result<JobOutcome>(Deleted{"nothing"});
  });
  settle();
  // Each control is found, seen to be disabled and clicked all the same; the checks after the loop
  // show that none of the clicks had an effect.
  for (const char* text : {"Import a folder\u2026", "Import a .zip\u2026", "Import PCSX2's pack",
                           "Copy a folder's files instead of linking to them", "Open the download page"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(item(text).enabled);
    click(text);
  }
  EXPECT_TRUE(platform.picker_calls().empty());
  EXPECT_TRUE(platform.opened_urls().empty());
  EXPECT_FALSE(app->hd_dialog.copy_files);
  // The label is still that of the first job, so no click put another in its place.
  EXPECT_EQ(app->job->label, "Busy\u2026");
  // A waiting confirmation does not disable the dialog.
  gate.set_value();
  // The job can end only once the gate is open, so run_job() has to come after set_value().
  ASSERT_TRUE(run_job());
  app->pending_confirm = DeleteMod{"x", "X", false};
  settle();
  EXPECT_TRUE(item("Import a folder\u2026").enabled);
}

}  // namespace
}  // namespace brenvik::modmanager::testing
