// The fixture's views in headless frames: what each control does to a scripted pointer and
// keyboard, read back from the item registry.

#include <gtest/gtest.h>

#include "brenvik/modmanager/toolkit/headless.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "fixture_view.hpp"

namespace brenvik::modmanager::toolkit {
namespace {

using toolkit_fixture::FixtureState;

// Feeds a scripted pointer and keyboard to the fixture's view and checks both the FixtureState it
// changes and the items it draws. The constructor settles three frames, so the registry is filled
// before a test looks anything up. Moves, presses and wheel turns only take effect in the next
// frame, while click, click_at, hover and key are given the view and run frames themselves. After
// a change of state a test draws again before it reads what the change should have altered on
// screen.
class FixtureViews : public ::testing::Test {
 protected:
  FixtureViews() : driver(platform) { settle(); }

  // Points at the test's state instead of copying it, so every frame works on the same object that
  // the test reads and changes.
  struct Update {
    FixtureState* state;
    void operator()(Frame& frame) const { toolkit_fixture::fixture_update(*state, frame); }
  };
  Update update() { return Update{&state}; }
  void settle() { driver.frames(3, update()); }
  const Registry& frame() { return driver.frame(update()); }
  const Registry& click(std::string_view text) { return driver.click(text, update()); }
  const Item& item(std::string_view text) {
    const Item* found = driver.registry().find(text);
    // A missing item ends the test with its text in the message; returning a null item would crash
    // without saying which one was sought.
    if (!found) throw std::runtime_error("no item " + std::string(text));
    return *found;
  }
  bool shown(std::string_view text) { return driver.registry().find(text) != nullptr; }

  // The driver is built from the platform, so the platform is declared before it. The state comes
  // last, yet it is ready when the constructor's body draws the first frames.
  ScriptedPlatform platform;
  HeadlessDriver driver;
  FixtureState state;
};

TEST_F(FixtureViews, ClickCountsOncePerPressAndRelease) {
  EXPECT_TRUE(shown("Clicks: 0"));
  click("Click me");
  EXPECT_EQ(state.clicks, 1);
  // The count changes during the frame that takes the click, and the label is sure to show it in
  // the one after.
  frame();
  EXPECT_TRUE(shown("Clicks: 1"));
  // A press outside and a release over the button is no click.
  driver.move_pointer({5.0f, 790.0f});
  // Each step gets a frame of its own, so the view sees the press at one place and the release at
  // another.
  frame();
  driver.press_pointer();
  frame();
  driver.move_pointer(item("Click me").rect.centre());
  frame();
  driver.release_pointer();
  frame();
  EXPECT_EQ(state.clicks, 1);
}

TEST_F(FixtureViews, DisabledScopeAnswersNothing) {
  const Item disabled_button = item("Disabled button");
  EXPECT_FALSE(disabled_button.enabled);
  EXPECT_FALSE(item("Disabled check box").enabled);
  EXPECT_TRUE(item("A check box").enabled);
  click("Disabled button");
  EXPECT_EQ(state.disabled_clicks, 0);
  // The click left the pointer on the button, so a hover text would be due now if the button were
  // enabled.
  EXPECT_FALSE(shown("Never shown")) << "a disabled button shows no hover text";
  click("Disabled check box");
  EXPECT_FALSE(state.checked);
  // The same controls answer once the scope is enabled.
  state.disabled = false;
  settle();
  EXPECT_TRUE(item("Disabled button").enabled);
  click("Disabled button");
  EXPECT_EQ(state.disabled_clicks, 1);
}

TEST_F(FixtureViews, HoverTextShowsOnlyWhileHovered) {
  EXPECT_FALSE(shown("Hover text of the button"));
  driver.hover("Click me", update());
  const Item* tooltip = driver.registry().find(ItemKind::tooltip, "Hover text of the button");
  ASSERT_NE(tooltip, nullptr);
  driver.move_pointer({640.0f, 600.0f});
  driver.frames(2, update());
  EXPECT_FALSE(shown("Hover text of the button"));
  // The check box's hover text follows its state.
  driver.hover("A check box", update());
  // The box is still unchecked, so its text offers the other state.
  EXPECT_NE(driver.registry().find(ItemKind::tooltip, "Turn on"), nullptr);
}

TEST_F(FixtureViews, CheckBoxTogglesAndReportsItsState) {
  EXPECT_EQ(item("A check box").checked, false);
  click("A check box");
  EXPECT_TRUE(state.checked);
  // No further frame is needed here: the registry that click leaves behind already holds the new
  // state.
  EXPECT_EQ(item("A check box").checked, true);
  click("A check box");
  EXPECT_FALSE(state.checked);
}

TEST_F(FixtureViews, PaintedButtonClicksAndHasItsMinimumSize) {
  const Item arrow = item("Load earlier");
  EXPECT_EQ(arrow.kind, ItemKind::painted_button);
  EXPECT_GE(arrow.rect.width(), 30.0f);
  EXPECT_GE(arrow.rect.height(), 26.0f);
  click("Load earlier");
  EXPECT_EQ(state.arrow_clicks, 1);
}

TEST_F(FixtureViews, MenuEntryClosesTheMenuAndTheRestIsStillDrawn) {
  EXPECT_FALSE(shown("First entry"));
  click("Tools");
  ASSERT_TRUE(shown("First entry"));
  EXPECT_TRUE(shown("Third entry"));
  const Item* menu = driver.registry().find(ItemKind::menu, "Tools");
  ASSERT_NE(menu, nullptr);
  EXPECT_GE(menu->rect.width(), 260.0f) << "the pop-up's minimum width";
  // The release frame: the entry runs, closes the menu, and the entries after it are drawn.
  driver.move_pointer(item("First entry").rect.centre());
  frame();
  // The click is taken apart into its steps so that the registry of the release frame itself can
  // be read before another frame replaces it.
  driver.press_pointer();
  frame();
  driver.release_pointer();
  const Registry& released = frame();
  EXPECT_EQ(state.menu_entry, 1);
  EXPECT_NE(released.find("Second entry"), nullptr);
  EXPECT_NE(released.find("Third entry"), nullptr);
  EXPECT_NE(released.find(ItemKind::separator, ""), nullptr);
  // One frame after the release the menu is gone, so the entries seen above belonged to its last
  // drawing.
  frame();
  EXPECT_FALSE(shown("First entry"));
  // A click elsewhere closes it without an entry.
  click("Tools");
  ASSERT_TRUE(shown("Second entry"));
  driver.click_at({640.0f, 600.0f}, update());
  EXPECT_FALSE(shown("Second entry"));
  // Still the 1 from the first entry; had the closing click run an entry, the number would have
  // changed.
  EXPECT_EQ(state.menu_entry, 1);
}

TEST_F(FixtureViews, ComboChangesOrKeepsItsValue) {
  // A closed combo is found by the text of its current entry, so a changed choice shows as a combo
  // with another text.
  ASSERT_NE(driver.registry().find(ItemKind::combo, "every car"), nullptr);
  click("every car");
  ASSERT_NE(driver.registry().find(ItemKind::selectable, "no car"), nullptr);
  EXPECT_EQ(driver.registry().find(ItemKind::selectable, "every car")->checked, true);
  click("no car");
  EXPECT_EQ(state.choice, 2);
  EXPECT_EQ(driver.registry().find(ItemKind::selectable, "the extra cars"), nullptr) << "the list closed";
  ASSERT_NE(driver.registry().find(ItemKind::combo, "no car"), nullptr);
  // The current entry again: the value stays and the list closes.
  driver.click_at(driver.registry().find(ItemKind::combo, "no car")->rect.centre(), update());
  // While the list is open, the combo and its entry both carry "no car", so the lookups name the
  // kind to tell them apart.
  ASSERT_NE(driver.registry().find(ItemKind::selectable, "no car"), nullptr);
  driver.click_at(driver.registry().find(ItemKind::selectable, "no car")->rect.centre(), update());
  EXPECT_EQ(state.choice, 2);
  EXPECT_EQ(driver.registry().find(ItemKind::selectable, "no car"), nullptr);
}

TEST_F(FixtureViews, SectionIsKeptUnderItsTitle) {
  // For a section, checked tells whether it is open.
  EXPECT_EQ(item("Section (3 lines)").checked, false) << "closed when first shown";
  EXPECT_FALSE(shown("Section line 1"));
  click("Section (3 lines)");
  EXPECT_EQ(item("Section (3 lines)").checked, true);
  EXPECT_TRUE(shown("Section line 3"));
  // The title holds the line count, so going from 3 to 4 lines changes the title and with it the
  // key that the open state is kept under.
  state.section_lines = 4;
  settle();
  EXPECT_EQ(item("Section (4 lines)").checked, false) << "a new title is a new section";
  EXPECT_FALSE(shown("Section line 1"));
  state.section_lines = 3;
  settle();
  // The open state of the first title has outlasted the frames in which that title was not drawn.
  EXPECT_EQ(item("Section (3 lines)").checked, true);
}

TEST_F(FixtureViews, ScrollAreaKeepsItsMaximumAndFollowsTheBottom) {
  const Item* area = driver.registry().find(ItemKind::scroll_area, "");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->rect.height(), 120.0f);
  // Copied, because the frames drawn later may replace the item that area points to.
  const Rect view = area->rect;
  // A line counts as in view when it is drawn and lies wholly inside the area, with half a pixel
  // allowed at the bottom. A line that is missing from the registry is not in view, so no separate
  // check for null is needed.
  const auto in_view = [&](std::string_view text) {
    const Item* line = driver.registry().find(text);
    return line && line->rect.min.y >= view.min.y && line->rect.max.y <= view.max.y + 0.5f;
  };
  EXPECT_TRUE(in_view("Line 30 FAILED"));
  EXPECT_FALSE(shown("Line 1")) << "lines out of view are not drawn";
  state.log_lines = 45;
  settle();
  // The area stood at its end before the lines were added, so it moves along with them; its height
  // stays at the maximum.
  EXPECT_TRUE(in_view("Line 45"));
  EXPECT_EQ(driver.registry().find(ItemKind::scroll_area, "")->rect.height(), 120.0f);
  // Scrolled up, the area keeps its place while lines are added.
  driver.move_pointer(view.centre());
  // The wheel acts on what lies under the pointer, which is why the pointer is moved into the area
  // first. A positive amount scrolls up.
  driver.scroll_wheel(3.0f);
  settle();
  EXPECT_FALSE(in_view("Line 45"));
  state.log_lines = 60;
  settle();
  EXPECT_FALSE(shown("Line 60"));
}

TEST_F(FixtureViews, ScrollAreaShrinksToShortContent) {
  state.log_lines = 2;
  settle();
  const Item* area = driver.registry().find(ItemKind::scroll_area, "");
  ASSERT_NE(area, nullptr);
  const Item* last = driver.registry().find("Line 2");
  ASSERT_NE(last, nullptr);
  EXPECT_LT(area->rect.height(), 60.0f);
  // The area's lower edge meets the last line to within a pixel, so no empty space is kept below
  // short content.
  EXPECT_NEAR(area->rect.max.y, last->rect.max.y, 1.0f);
}

TEST_F(FixtureViews, ModalRequestsClosingOnEscapeAndBackdropClicks) {
  click("Ask to confirm");
  ASSERT_TRUE(shown("Delete Foo?"));
  EXPECT_NE(driver.registry().find(ItemKind::backdrop, ""), nullptr);
  // The backdrop blocks the rest of the window; a click on it asks to close.
  click("Click me");
  // The pointer is over the button, yet the backdrop takes the click: the button's count stays at
  // 0 and the close request is counted instead.
  EXPECT_EQ(state.clicks, 0);
  EXPECT_EQ(state.close_requests, 1);
  EXPECT_FALSE(shown("Delete Foo?"));
  click("Ask to confirm");
  ASSERT_TRUE(shown("Delete Foo?"));
  driver.key(Key::escape, update());
  EXPECT_EQ(state.close_requests, 2);
  // The frame that handles the key may still have drawn the dialog, so its absence is checked one
  // frame later.
  frame();
  EXPECT_FALSE(shown("Delete Foo?"));
  // Its own buttons answer without a close request.
  click("Ask to confirm");
  click("Cancel");
  // The count is unchanged since the Escape key, so Cancel closed the dialog by its own way and
  // not as a request.
  EXPECT_EQ(state.close_requests, 2);
  EXPECT_EQ(state.confirmed, 0);
  click("Ask to confirm");
  click("Delete");
  EXPECT_EQ(state.confirmed, 1);
  frame();
  EXPECT_FALSE(shown("Delete Foo?"));
  EXPECT_EQ(driver.registry().find(ItemKind::backdrop, ""), nullptr);
}

TEST_F(FixtureViews, RightToLeftRowPlacesTheFirstRightmost) {
  const Rect first = item("First").rect;
  const Rect second = item("Second").rect;
  const Rect third = item("Third").rect;
  // Comparing one item's left edge with the next one's right edge shows both the order and that
  // the two do not overlap.
  EXPECT_GT(first.min.x, second.max.x);
  EXPECT_GT(second.min.x, third.max.x);
  // The central panel is drawn after the top and bottom ones, so it is the last in the list.
  const Item* central = driver.registry().all(ItemKind::panel).back();
  EXPECT_NEAR(first.max.x, central->rect.max.x - 10.0f, 1.0f) << "against the panel's right margin";
}

TEST_F(FixtureViews, WrappingRowContinuesOnANewLine) {
  // A second driver with a window 520 wide draws the same state; the default driver's window
  // leaves the row enough room to stay on one line.
  HeadlessDriver narrow(platform, Theme{}, {520.0f, 800.0f});
  narrow.frames(3, update());
  const Item* spinner = narrow.registry().find(ItemKind::spinner, "");
  const Item* settings = narrow.registry().find_containing("Settings: ");
  ASSERT_NE(spinner, nullptr);
  ASSERT_NE(settings, nullptr);
  // The path starts below the spinner's lower edge, so it moved to a new line as a whole.
  EXPECT_GT(settings->rect.min.y, spinner->rect.max.y);
  EXPECT_LE(settings->rect.max.x, 520.0f);
}

TEST_F(FixtureViews, LinkOpensItsAddressThroughThePlatform) {
  // The scripted platform records the address, so the test opens no browser.
  click("Open the download page");
  ASSERT_EQ(platform.opened_urls().size(), 1u);
  EXPECT_EQ(platform.opened_urls()[0], toolkit_fixture::kPageAddress);
}

TEST_F(FixtureViews, PickerAnswerAndCancel) {
  // The answer has to be queued before the click, because the picker is asked while the click's
  // frames run.
  platform.queue_answer("/srv/pack");
  click("Pick a folder…");
  frame();
  EXPECT_TRUE(shown("Picked: /srv/pack"));
  platform.queue_cancel();
  click("Pick a folder…");
  frame();
  EXPECT_TRUE(shown("Picked: /srv/pack")) << "a cancel keeps the earlier answer";
  ASSERT_EQ(platform.picker_calls().size(), 2u);
  EXPECT_TRUE(platform.picker_calls()[0].folder);
  EXPECT_EQ(platform.picker_calls()[0].title, "A fixture folder");
}

TEST_F(FixtureViews, FloatingWindowClosesByItsButton) {
  click("Open the window");
  settle();
  const Item* window = driver.registry().find(ItemKind::window, "Floating window");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->rect.width(), 540.0f);
  // The close button sits at the title bar's right end.
  driver.click_at({window->rect.max.x - 14.0f, window->rect.min.y + 12.0f}, update());
  EXPECT_FALSE(state.window_open);
}

TEST_F(FixtureViews, PanelsShareTheScreen) {
  const auto panels = driver.registry().all(ItemKind::panel);
  // The panels come in drawing order: top, bottom, then the central one, which fills what the
  // others leave.
  ASSERT_EQ(panels.size(), 3u);
  EXPECT_EQ(panels[0]->rect.min.y, 0.0f);
  EXPECT_EQ(panels[1]->rect.max.y, 800.0f);
  // The shared edges are compared exactly, so neither a gap nor an overlap between the panels
  // passes.
  EXPECT_EQ(panels[2]->rect.min.y, panels[0]->rect.max.y);
  EXPECT_EQ(panels[2]->rect.max.y, panels[1]->rect.min.y);
  // Every item of the top panel lies inside it.
  EXPECT_LE(item("Tools").rect.max.y, panels[0]->rect.max.y);
}

TEST_F(FixtureViews, IdleFramesAskForNoRepaint) {
  frame();
  // A repaint asked for on every frame would keep an idle window drawing without end.
  EXPECT_FALSE(driver.repaint_requested());
  // Not while a hover text stands either, nor with a menu open, once each has shown.
  driver.hover("Click me", update());
  settle();
  EXPECT_NE(driver.registry().find(ItemKind::tooltip, "Hover text of the button"), nullptr);
  EXPECT_FALSE(driver.repaint_requested());
  click("Tools");
  settle();
  EXPECT_TRUE(shown("First entry"));
  EXPECT_FALSE(driver.repaint_requested());
  driver.click_at({640.0f, 600.0f}, update());
  // No value means that no timed repaint is asked for either, which the 100 milliseconds below are
  // set against.
  EXPECT_FALSE(driver.repaint_after().has_value());
  state.repaint_ms = 100;
  frame();
  EXPECT_EQ(driver.repaint_after(), std::chrono::milliseconds(100));
  driver.waker().wake();
  // Taking a wake also clears it, so one wake is reported once and the second call finds nothing.
  EXPECT_TRUE(driver.take_wake());
  EXPECT_FALSE(driver.take_wake());
}

}  // namespace
}  // namespace brenvik::modmanager::toolkit
