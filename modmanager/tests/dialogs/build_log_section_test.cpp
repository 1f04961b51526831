// The build log section: its title counts entries, FAILED entries show in the error colour,
// entries with line breaks are several display lines, and the index follows the log it shows.

#include <gtest/gtest.h>

#include <mutex>

#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/modmanager/dialogs/build_log_section.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/headless.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"

namespace brenvik::modmanager {
namespace {

using toolkit::Frame;
using toolkit::ItemKind;
using toolkit::Registry;
using toolkit::Ui;

// Draws the build log section without a real window and checks what it shows. The fixture owns the
// log and its index, and the same drawing callable serves each frame, so the index and the
// section's open state carry over from one frame to the next. Tests push entries, run frames or
// clicks, and then read the drawn items back from the driver's registry. The index test draws
// nothing and calls the index update directly with its own entries.
class BuildLogSection : public ::testing::Test {
 protected:
  BuildLogSection() : driver(platform) { driver.check_items_in_view(true); }

  struct Update {
    BuildLogSection* test;
    void operator()(Frame& frame) const {
      frame.central_panel([&](Ui& ui) { build_log_section(ui, *test->log, test->index); });
    }
  };
  const Registry& frames(int count = 3) { return driver.frames(count, Update{this}); }
  const Registry& click(std::string_view text) { return driver.click(text, Update{this}); }
  void push(std::string line) { gta5::build_log_push(*log, std::move(line)); }
  // Looks in what the driver last drew, so a frame has to run after a push before the new text can
  // be found. A null result means the text was not drawn, which some tests expect.
  const toolkit::Item* item(std::string_view text) { return driver.registry().find(text); }

  toolkit::ScriptedPlatform platform;
  toolkit::HeadlessDriver driver;
  std::shared_ptr<gta5::BuildLog> log = std::make_shared<gta5::BuildLog>();
  BuildLogIndex index;
};

TEST_F(BuildLogSection, AnEmptyLogShowsNoSection) {
  frames();
  EXPECT_TRUE(driver.registry().all(ItemKind::section).empty());
}

TEST_F(BuildLogSection, TitleCountsEntriesAndColoursFollowFailed) {
  push("Converting 3 cars\u2026");
  frames();
  const toolkit::Item* title = driver.registry().find(ItemKind::section, "Build log (1 lines)");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->checked, false) << "closed when first shown";
  EXPECT_EQ(title->colour, kMuted);
  // A closed section draws its title only, so the entry itself is not among the items.
  EXPECT_EQ(item("Converting 3 cars\u2026"), nullptr);

  push("FAILED");
  // One entry with two line breaks gives three display lines. The second and third do not contain
  // FAILED themselves and are still expected in the error colour, because the colour belongs to
  // the whole entry.
  push("bmw5: sultan FAILED: not a resource\n    at offset 0\n    giving up");
  // Lower-case "failed" does not mark an entry: the match depends on case.
  push("alfa: 2 failed attempts, then converted");
  frames();
  ASSERT_NE(driver.registry().find(ItemKind::section, "Build log (4 lines)"), nullptr) << "an entry of three lines counts once";
  click("Build log (4 lines)");
  EXPECT_EQ(driver.registry().find(ItemKind::section, "Build log (4 lines)")->checked, true);
  const struct {
    const char* text;
    toolkit::Colour colour;
  } expected[] = {
      {"Converting 3 cars\u2026", kDim},
      {"FAILED", kError},
      {"bmw5: sultan FAILED: not a resource", kError},
      {"    at offset 0", kError},
      {"    giving up", kError},
      {"alfa: 2 failed attempts, then converted", kDim},
  };
  // Starts below zero so that a first line drawn at y = 0 still passes the strict comparison.
  float last_y = -1.0f;
  for (const auto& e : expected) {
    const toolkit::Item* line = driver.registry().find(ItemKind::label, e.text);
    ASSERT_NE(line, nullptr) << e.text;
    EXPECT_EQ(line->colour, e.colour) << e.text;
    EXPECT_GT(line->rect.min.y, last_y) << e.text << " comes below the line before it";
    last_y = line->rect.min.y;
  }
  // Display lines, not entries: 1 + 1 + 3 + 1 = 6, while the title counts 4.
  EXPECT_EQ(index.lines.size(), 6u);

  // The opened section stays open as the count grows.
  push("Writing the mod\u2026");
  frames();
  EXPECT_EQ(driver.registry().find(ItemKind::section, "Build log (5 lines)")->checked, true);
  EXPECT_NE(item("Writing the mod\u2026"), nullptr);
}

TEST_F(BuildLogSection, TheIndexGrowsWithTheLogAndStartsOverForANewOne) {
  std::vector<std::string> lines = {"one", "two\nthree"};
  // The fixture's log is empty in this test; the entries come from the vector passed beside it.
  update_build_log_index(index, *log, lines);
  ASSERT_EQ(index.lines.size(), 3u);
  EXPECT_EQ(index.entries, 2u);
  EXPECT_EQ(index.lines[2].entry, 1u);
  // Offsets within the entry, with the end exclusive: in "two\nthree" the break is at 3, so
  // "three" runs from 4 to 9.
  EXPECT_EQ(index.lines[2].begin, 4u);
  EXPECT_EQ(index.lines[2].end, 9u);
  // Only the new entries are read: an entry already indexed is not looked at again.
  lines[0] = "changed\nlater";
  lines.push_back("four\n");
  update_build_log_index(index, *log, lines);
  // Three lines kept plus two for "four\n". Reading the changed first entry again would have given
  // six.
  ASSERT_EQ(index.lines.size(), 5u);
  EXPECT_EQ(index.lines[3].entry, 2u);
  EXPECT_EQ(index.lines[4].begin, index.lines[4].end) << "a trailing line break ends in an empty display line";
  // The next build's log: the index starts over.
  auto next = std::make_shared<gta5::BuildLog>();
  update_build_log_index(index, *next, {"new"});
  ASSERT_EQ(index.lines.size(), 1u);
  EXPECT_EQ(index.entries, 1u);
}

TEST_F(BuildLogSection, ALongLogDrawsTheLinesInViewAndFollowsTheBottom) {
  for (int i = 1; i <= 1000; ++i) push(fmt::format("line {}", i));
  frames();
  click("Build log (1000 lines)");
  frames();
  const toolkit::Item* area = driver.registry().find(ItemKind::scroll_area, "");
  ASSERT_NE(area, nullptr);
  EXPECT_LE(area->rect.height(), 221.0f) << "at most 220 points high";
  EXPECT_EQ(item("line 1"), nullptr) << "lines out of view are not drawn";
  const toolkit::Item* last = item("line 1000");
  ASSERT_NE(last, nullptr) << "the newest lines stay in view";
  // Counts every label drawn, so a section that laid out all 1000 lines would fail here even if
  // most were clipped.
  EXPECT_LT(driver.registry().all(ItemKind::label).size(), 40u);
}

// Lines pushed between single frames of an open log: each frame draws the lines it added, the
// newest lowest, whole in the log's view.
TEST_F(BuildLogSection, LinesAddedBeforeAFrameAreInViewInThatFrame) {
  for (int i = 1; i <= 40; ++i) push(fmt::format("line {}", i));
  frames();
  click("Build log (40 lines)");
  frames();
  for (int i = 41; i <= 60; i += (i % 3) + 1) {
    for (int j = i; j < i + (i % 3) + 1; ++j) push(fmt::format("line {}", j));
    const std::string newest = fmt::format("line {}", i + (i % 3));
    // A single frame, not the three that frames() runs by default: a view that reached the bottom
    // one frame late would go unnoticed with more.
    const Registry& registry = driver.frame(Update{this});
    const toolkit::Item* lowest = nullptr;
    for (const toolkit::Item* label : registry.all(ItemKind::label)) {
      // Picks the label by its bottom edge, so the check does not depend on the order in which the
      // registry lists the items.
      if (!lowest || label->rect.max.y > lowest->rect.max.y) lowest = label;
    }
    ASSERT_NE(lowest, nullptr);
    EXPECT_EQ(lowest->text, newest);
    ASSERT_TRUE(lowest->visible.has_value());
    EXPECT_LE(lowest->rect.max.y, lowest->visible->max.y) << newest << " lies below the log's view";
  }
}

TEST_F(BuildLogSection, AHugeLineIsDrawnCut) {
  {
    std::lock_guard lock(log->lock);  // not through the logger, which would print it
    log->lines.push_back(std::string(100000, 'x'));
  }
  frames();
  click("Build log (1 lines)");
  // Searched by a part of the text, since the drawn text is not the whole entry.
  const toolkit::Item* line = driver.registry().find_containing("xxx");
  ASSERT_NE(line, nullptr);
  // The ellipsis comes on top of the 2000 characters kept, and the other 98000 are left out.
  EXPECT_EQ(line->text, std::string(2000, 'x') + "\u2026");
}

}  // namespace
}  // namespace brenvik::modmanager
