// The confirmation of a delete or a replacing install: its texts, the answers that drop it
// (Escape, a click on the backdrop, Cancel) and the yes that starts the job; and the dialog
// window, which its close button closes only while the window is idle.

#include <gmock/gmock.h>

#include "brenvik/modmanager/jobs.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

// Puts a question into app->pending_confirm, answers it through the window and checks what became
// of the question, the job, the mods folder and settings.ron. A delete is asked by setting the
// question directly, while a replacement comes out of start_install() when the id is already in
// the mods folder. A no only drops the question; a yes also starts a job, which run_job() has to
// finish before the disk is checked. One test instead sets a job by hand to see when a dialog
// window closes.
class Confirmation : public ManagerTest {
 public:
  void ask_delete(bool linked = false) {
    app->pending_confirm = DeleteMod{"foo", "Foo", linked};
    settle();
  }
  // A button of the confirmation panel (the list's rows have their own "Delete").
  void answer(std::string_view text) {
    for (const Item& it : registry().items) {
      if (it.kind == ItemKind::button && it.text == text && it.id.starts_with("confirm/")) {
        click_item(it);
        return;
      }
    }
    // FAIL() leaves only this method, so the calling test goes on with the question still
    // unanswered.
    FAIL() << "no confirmation button " << text;
  }
};

TEST_F(Confirmation, EscapeBackdropAndCancelAnswerNo) {
  add_mod("foo", mod_ron("foo", "Foo"));
  write_settings({"foo"});
  open();
  const std::string before = settings_bytes();
  // Only the way of saying no differs between the entries. They are stored as callables because
  // each may run only once a question is showing.
  const std::vector<std::pair<const char*, std::function<void()>>> answers = {
      {"Escape", [&] { key(toolkit::Key::escape); }},
      {"a click on the backdrop", [&] { driver.click_at({20.0f, 780.0f}, update()); }},
      {"Cancel", [&] { answer("Cancel"); }},
  };
  // Inside the loop, answer is the callable of the pair and hides the fixture's method; the
  // "Cancel" entry above still calls the method.
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    ask_delete();
    ASSERT_TRUE(shown("Delete Foo?"));
    EXPECT_TRUE(shown("Its folder is deleted from the mods folder."));
    EXPECT_NE(registry().find(ItemKind::backdrop, ""), nullptr);
    EXPECT_FALSE(item("Install mod\u2026").enabled) << "the list is disabled while it waits";
    answer();
    frame();
    EXPECT_FALSE(app->pending_confirm);
    EXPECT_FALSE(app->job);
    EXPECT_FALSE(shown("Delete Foo?"));
    EXPECT_TRUE(fs::is_directory(mods() / "foo"));
    EXPECT_EQ(settings_bytes(), before);
  }
  // Counted over all three rounds: no answer started a thread, not even one that had already
  // ended.
  EXPECT_EQ(platform.threads_started(), 0u);
}

TEST_F(Confirmation, NoClickLeavesItWaiting) {
  write_settings({});
  open();
  // There is no mod foo on the disk here: the panel draws its texts from the question alone, and
  // the linked flag picks the one about the pack.
  ask_delete(true);
  driver.frames(5, update());
  EXPECT_TRUE(app->pending_confirm);
  EXPECT_TRUE(shown("The mod goes from the mods folder; the pack it links to stays where it is."));
}

TEST_F(Confirmation, YesDeletesTheModAndTakesItOffTheList) {
  add_mod("foo", mod_ron("foo", "Foo"));
  add_mod("bar");
  // foo is listed twice, and both entries have to go while bar stays.
  write_settings({"foo", "bar", "foo"});
  open();
  ask_delete();
  answer("Delete");
  EXPECT_FALSE(app->pending_confirm);
  ASSERT_TRUE(run_job());
  EXPECT_EQ(status_text(), "Deleted foo.");
  EXPECT_FALSE(fs::exists(mods() / "foo"));
  EXPECT_EQ(settings_bytes(), settings_text(mods(), {"bar"}));
}

TEST_F(Confirmation, YesReplacesTheInstalledModWithoutWritingTheList) {
  add_mod("foo", mod_ron("foo", "Foo", "1.0.0"));
  write_settings({"foo"});
  open();
  const std::string before = settings_bytes();
  start_install(*app, testkit::write_mod_folder(dir / "src", "foo", mod_ron("foo", "Foo", "2.0.0")));
  settle();
  ASSERT_TRUE(shown("Replace Foo 1.0.0?"));
  EXPECT_TRUE(shown("Foo 2.0.0 replaces it."));
  answer("Replace");
  ASSERT_TRUE(app->job) << status_text();
  EXPECT_EQ(app->job->label, "Installing Foo 2.0.0\u2026");
  ASSERT_TRUE(run_job());
  // "(on)" comes from the list, which held foo before the replacement and was not written.
  EXPECT_EQ(status_text(), "Installed Foo 2.0.0 (on).");
  EXPECT_EQ(settings_bytes(), before);
  EXPECT_EQ(installed_manifest(*app, "foo")->version.to_string(), "2.0.0");
}

TEST_F(Confirmation, ABrokenInstalledModIsAnInstalledCopy) {
  // The text does not parse, so there is no name or version to ask about, yet the folder still
  // counts as installed.
  add_mod("foo", "(broken");
  write_settings({});
  open();
  start_install(*app, testkit::write_mod_folder(dir / "src", "foo", mod_ron("foo", "Foo", "2.0.0")));
  settle();
  EXPECT_TRUE(shown("Replace an installed copy?"));
}

TEST_F(Confirmation, TheDialogClosesOnlyWhenIdle) {
  write_settings({});
  open();
  app->open_dialog = DialogKind::CarPack;
  settle();
  const Item* window = registry().find(ItemKind::window, "GTA V car pack");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->rect.width(), 540.0f);
  // The close button lies 14 left of the window's right edge and 12 below its top. The point is
  // copied, so it can be used again after later frames.
  const toolkit::Vec2 close{window->rect.max.x - 14.0f, window->rect.min.y + 12.0f};
  std::promise<core::Result<JobOutcome>> promise;
  // A job without a thread: it runs for as long as the promise has no value, so the test decides
  // when it ends.
  app->job = ManagerJob{"Working\u2026", promise.get_future()};
  driver.click_at(close, update());
  EXPECT_EQ(app->open_dialog, DialogKind::CarPack) << "a running job keeps it open";
  promise.set_value(Deleted{"x"});
  settle();
  EXPECT_FALSE(app->job);
  driver.click_at(close, update());
  EXPECT_FALSE(app->open_dialog);
  // The other dialog has its own title.
  app->open_dialog = DialogKind::HdTextures;
  settle();
  EXPECT_NE(registry().find(ItemKind::window, "HD texture pack (PCSX2)"), nullptr);
}

}  // namespace
}  // namespace brenvik::modmanager::testing
