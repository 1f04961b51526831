// The Tools menu and the install buttons in the running window: greyed while a job runs or a
// confirmation waits, the dialogs they open, "Refresh the list", and the pickers' titles,
// filters and cancels.

#include <future>

#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/mods/zip_writer.hpp"
#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

// Drives the Tools menu and the two install buttons with scripted clicks and reads the outcome
// from app, the item registry and the picker calls that the platform records. The constructor
// writes an empty list and creates the mods folder, but each test calls open() itself. To hold the
// window busy, start_blocking_job parks a job on the gate until release opens it. A picker's
// answer or cancel is queued before the click that asks for it.
class ToolsMenu : public ManagerTest {
 protected:
  ToolsMenu() {
    write_settings({});
    fs::create_directories(mods());
  }

  // A job that runs until `release` is called.
  void start_blocking_job() {
    // A promise gives out its future once, so a test can start one blocking job; sharing the
    // future keeps the lambda copyable.
    start_job(*app, "Busy\u2026", [gate = gate.get_future().share()] {
      gate.wait();
      return core::Result<JobOutcome>(Deleted{"nothing"});
    });
    ASSERT_TRUE(app->job) << status_text();
    settle();
  }
  void release() {
    // The gate opens first, because run_job waits for the job's message and that comes only after
    // the job has returned.
    gate.set_value();
    ASSERT_TRUE(run_job());
  }
  // Opens the menu and clicks one of its entries.
  void choose(std::string_view entry) {
    // The entries are drawn only while the menu is open, so this click has to come first.
    click("Tools");
    click(entry);
  }

  std::promise<void> gate;
};

TEST_F(ToolsMenu, GreyedWhileAJobRunsOrAConfirmationWaits) {
  open();
  EXPECT_TRUE(item(ItemKind::menu_button, "Tools").enabled);
  start_blocking_job();
  EXPECT_FALSE(item(ItemKind::menu_button, "Tools").enabled);
  click("Tools");
  EXPECT_FALSE(shown("GTA V car pack\u2026")) << "the menu does not open";
  EXPECT_FALSE(item(ItemKind::button, "Install folder\u2026").enabled);
  EXPECT_FALSE(item(ItemKind::button, "Install mod\u2026").enabled);
  // With an answer waiting, a button that did react would reach the picker, and the call would
  // show in the empty list checked below.
  platform.queue_answer(mods());
  click("Install folder\u2026");
  click("Install mod\u2026");
  EXPECT_TRUE(platform.picker_calls().empty()) << "the install buttons take no clicks";
  release();
  EXPECT_TRUE(item(ItemKind::menu_button, "Tools").enabled);

  // The job has ended by now, so the greying that follows comes from the confirmation alone.
  app->pending_confirm = DeleteMod{"foo", "Foo", false};
  settle();
  EXPECT_FALSE(item(ItemKind::menu_button, "Tools").enabled);
  EXPECT_FALSE(item(ItemKind::button, "Install mod\u2026").enabled);
}

TEST_F(ToolsMenu, EntriesOpenTheDialogsAndTheOtherReplacesTheOpenOne) {
  open();
  click("Tools");
  const Item* menu = registry().find(ItemKind::menu, "Tools");
  ASSERT_NE(menu, nullptr);
  EXPECT_GE(menu->rect.width(), 260.0f);
  std::vector<std::string> entries;
  // An item's id carries the scope it was drawn in, which tells the menu's entries from the
  // window's other buttons; the Tools button has a kind of its own.
  for (const Item* entry : registry().all(ItemKind::button))
    if (entry->id.find("Tools") != std::string::npos) entries.push_back(entry->text);
  EXPECT_EQ(entries, (std::vector<std::string>{"HD texture pack (PCSX2)\u2026", "GTA V car pack\u2026", "Refresh the list"}));
  EXPECT_NE(registry().find(ItemKind::separator, ""), nullptr);

  click("HD texture pack (PCSX2)\u2026");
  EXPECT_EQ(app->open_dialog, DialogKind::HdTextures);
  settle();
  EXPECT_FALSE(shown("Refresh the list")) << "the entry closed the menu";
  // Without the ellipsis the text belongs to the dialog and not to the menu entry.
  EXPECT_TRUE(shown("HD texture pack (PCSX2)"));
  // The first dialog is still open here; open_dialog names one kind, so the second choice takes
  // its place.
  choose("GTA V car pack\u2026");
  EXPECT_EQ(app->open_dialog, DialogKind::CarPack);
  settle();
  EXPECT_TRUE(shown("GTA V car pack"));
  EXPECT_FALSE(shown("HD texture pack (PCSX2)"));
}

TEST_F(ToolsMenu, RefreshClearsAnOldErrorAndKeepsItsOwn) {
  open();
  app->status = StatusLine{true, "an earlier failure"};
  settle();
  EXPECT_TRUE(shown("an earlier failure"));
  choose("Refresh the list");
  settle();
  EXPECT_EQ(app->status, std::nullopt) << "cleared although the refresh finds nothing new";
  EXPECT_TRUE(shown(fmt::format("Mods folder: {}", mods().string())));

  // A mod added outside shows; a mods folder that cannot be listed keeps its error.
  add_mod("foo");
  choose("Refresh the list");
  EXPECT_EQ(app->installed.size(), 1u);
  // A file takes the folder's name, so the next refresh has something it cannot list.
  fs::remove_all(mods());
  dir.write("mods", "a file");
  // The old status has to be cleared before the refresh runs; cleared afterwards, the error of
  // this very refresh would be lost.
  choose("Refresh the list");
  settle();
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  EXPECT_TRUE(app->status->text.starts_with(fmt::format("reading {}", mods().string()))) << app->status->text;
  EXPECT_TRUE(shown(app->status->text));
}

TEST_F(ToolsMenu, InstallButtonsAskTheirPickersAndCancelsChangeNothing) {
  open();
  app->status = StatusLine{false, "Deleted bar."};
  settle();
  driver.hover("Install folder\u2026", update());
  EXPECT_NE(registry().find(ItemKind::tooltip, "A mod's folder (it holds a mod.ron)"), nullptr);
  driver.hover("Install mod\u2026", update());
  EXPECT_NE(registry().find(ItemKind::tooltip, "A mod as a .zip"), nullptr);
  // The first drawn stands rightmost.
  EXPECT_GT(item("Install folder\u2026").rect.min.x, item("Install mod\u2026").rect.min.x);

  const std::string before = settings_bytes();
  platform.queue_cancel();
  click("Install folder\u2026");
  platform.queue_cancel();
  click("Install mod\u2026");
  ASSERT_EQ(platform.picker_calls().size(), 2u);
  EXPECT_TRUE(platform.picker_calls()[0].folder);
  EXPECT_EQ(platform.picker_calls()[0].title, "Install a mod's folder");
  EXPECT_FALSE(platform.picker_calls()[0].filter);
  EXPECT_FALSE(platform.picker_calls()[1].folder);
  EXPECT_EQ(platform.picker_calls()[1].title, "Install a mod");
  // Asserted, since the next lines dereference the filter; a folder picker has none.
  ASSERT_TRUE(platform.picker_calls()[1].filter);
  EXPECT_EQ(platform.picker_calls()[1].filter->name, "Mod archive");
  EXPECT_EQ(platform.picker_calls()[1].filter->extensions, std::vector<std::string>{"zip"});
  EXPECT_FALSE(app->job);
  EXPECT_EQ(app->status, (StatusLine{false, "Deleted bar."})) << "a cancel leaves the status line";
  EXPECT_TRUE(app->installed.empty());
  EXPECT_EQ(settings_bytes(), before);
}

TEST_F(ToolsMenu, ThePickedFolderOrArchiveIsInstalled) {
  open();
  // The source lies outside the mods folder, so the mod is there only once the install has brought
  // it in.
  const fs::path folder = testkit::write_mod_folder(dir / "source", "bar", mod_ron("bar", "Bar", "2.0.0"));
  platform.queue_answer(folder);
  click("Install folder\u2026");
  ASSERT_TRUE(app->job) << status_text();
  // The label already holds the name and version, so the mod.ron is read before the job starts.
  EXPECT_EQ(app->job->label, "Installing Bar 2.0.0\u2026");
  ASSERT_TRUE(run_job());
  EXPECT_EQ(status_text(), "Installed Bar 2.0.0 (on).");

  testkit::write_zip(dir / "foo.zip", {{"foo/mod.ron", mod_ron("foo", "Foo", "1.2.0")}});
  platform.queue_answer(dir / "foo.zip");
  click("Install mod\u2026");
  ASSERT_TRUE(run_job());
  EXPECT_EQ(status_text(), "Installed Foo 1.2.0 (on).");
  // Each install adds its id at the end of the list: bar came first, then foo.
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"bar", "foo"}));

  // A folder that holds no mod: the error of the install's preparation, no job.
  fs::create_directories(dir / "empty");
  platform.queue_answer(dir / "empty");
  click("Install folder\u2026");
  // The refusal comes within the click itself, so no frames have to be run for a job.
  EXPECT_FALSE(app->job);
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
}

}  // namespace
}  // namespace brenvik::modmanager::testing
