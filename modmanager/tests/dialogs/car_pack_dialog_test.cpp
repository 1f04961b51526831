// The GTA V car pack dialog in the running window: its state line, the pack folder choice, the
// disc check of the build start, the kept build log, and a real build of a small pack on a test
// disc whose outcome turns gta5-realistic-cars on.

#include <future>
#include <mutex>

#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/modmanager/dialogs/car_pack_build.hpp"
#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/testkit/disc/car_pack_disc.hpp"
#include "brenvik/testkit/gta5/test_car.hpp"
#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

// Runs the car pack dialog inside the whole manager window, with a scripted platform answering the
// folder picker and a test folder holding mods, packs and settings. Tests set choices in the app's
// state or through the picker, click, and compare the drawn items, the status line and the bytes
// of the settings file. A build that starts becomes the app's job; running it to its end delivers
// the outcome to the status and, on success, to the settings. The log hangs on the app beside the
// job, so it outlives both the job and the dialog.
class CarPackDialogTest : public ManagerTest {
 protected:
  // BRENVIK_ISO is cleared so that a value set on the machine running the tests cannot decide
  // which disc is found; tests that need one set it themselves.
  CarPackDialogTest() {
    env.unset("BRENVIK_ISO");
    fs::create_directories(mods());
    write_settings({});
  }
  // Opens a new window, which starts with fresh choices, so anything put in app->car_pack has to
  // be set after this call. The dialog is opened through the app's state, not through a menu.
  void open_dialog() {
    open();
    app->open_dialog = DialogKind::CarPack;
    settle();
  }
  // The files hold no real model. That is enough for picking a folder, which goes by the .yft
  // names, but not for a conversion. The writer takes paths below the test folder, hence the
  // relative path.
  fs::path write_pack(const fs::path& folder, std::initializer_list<const char*> models = {"ingot"}) const {
    for (const char* model : models) dir.write(fs::relative(folder / fmt::format("{}.yft", model), dir.path()).string(), "yft");
    return folder;
  }
  // The answer has to be queued before the click, because the click is what opens the picker.
  void pick(const fs::path& folder) {
    platform.queue_answer(folder);
    click("Choose the pack's folder\u2026");
  }
  // Gives a placeholder text for a line that is not drawn, so a missing line fails as a readable
  // mismatch instead of a null access.
  std::string path_line(std::string_view label) const {
    const Item* line = registry().find_containing(fmt::format("{}: ", label));
    return line ? line->text : "<no line>";
  }
  // Fills the lines without taking the lock, as no other thread can know this log yet.
  std::shared_ptr<gta5::BuildLog> log_with(std::initializer_list<const char*> lines) const {
    auto log = std::make_shared<gta5::BuildLog>();
    for (const char* line : lines) log->lines.emplace_back(line);
    return log;
  }
};

TEST_F(CarPackDialogTest, StateLineAndBuildButtonFollowTheFolderAndTheList) {
  // folder says whether the mod's folder exists, active whether the settings list it. Without the
  // folder the state is "Not built" whatever the list says; only with it does the list choose
  // between off and on.
  const struct {
    const char* name;
    bool folder;
    bool active;
    const char* state;
    toolkit::Colour colour;
    const char* button;
  } cases[] = {
      {"nothing", false, false, "Not built", kDim, "Build the mod"},
      {"active without its folder", false, true, "Not built", kDim, "Build the mod"},
      {"built, off", true, false, "Built, off", kMuted, "Rebuild the mod"},
      {"built and on", true, true, "Built and on", kAccent, "Rebuild the mod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the folder a previous case may have added, so each case starts from its own flags
    // alone.
    fs::remove_all(mods() / "gta5-realistic-cars");
    if (c.folder) add_mod("gta5-realistic-cars");
    write_settings(c.active ? std::vector<std::string>{"gta5-realistic-cars"} : std::vector<std::string>{});
    open_dialog();
    EXPECT_EQ(item(ItemKind::label, c.state).colour, c.colour);
    const Item& button = item(ItemKind::button, c.button);
    EXPECT_EQ(button.colour, kAccent);
    EXPECT_FALSE(button.enabled) << "no pack chosen yet";
  }
  EXPECT_EQ(path_line("Pack"), "Pack: none");
  EXPECT_EQ(path_line("GTA V data"), "GTA V data: none");
  EXPECT_EQ(path_line("Own handling"), "Own handling: none");
  EXPECT_EQ(item(ItemKind::label, "Pack: none").colour, kDim);
  EXPECT_NE(registry().find(ItemKind::combo, "every car"), nullptr);
  // With nothing chosen there is nothing to clear, so the button is not drawn.
  EXPECT_EQ(registry().find(ItemKind::button, "Clear"), nullptr);
}

TEST_F(CarPackDialogTest, ThePackIsKeptAsPickedWithItsHandlingFile) {
  open_dialog();
  // The models in stream/: the picked folder is kept, not stream/.
  write_pack(dir / "pack" / "stream");
  dir.write("pack/handling.csv", "id,mass\nalfa,1200\n");
  app->car_pack.handling_csv = dir / "mine.csv";
  pick(dir / "pack");
  ASSERT_EQ(platform.picker_calls().size(), 1u);
  // The request must be for a folder; the scripted answer alone would not show which kind of
  // picker was opened.
  EXPECT_TRUE(platform.picker_calls()[0].folder);
  EXPECT_EQ(platform.picker_calls()[0].title, "The GTA V car pack's folder");
  EXPECT_EQ(app->car_pack.pack_dir, std::optional<fs::path>(dir / "pack"));
  EXPECT_EQ(app->car_pack.handling_csv, std::optional<fs::path>(dir / "pack" / "handling.csv")) << "replacing the earlier one";
  // The checks above read the app's state, those below read drawn text, so frames run in between.
  settle();
  EXPECT_EQ(path_line("Pack"), fmt::format("Pack: {}", (dir / "pack").string()));
  EXPECT_EQ(path_line("Own handling"), fmt::format("Own handling: {}", (dir / "pack" / "handling.csv").string()));
  EXPECT_TRUE(item(ItemKind::button, "Build the mod").enabled);
  EXPECT_EQ(app->status, std::nullopt);

  // Models in the folder itself, and a folder named handling.csv, which is no file.
  write_pack(dir / "flat");
  fs::create_directories(dir / "flat" / "handling.csv");
  // Emptied first, so that a handling file found set afterwards could only come from this pick.
  app->car_pack.handling_csv.reset();
  pick(dir / "flat");
  EXPECT_EQ(app->car_pack.pack_dir, std::optional<fs::path>(dir / "flat"));
  EXPECT_EQ(app->car_pack.handling_csv, std::nullopt);

  // A folder without models: the error, and every choice stays.
  app->car_pack.gta_data_dir = dir / "data";
  app->car_pack.handling_csv = dir / "mine.csv";
  // The stream folder exists but holds only a text file: the folder's presence is not enough, a
  // .yft file has to be in it.
  fs::create_directories(dir / "nothing" / "stream");
  dir.write("nothing/stream/readme.txt", "no models");
  pick(dir / "nothing");
  EXPECT_EQ(status_text(), fmt::format("{} holds no .yft models (nor a stream folder with them).", (dir / "nothing").string()));
  EXPECT_TRUE(app->status->is_error);
  EXPECT_EQ(app->car_pack.pack_dir, std::optional<fs::path>(dir / "flat"));
  EXPECT_EQ(app->car_pack.gta_data_dir, std::optional<fs::path>(dir / "data"));
  EXPECT_EQ(app->car_pack.handling_csv, std::optional<fs::path>(dir / "mine.csv"));

  // A cancel changes nothing.
  app->status.reset();
  platform.queue_cancel();
  click("Choose the pack's folder\u2026");
  EXPECT_EQ(app->car_pack.pack_dir, std::optional<fs::path>(dir / "flat"));
  EXPECT_EQ(app->status, std::nullopt);
}

TEST_F(CarPackDialogTest, WithoutADiscTheBuildIsRefusedAndTheLastLogStays) {
  testkit::disc::write_car_pack_disc(dir / "disc");
  write_settings_text(settings_text(mods(), {}) + "// and the disc\n");
  // Names a disc that does exist. The refusals in the loop can therefore come only from
  // BRENVIK_ISO, which takes precedence even when its value leads nowhere.
  dir.write("config/settings.ron", fmt::format("(mods_dir: Some(\"{}\"), mods: [], iso_path: Some(\"{}\"))", mods().string(),
                                               (dir / "disc").string()));
  open_dialog();
  app->car_pack.pack_dir = write_pack(dir / "pack");
  const auto last = log_with({"an earlier build's line"});
  app->build_log = last;
  settle();
  const std::string settings_before = settings_bytes();
  // An empty value counts as set, and so does a path with nothing behind it; neither falls back to
  // iso_path.
  for (const char* value : {"", "/nowhere/disc.iso"}) {
    SCOPED_TRACE(value);
    env.set("BRENVIK_ISO", value);
    app->status.reset();
    click("Build the mod");
    EXPECT_EQ(status_text(), std::string(kNoDiscMessage)) << "whatever settings.ron says";
    EXPECT_TRUE(app->status->is_error);
    EXPECT_FALSE(app->job);
    // Compares the shared pointers, so it must be the very same log and not a copy with equal
    // lines.
    EXPECT_EQ(app->build_log, last);
    EXPECT_NE(registry().find(ItemKind::section, "Build log (1 lines)"), nullptr);
  }
  EXPECT_EQ(settings_bytes(), settings_before);

  // A thread that cannot start: the job's error, and the last log still.
  env.unset("BRENVIK_ISO");
  // With the variable gone, the disc from settings.ron is found and the start gets past the disc
  // check, as far as the thread that is refused.
  platform.refuse_threads(true);
  click("Build the mod");
  // The part after the colon is the system's text for EAGAIN, the usual error when no thread can
  // be created.
  EXPECT_EQ(status_text(), "cannot start the job: Resource temporarily unavailable");
  EXPECT_FALSE(app->job);
  // A start that fails this late must still leave the earlier log in place, not an empty new one.
  EXPECT_EQ(app->build_log, last);
}

TEST_F(CarPackDialogTest, ADiscThatDoesNotOpenIsTheJobsError) {
  open_dialog();
  app->car_pack.pack_dir = write_pack(dir / "pack");
  fs::create_directories(dir / "not-a-disc");  // something is there, so the build starts
  env.set("BRENVIK_ISO", (dir / "not-a-disc").string());
  click("Build the mod");
  // The start looks only at whether something is there; opening the disc is left to the job, so
  // the error arrives when the job ends.
  ASSERT_TRUE(app->job) << status_text();
  // Asks the opener itself for the error, so the test follows its wording and checks only that the
  // job passes it on whole.
  const std::string expected = assets::open_disc(dir / "not-a-disc").error().full();
  ASSERT_TRUE(run_job());
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  EXPECT_EQ(app->status->text, expected) << "the disc opener's error with its causes, unchanged";
  // A failed build turns nothing on: the settings still hold an empty mod list, and no mod folder
  // is left behind.
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {}));
  EXPECT_FALSE(fs::exists(mods() / "gta5-realistic-cars"));
}

TEST_F(CarPackDialogTest, DuringABuildTheDialogIsDisabledAndTheLogIsNot) {
  open_dialog();
  app->car_pack.pack_dir = write_pack(dir / "pack");
  app->build_log = log_with({"Converting 3 cars\u2026", "bmw5: sultan FAILED: not a resource"});
  // Holds the job back until the promise is set, so the frames below are certain to be drawn while
  // it runs.
  std::promise<void> gate;
  // share() makes the captured future copyable, which lets the whole callable be copied.
  start_job(*app, std::string(kCarPackJobLabel), [wait = gate.get_future().share()] {
    wait.wait();
    return core::Result<JobOutcome>(CarPackBuilt{0, 0});
  });
  settle();
  EXPECT_FALSE(item(ItemKind::button, "Build the mod").enabled);
  EXPECT_FALSE(item(ItemKind::button, "Choose the pack's folder\u2026").enabled);
  EXPECT_FALSE(item(ItemKind::combo, "every car").enabled);
  const Item& section = item(ItemKind::section, "Build log (2 lines)");
  EXPECT_TRUE(section.enabled);
  // Opening the section has to work during the build, as the log is how its progress is followed.
  click_item(section);
  settle();
  EXPECT_EQ(item(ItemKind::label, "bmw5: sultan FAILED: not a resource").colour, kError);
  EXPECT_EQ(item(ItemKind::label, "Converting 3 cars\u2026").colour, kDim);
  // Must come before run_job, since the job cannot end while it waits on the gate.
  gate.set_value();
  ASSERT_TRUE(run_job());

  // With the HD texture pack dialog the log is not shown, and it stays.
  app->open_dialog = DialogKind::HdTextures;
  settle();
  EXPECT_TRUE(registry().all(ItemKind::section).empty());
  EXPECT_EQ(app->build_log->lines.size(), 2u);
}

TEST_F(CarPackDialogTest, ChoicesLastWhileTheWindowLives) {
  open_dialog();
  // The combo is found by the value it shows; the first click opens it and the second picks the
  // entry.
  click("every car");
  click("no car");
  EXPECT_EQ(app->car_pack.gta_handling, gta5::HandlingChoice::NoCar);
  // Closes the dialog only. The choice lives in the app's state, so the reopened dialog shows it
  // again.
  app->open_dialog.reset();
  settle();
  EXPECT_FALSE(shown("no car"));
  app->open_dialog = DialogKind::CarPack;
  settle();
  EXPECT_NE(registry().find(ItemKind::combo, "no car"), nullptr);
  open();  // a new window starts over
  app->open_dialog = DialogKind::CarPack;
  settle();
  EXPECT_NE(registry().find(ItemKind::combo, "every car"), nullptr);
}

TEST_F(CarPackDialogTest, ThreeCarsOneBrokenBuildTheModAndTurnItOn) {
  // Placed in the folder that HOME is set to, so that "~/disc" in the settings resolves to it.
  testkit::disc::write_car_pack_disc(dir / "home" / "disc");
  env.set("HOME", (dir / "home").string());
  // The disc from settings.ron, under the home folder.
  dir.write("config/settings.ron",
            fmt::format("(\n    mods_dir: Some(\"{}\"),\n    mods: [],\n    iso_path: Some(\"~/disc\"),\n)\n", mods().string()));
  for (const char* model : {"ingot", "sultan", "adder"}) testkit::gta5::write_test_gta_car(dir / "pack" / "stream", model);
  // Written after the loop, replacing the valid sultan model with text that cannot be converted.
  // The other two cars must still come through.
  dir.write("pack/stream/sultan.yft", "not a resource");  // bmw5's replacement fails alone
  open_dialog();
  pick(dir / "pack");
  app->car_pack.gta_handling = gta5::HandlingChoice::NoCar;
  app->build_log = log_with({"an earlier build's line"});
  click("Build the mod");
  ASSERT_TRUE(app->job) << status_text();
  EXPECT_EQ(app->job->label, "Converting the GTA V car pack\u2026");
  EXPECT_EQ(app->status, std::nullopt);
  ASSERT_TRUE(app->build_log);
  EXPECT_TRUE(app->build_log->lines.empty() || app->build_log->lines.front() != "an earlier build's line")
      << "a new log for the new build";
  EXPECT_FALSE(item(ItemKind::button, "Build the mod").enabled);
  ASSERT_TRUE(run_job(200));

  // Three models make 2 cars and 1 failure. A single failed car does not fail the build, so the
  // status is no error and the mod is turned on.
  EXPECT_EQ(status_text(),
            "Built the GTA V car pack: 2 cars, 1 failed (see the log). The game compiles them on its next start, which "
            "takes a few minutes once.");
  EXPECT_FALSE(app->status->is_error);
  // Only the mod list gains an entry. The disc path stays as "~/disc", not expanded, and the
  // layout of the file is kept.
  EXPECT_EQ(settings_bytes(),
            fmt::format("(\n    mods_dir: Some(\"{}\"),\n    mods: [\n        \"gta5-realistic-cars\",\n    ],\n    "
                        "iso_path: Some(\"~/disc\"),\n)\n",
                        mods().string()));
  EXPECT_TRUE(fs::exists(mods() / "gta5-realistic-cars" / "vehicles" / "alfa" / "model.glb"));
  EXPECT_EQ(item(ItemKind::label, "Built and on").colour, kAccent);
  EXPECT_TRUE(item(ItemKind::button, "Rebuild the mod").enabled);

  // The log: its count in the title, the failed car in the error colour.
  std::size_t entries = 0;
  {
    // The log is shared with the thread that builds, so its lines are counted under its lock. The
    // number depends on what the build wrote, and the title has to match it.
    std::lock_guard lock(app->build_log->lock);
    entries = app->build_log->lines.size();
  }
  const Item& section = item(ItemKind::section, fmt::format("Build log ({} lines)", entries));
  click_item(section);
  settle();
  // The open log keeps the dialog window on the screen; the column scrolls to show its end.
  EXPECT_LE(item(ItemKind::window, "GTA V car pack").rect.max.y, 800.0f);
  // The wheel acts on what lies under the pointer. Just below the state line that is the dialog's
  // column and not the log within it.
  driver.move_pointer({item(ItemKind::label, "Built and on").rect.centre().x, item(ItemKind::label, "Built and on").rect.max.y + 4.0f});
  driver.scroll_wheel(-20.0f);
  settle();
  // Scrolled up from the log's end until the failed car's line shows.
  const auto log_area = [&]() -> const Item* {
    for (const Item* it : registry().all(ItemKind::scroll_area))
      if (it->id.ends_with("/build-log")) return it;
    return nullptr;
  };
  ASSERT_NE(log_area(), nullptr);
  EXPECT_LE(log_area()->rect.height(), 221.0f);
  // Now inside the log, 10 points below its top edge, so the wheel turns the log and not the
  // column.
  driver.move_pointer({log_area()->rect.centre().x, log_area()->rect.min.y + 10.0f});
  const Item* failed = registry().find_containing("bmw5: sultan FAILED: ");
  // Lines out of view are not drawn, so the failed line may be missing until the log has scrolled
  // far enough. Each step needs a frame before the registry shows the new view, and the limit of
  // 100 ends the search if the line never appears.
  for (int i = 0; i < 100 && !failed; ++i) {
    driver.scroll_wheel(1.0f);
    frame();
    failed = registry().find_containing("bmw5: sultan FAILED: ");
  }
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->colour, kError);
}

}  // namespace
}  // namespace brenvik::modmanager::testing
