// What a finished job's message does to the status line and to settings.ron, as a table of
// messages on prepared folders; then jobs that really run on their threads.

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/mods/manage/install.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

using ::testing::HasSubstr;

// Written so that any rewrite by the settings edit would change its bytes.
std::string odd_settings(const fs::path& mods, std::string_view list) {
  // The list goes in exactly as given, inner spaces included. The uneven spacing and the comment
  // at the end survive only an edit that touches nothing but the list.
  return "( mods_dir:Some(\"" + mods.string() + "\") , mods:" + std::string(list) + " ) // kept\n";
}

// These tests hand outcomes straight to handle_job_message(), so no job or thread is involved and
// the folders hold only what the test put there.
class JobOutcomes : public ManagerTest {};

TEST_F(JobOutcomes, EachOutcomeSetsItsTextAndTheList) {
  struct Case {
    const char* name;
    // Takes the fixture as an argument and runs only when its case comes up, after the loop has
    // reset the folders. The settings function below likewise builds the expected bytes at the
    // time of the check.
    std::function<void(JobOutcomes&)> setup;
    JobOutcome outcome;
    std::string status;
    std::function<std::string(JobOutcomes&)> settings;  // the bytes afterwards
  };
  // Expects the file byte for byte as the case prepared it. The list is captured by value because
  // the returned lambda outlives this call.
  const auto unchanged = [](std::string list) {
    return [list](JobOutcomes& t) { return odd_settings(t.mods(), list); };
  };
  // Expects an edited list inside an otherwise untouched file. For {"foo"} the list is "[", then
  // "foo" with a comma on a line indented by eight spaces, then "]" indented by four.
  const auto listed = [](std::vector<std::string> ids) {
    return [ids](JobOutcomes& t) {
      // The edit replaces only the list, in its own layout.
      std::string list = "[\n";
      for (const auto& id : ids) list += "        \"" + id + "\",\n";
      list += "    ]";
      return odd_settings(t.mods(), list);
    };
  };
  const std::string hd_tail = ". The game converts its textures on its next start, which takes a while once.";
  const std::string cars_tail = ". The game compiles them on its next start, which takes a few minutes once.";
  const std::vector<Case> cases = {
      {"fresh install turns the mod on",
       [](JobOutcomes& t) { t.add_mod("foo", mod_ron("foo", "Foo", "1.2.0")); },
       Installed{"foo", true}, "Installed Foo 1.2.0 (on).", listed({"foo"})},
      {"a replaced install leaves the list alone",
       [](JobOutcomes& t) { t.add_mod("foo", mod_ron("foo", "Foo", "1.3.0-rc.1+b7")); },
       Installed{"foo", false}, "Installed Foo 1.3.0-rc.1+b7 (off).", unchanged("[]")},
      {"a mod whose mod.ron does not read is named by its id",
       [](JobOutcomes& t) { t.add_mod("bad", "(id: \"bad\""); },
       Installed{"bad", true}, "Installed bad (on).", listed({"bad"})},
      {"HD import without generated materials",
       [](JobOutcomes& t) {
         // foo is on already and hd-textures is not: the import has to put its own entry first,
         // ahead of foo.
         t.add_mod("foo");
         t.add_mod("hd-textures");
         t.write_settings_text(odd_settings(t.mods(), "[\"foo\"]"));
       },
       HdImported{12}, "Imported the HD texture pack (12 textures)" + hd_tail, listed({"hd-textures", "foo"})},
      {"HD import with generated materials installed",
       [](JobOutcomes& t) {
         // The list is still empty here, so the import turns on both mods, the generated materials
         // after the pack they depend on.
         t.add_mod("hd-textures");
         t.add_mod("generated-materials",
                   mod_ron("generated-materials", "Materials", "1.0.0", {"dependencies: [(id: \"hd-textures\")]"}));
       },
       HdImported{3}, "Imported the HD texture pack (3 textures), the generated materials load after it" + hd_tail,
       listed({"hd-textures", "generated-materials"})},
      {"delete of an id listed twice removes both",
       [](JobOutcomes& t) {
         // a has no folder here, as after a finished deletion; what is left to do is the list,
         // where both entries go and foo stays.
         t.add_mod("foo");
         t.write_settings_text(odd_settings(t.mods(), "[\"a\", \"foo\", \"a\"]"));
       },
       Deleted{"a"}, "Deleted a.", listed({"foo"})},
      {"delete of an unlisted id writes nothing",
       [](JobOutcomes& t) { t.write_settings_text(odd_settings(t.mods(), "[ \"foo\" ]")); },
       Deleted{"b"}, "Deleted b.", unchanged("[ \"foo\" ]")},
      {"car pack without failures",
       [](JobOutcomes& t) { t.add_mod("gta5-realistic-cars"); },
       CarPackBuilt{2, 0}, "Built the GTA V car pack: 2 cars" + cars_tail, listed({"gta5-realistic-cars"})},
      {"car pack with three failed cars",
       [](JobOutcomes& t) {
         // The pack is on already, so there is nothing to edit and the bytes stay. Failed cars
         // only add to the text; the status is still no error.
         t.add_mod("gta5-realistic-cars");
         t.write_settings_text(odd_settings(t.mods(), "[\"gta5-realistic-cars\"]"));
       },
       CarPackBuilt{5, 3}, "Built the GTA V car pack: 5 cars, 3 failed (see the log)" + cars_tail,
       unchanged("[\"gta5-realistic-cars\"]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no mods and an empty list. The setup runs after that, since it may
    // write a list of its own, and open() last, so that the app starts on the prepared folders.
    fs::remove_all(mods());
    write_settings_text(odd_settings(mods(), "[]"));
    c.setup(*this);
    open();
    handle_job_message(*app, c.outcome);
    ASSERT_TRUE(app->status);
    EXPECT_FALSE(app->status->is_error);
    EXPECT_EQ(app->status->text, c.status);
    EXPECT_EQ(settings_bytes(), c.settings(*this));
    // The list shows what the file now says.
    frame();
    EXPECT_TRUE(shown(c.status));
  }
}

TEST_F(JobOutcomes, AnUnreadableSettingsFileIsLeftAloneAndTheTextStillShows) {
  add_mod("foo", mod_ron("foo", "Foo", "1.2.0"));
  // Neither the list nor the outer bracket is closed, so the text does not parse.
  const std::string broken = "( mods: [\"foo\" ";
  // An install, a deletion and a car pack would each edit the list; none may touch a file that
  // cannot be read, and none turns its outcome into an error.
  for (const JobOutcome& outcome : std::vector<JobOutcome>{Installed{"foo", true}, Deleted{"foo"}, CarPackBuilt{1, 0}}) {
    write_settings_text(broken);
    open();
    handle_job_message(*app, outcome);
    EXPECT_EQ(settings_bytes(), broken);
    EXPECT_FALSE(app->status->is_error);
  }
  write_settings_text(broken);
  open();
  handle_job_message(*app, Installed{"foo", true});
  EXPECT_EQ(status_text(), "Installed foo (off).") << "the mods folder is the default one, where foo is not";
}

// A deletion that stopped partway is the job's error: it shows in the error colour, the mod's
// folder and its place in settings.ron stay, and the list is reread, so that its row shows what
// is left of it; any failed job rereads the list, which it may have changed.
TEST_F(JobOutcomes, ADeletionThatStoppedPartwayAndAFailedJobRereadTheList) {
  add_mod("foo", mod_ron("foo", "Foo", "1.2.0"));
  add_mod("half", mod_ron("half", "Half", "1.0.0"));
  const std::string settings = odd_settings(mods(), "[\"foo\", \"half\"]");
  write_settings_text(settings);
  open();
  ASSERT_EQ(app->installed.size(), 2u);
  // Index 1 is half, as foo comes first. An entry holds a Manifest while its mod.ron reads, and a
  // text once it does not.
  ASSERT_TRUE(std::holds_alternative<mods::Manifest>(app->installed[1].manifest));
  // Removed after open(), so the app can only learn of it by reading the folder again.
  fs::remove(mods() / "half/mod.ron");
  const std::string cause =
      (mods() / "half").string() + ": 2 entries were removed, the rest is left in place: the disc is busy";
  handle_job_message(*app, core::Result<JobOutcome>(std::unexpected(core::Error(cause))));
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  EXPECT_EQ(app->status->text, cause);
  // Unlike a Deleted outcome, the failure does not take the mod off the list.
  EXPECT_EQ(settings_bytes(), settings);
  EXPECT_EQ(app->active_ids, (std::vector<std::string>{"foo", "half"}));
  ASSERT_EQ(app->installed.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<std::string>(app->installed[1].manifest)) << "the list was not reread";

  // Again a change the app has not seen: this error has nothing to do with bar, yet bar has to
  // turn up, and ahead of foo and half.
  add_mod("bar", mod_ron("bar", "Bar", "1.0.0"));
  handle_job_message(*app, core::Result<JobOutcome>(std::unexpected(core::Error("the disc is full"))));
  EXPECT_EQ(status_text(), "the disc is full");
  ASSERT_EQ(app->installed.size(), 3u);
  EXPECT_EQ(app->installed[0].name, "bar");
}

// The list update after a job cannot write: the outcome's own text is shown all the same, and
// the list and the "on" or "off" say what the file really holds.
TEST_F(JobOutcomes, AFailedEditAfterAJobKeepsTheFileAndStillShowsTheText) {
  add_mod("foo", mod_ron("foo", "Foo", "1.2.0"));
  write_settings_text(odd_settings(mods(), "[]"));
  // Puts a folder with a file in it where the edit wants its temporary file, so the write fails
  // while settings.ron is still whole.
  dir.write("config/settings.ron.tmp/keep", "");
  open();
  handle_job_message(*app, Installed{"foo", true});
  ASSERT_TRUE(app->status);
  EXPECT_FALSE(app->status->is_error);
  // The outcome asked for the mod to be turned on, but the word follows the list as it is after
  // the failed edit.
  EXPECT_EQ(status_text(), "Installed Foo 1.2.0 (off).");
  EXPECT_EQ(settings_bytes(), odd_settings(mods(), "[]"));
  EXPECT_TRUE(app->active_ids.empty());
}

TEST_F(JobOutcomes, AnErrorShowsItsWholeChainAndChangesNothing) {
  add_mod("foo");
  write_settings_text(odd_settings(mods(), "[]"));
  open();
  core::Error error("No space left on device (os error 28)");
  // Each context goes in front of the text so far, so the last one added, "installing foo", is
  // read first and the cause last.
  error.context("copying /src/foo/big.bin").context("installing foo");
  handle_job_message(*app, std::unexpected(error));
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  EXPECT_EQ(app->status->text, "installing foo: copying /src/foo/big.bin: No space left on device (os error 28)");
  EXPECT_EQ(settings_bytes(), odd_settings(mods(), "[]"));
  frame();
  EXPECT_EQ(item(app->status->text).colour, (toolkit::Colour{226, 122, 96}));
}

// Most jobs here go through the start and spawn functions and end in run_job(). Where a test needs
// a job that it can hold or lose, it sets app->job itself from a promise.
class Jobs : public ManagerTest {};

TEST_F(Jobs, AFreshInstallRunsOnItsThreadAndTurnsTheModOn) {
  write_settings({});
  open();
  const fs::path source = testkit::write_mod_folder(dir / "src", "foo", mod_ron("foo", "Foo", "1.2.0"));
  start_install(*app, source);
  ASSERT_TRUE(app->job) << status_text();
  EXPECT_EQ(app->job->label, "Installing Foo 1.2.0\u2026");
  // Starting a job writes no status text; the text comes with the outcome.
  EXPECT_FALSE(app->status);
  ASSERT_TRUE(run_job());
  EXPECT_TRUE(driver.take_wake()) << "the job asks for a frame once it has sent";
  EXPECT_EQ(status_text(), "Installed Foo 1.2.0 (on).");
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"foo"}));
  EXPECT_TRUE(fs::is_regular_file(mods() / "foo" / "mod.ron"));
  EXPECT_EQ(platform.threads_started(), 1u);
}

// A pipe in a mod's folder: the install job ends with an error naming it, instead of waiting
// for a writer for good, and leaves nothing in the mods folder. The writer here opens the pipe
// as soon as anyone reads it, so a copy that opened it would go on (and succeed) rather than hang.
TEST_F(Jobs, AFolderWithAPipeEndsItsInstallWithAnError) {
  write_settings({});
  open();
  const fs::path source = testkit::write_mod_folder(dir / "src", "foo", mod_ron("foo", "Foo", "1.2.0"));
  const fs::path pipe = source / "data.bin";
  // Asserted before the writer thread exists: a fatal failure returns from the test, and returning
  // with an unjoined std::thread ends the program.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&] {
    // Opening a pipe for writing blocks until somebody opens it for reading.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  start_install(*app, source);
  // The result is kept and asserted only after the join, so that a job that did not end cannot
  // make the test return with the thread still running.
  const bool ended = run_job();
  // When the job has rightly left the pipe alone, the writer is still blocked in its open. This
  // read end lets it go on; without it the join would wait for good. O_NONBLOCK makes the open
  // return at once even with no writer there.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  EXPECT_THAT(status_text(), HasSubstr(pipe.string() + ": neither a file nor a folder (a pipe, socket or device)"));
  std::error_code ec;
  // With an error code is_empty() does not throw: for a missing folder it gives false, and the
  // second half of the condition then holds.
  EXPECT_TRUE(fs::is_empty(mods(), ec) || !fs::exists(mods())) << "no mod and no staging folder are left";
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {}));
  frame();
  EXPECT_TRUE(shown(status_text()));
}

// A pipe picked as a mod's .zip: the install's preparation, which reads the archive on the
// window's thread, refuses it at once instead of waiting for a writer with the window frozen.
TEST_F(Jobs, APipeNamedLikeAZipIsRefusedWithoutWaiting) {
  write_settings({});
  open();
  const fs::path pipe = dir / "foo.zip";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  start_install(*app, pipe);
  // Opened for the same reason as in the test above: the refused install never opens the pipe, and
  // the writer has to be released before the join.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  EXPECT_FALSE(app->job);
  EXPECT_FALSE(app->pending_confirm);
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  EXPECT_THAT(status_text(), HasSubstr(pipe.string() + ": a pipe, socket or device, not an archive"));
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {}));
}

TEST_F(Jobs, APresentIdWaitsForConfirmation) {
  add_mod("foo", mod_ron("foo", "Foo", "1.0.0"));
  // Its mod.ron does not read, yet the folder holds the id, so the install still has to ask.
  add_mod("bar", "broken");
  fs::create_directories(mods());
  write_settings({"foo"});
  open();
  for (const char* id : {"foo", "bar"}) {
    const fs::path source = testkit::write_mod_folder(dir / "src", id, mod_ron(id, "New", "2.0.0"));
    start_install(*app, source);
    EXPECT_FALSE(app->job) << id;
    ASSERT_TRUE(app->pending_confirm) << id;
    EXPECT_TRUE(std::holds_alternative<ReplaceInstall>(*app->pending_confirm));
    // Dropped by hand, so that the next round's check cannot be met by the question left over from
    // this one.
    app->pending_confirm.reset();
  }
  // Anything of that name counts, a plain file too.
  dir.write("mods/baz", "file");
  start_install(*app, testkit::write_mod_folder(dir / "src", "baz", mod_ron("baz")));
  EXPECT_TRUE(app->pending_confirm);
  // All three installs stopped at their question, so none of them got as far as a thread.
  EXPECT_EQ(platform.threads_started(), 0u);
}

TEST_F(Jobs, ARejectedSourceIsAnErrorAndStartsNothing) {
  write_settings({});
  open();
  // A folder without a mod.ron is no mod, so the install ends while the source is being prepared,
  // before any question or job.
  fs::create_directories(dir / "empty");
  start_install(*app, dir / "empty");
  EXPECT_FALSE(app->job);
  EXPECT_FALSE(app->pending_confirm);
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
}

TEST_F(Jobs, ABodyThatThrowsEndsTheJobWithAnError) {
  write_settings({});
  open();
  // The return type is written out because the body only throws and would otherwise be taken to
  // return void. The throw happens on the job's thread, where an exception that nobody caught
  // would end the whole program.
  start_job(*app, "Throwing\u2026", []() -> core::Result<JobOutcome> { throw std::runtime_error("vector::at"); });
  ASSERT_TRUE(run_job());
  EXPECT_EQ(status_text(), "the job stopped on an internal error: vector::at");
  EXPECT_TRUE(app->status->is_error);
}

TEST_F(Jobs, AJobThatEndsWithoutAResultIsEndedByThePoll) {
  write_settings({});
  open();
  {
    // The promise goes at the end of this block without a value. That makes the future ready with
    // a broken_promise error, which the next frame's poll has to turn into a status text.
    std::promise<core::Result<JobOutcome>> promise;
    app->job = ManagerJob{"Lost\u2026", promise.get_future()};
  }
  frame();
  EXPECT_FALSE(app->job);
  EXPECT_EQ(status_text(), "the job ended without a result");
}

TEST_F(Jobs, ARefusedThreadStoresNoJob) {
  write_settings({});
  open();
  // From here on the platform fails each request for a thread, so the install gets through its
  // preparation and stops only at the start of the job.
  platform.refuse_threads(true);
  start_install(*app, testkit::write_mod_folder(dir / "src", "foo", mod_ron("foo")));
  EXPECT_FALSE(app->job);
  EXPECT_EQ(status_text(), "cannot start the job: Resource temporarily unavailable");
  frame();
  EXPECT_TRUE(item("Install mod\u2026").enabled) << "the window is not left waiting";
}

TEST_F(Jobs, NoJobStartsWithoutAModsFolder) {
  write_settings({});
  open();
  // An empty path means there is no mods folder; the start has to check for it before it asks for
  // a thread.
  app->mods_dir.clear();
  spawn_delete(*app, "foo");
  EXPECT_FALSE(app->job);
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->is_error);
  EXPECT_EQ(platform.threads_started(), 0u);
}

TEST_F(Jobs, WhileAJobRunsTheWindowRepaintsAndTheControlsAreGreyed) {
  write_settings({});
  open();
  std::promise<core::Result<JobOutcome>> promise;
  app->job = ManagerJob{"Working\u2026", promise.get_future()};
  frame();
  // While a job is held the window asks to be drawn again after 100 ms, so its end is noticed
  // without any input.
  EXPECT_EQ(driver.repaint_after(), std::chrono::milliseconds(100));
  EXPECT_FALSE(item(ItemKind::menu_button, "Tools").enabled);
  EXPECT_FALSE(item("Install folder\u2026").enabled);
  EXPECT_FALSE(item("Install mod\u2026").enabled);
  promise.set_value(Deleted{"x"});
  // This frame takes the result and drops the job; the controls are looked up only after one more
  // frame has been drawn without it.
  frame();
  EXPECT_FALSE(app->job);
  frame();
  EXPECT_TRUE(item(ItemKind::menu_button, "Tools").enabled);
}

TEST_F(Jobs, TheHdImportTakesTheReplacementsFolderAndItsMode) {
  write_settings({});
  open();
  const fs::path textures = dir / "pcsx2" / "textures";
  fs::create_directories(textures / "TKLM-50826" / "replacements");
  dir.write("pcsx2/textures/TKLM-50826/replacements/0123456789abcdef-0000000000000013.png", "png");
  // Given the outer textures folder. The label below already names the replacements folder inside
  // it, so that is worked out before the job starts.
  spawn_hd_import(*app, textures);
  ASSERT_TRUE(app->job) << status_text();
  EXPECT_EQ(app->job->label,
            "Importing the HD texture pack from " + (textures / "TKLM-50826" / "replacements").string() + "\u2026");
  ASSERT_TRUE(run_job());
  EXPECT_EQ(status_text(),
            "Imported the HD texture pack (1 textures). The game converts its textures on its next start, which takes "
            "a while once.");
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"hd-textures"}));
  // A second import goes over the installed folder; a .zip path is taken as it is.
  spawn_hd_import(*app, dir / "pack.zip");
  // The archive is not there, yet a job starts: opening the .zip is the job's work, and so the
  // error comes from run_job().
  ASSERT_TRUE(app->job) << status_text();
  EXPECT_EQ(app->job->label, "Importing the HD texture pack from " + (dir / "pack.zip").string() + "\u2026");
  ASSERT_TRUE(run_job());
  EXPECT_TRUE(app->status->is_error) << "the zip does not exist";
  EXPECT_TRUE(fs::is_directory(mods() / "hd-textures" / "textures")) << "the failed import over it keeps the textures";
}

TEST_F(Jobs, AnHdImportOverAFileNamedLikeTheModFails) {
  write_settings({});
  // A plain file takes the name of the mod's folder, which the import must not treat as an
  // installed pack to go over.
  dir.write("mods/hd-textures", "a file");
  open();
  fs::create_directories(dir / "pack");
  dir.write("pack/0123456789abcdef-0000000000000013.png", "png");
  spawn_hd_import(*app, dir / "pack");
  // The clash is found by the job and not at its start, so the job has to run before the error can
  // be read.
  ASSERT_TRUE(run_job());
  EXPECT_TRUE(app->status->is_error);
  EXPECT_THAT(status_text(), HasSubstr("already exists"));
}

}  // namespace
}  // namespace brenvik::modmanager::testing
