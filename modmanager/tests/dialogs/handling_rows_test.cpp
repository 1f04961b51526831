// The handling source rows: pickers with their titles and filter, "Clear" only while a value is
// set, cancels that keep the value, the combo's three choices, and no answer while disabled.

#include <gtest/gtest.h>

#include "brenvik/gta5/pack/build_driver.hpp"
#include "brenvik/modmanager/dialogs/handling_rows.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/headless.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"

namespace brenvik::modmanager {
namespace {

namespace fs = std::filesystem;
using gta5::HandlingChoice;
using toolkit::Frame;
using toolkit::ItemKind;
using toolkit::Registry;
using toolkit::Ui;

// Draws the three handling rows in a headless panel whose values are plain members of the fixture,
// edited in place by the rows. Each frame rebuilds the panel from those members, so a test can set
// one before a frame and read it back after a click. Picker answers are queued on the scripted
// platform before the click that asks for them. Lookups go to the driver's registry, which
// describes the last frame drawn, so some checks first draw more frames.
class HandlingRows : public ::testing::Test {
 protected:
  // The frames drawn here fill the registry, so a test can look up and click items at once. They
  // run in the body, after every member below has its starting value.
  HandlingRows() : driver(platform) { frames(); }

  // Holds only a pointer to the fixture, so each frame sees the members as they are at that
  // moment, not as they were when the functor was made.
  struct Update {
    HandlingRows* test;
    void operator()(Frame& frame) const {
      frame.central_panel([&](Ui& ui) {
        // One flag covers all three rows and is read again on every frame.
        ui.disabled(test->disabled, [&](Ui& scope) {
          scope.row({}, [&](Ui& row) { gta_data_row(row, test->gta_data_dir); });
          scope.row({}, [&](Ui& row) { handling_csv_row(row, test->handling_csv); });
          scope.row({}, [&](Ui& row) { gta_handling_row(row, test->gta_handling); });
        });
      });
    }
  };
  const Registry& frames(int count = 3) { return driver.frames(count, Update{this}); }
  const Registry& click(std::string_view text) { return driver.click(text, Update{this}); }
  // Counts by adding the comparison, 0 or 1 for each button. With one of the two paths set it
  // gives 1, with neither 0.
  std::size_t clear_buttons() const {
    std::size_t n = 0;
    for (const auto* item : driver.registry().all(ItemKind::button)) n += item->text == "Clear";
    return n;
  }

  // Declared before the driver, which is constructed with it: members are initialised in this
  // order and destroyed in the reverse one.
  toolkit::ScriptedPlatform platform;
  toolkit::HeadlessDriver driver;
  bool disabled = false;
  std::optional<fs::path> gta_data_dir;
  std::optional<fs::path> handling_csv;
  HandlingChoice gta_handling = HandlingChoice::EveryCar;
};

TEST_F(HandlingRows, AtTheStartNothingIsSet) {
  EXPECT_EQ(clear_buttons(), 0u);
  // A combo is found by the text of its current choice, so this lookup also proves that the choice
  // is "every car".
  ASSERT_NE(driver.registry().find(ItemKind::combo, "every car"), nullptr);
  const auto* label = driver.registry().find(ItemKind::label, "GTA's handling for");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->colour, kMuted);
  EXPECT_EQ(driver.registry().find(ItemKind::button, "GTA V's handling files\u2026")->colour, kMuted);
  EXPECT_EQ(driver.registry().find(ItemKind::button, "Own handling (CSV)\u2026")->colour, kMuted);
}

// The pick, the cancel and the clear follow each other on one fixture, each starting from the
// value the step before left.
TEST_F(HandlingRows, TheDataFolderIsPickedKeptOnCancelAndCleared) {
  platform.queue_answer("/data/gta v");
  // The click's release frame runs the picker; "Clear" shows in that same frame.
  driver.move_pointer(driver.registry().find("GTA V's handling files\u2026")->rect.centre());
  // The move, the press and the release get a frame each, so the registry returned by the last one
  // is exactly that of the release frame.
  driver.frame(Update{this});
  driver.press_pointer();
  driver.frame(Update{this});
  driver.release_pointer();
  const Registry& released = driver.frame(Update{this});
  EXPECT_EQ(gta_data_dir, std::optional<fs::path>("/data/gta v"));
  // This holds only if the row looks at the value after the picker has returned, not before.
  EXPECT_NE(released.find(ItemKind::button, "Clear"), nullptr);
  ASSERT_EQ(platform.picker_calls().size(), 1u);
  EXPECT_TRUE(platform.picker_calls()[0].folder);
  EXPECT_EQ(platform.picker_calls()[0].title, "GTA V's handling.meta / vehicles.meta folder");

  // The cancel comes while a folder is set: with an empty value, keeping it and resetting it would
  // look the same.
  platform.queue_cancel();
  click("GTA V's handling files\u2026");
  EXPECT_EQ(gta_data_dir, std::optional<fs::path>("/data/gta v")) << "a cancel keeps the folder";
  EXPECT_EQ(platform.picker_calls().size(), 2u);

  click("Clear");
  EXPECT_EQ(gta_data_dir, std::nullopt);
  frames();
  EXPECT_EQ(clear_buttons(), 0u);
}

TEST_F(HandlingRows, TheOwnHandlingFileIsOneCsvFile) {
  platform.queue_answer("/home/me/handling.csv");
  click("Own handling (CSV)\u2026");
  EXPECT_EQ(handling_csv, std::optional<fs::path>("/home/me/handling.csv"));
  ASSERT_EQ(platform.picker_calls().size(), 1u);
  const toolkit::PickerCall& call = platform.picker_calls()[0];
  EXPECT_FALSE(call.folder);
  EXPECT_EQ(call.title, "Own handling file");
  // The filter is optional, so it is asserted before the lines below dereference it.
  ASSERT_TRUE(call.filter);
  EXPECT_EQ(call.filter->name, "CSV");
  EXPECT_EQ(call.filter->extensions, std::vector<std::string>{"csv"});
  EXPECT_EQ(gta_data_dir, std::nullopt) << "the other row is untouched";
  EXPECT_EQ(clear_buttons(), 1u);
  // Only this row has a value, so there is one "Clear" and its text alone finds it.
  click("Clear");
  EXPECT_EQ(handling_csv, std::nullopt);
}

TEST_F(HandlingRows, TheComboSetsAChoiceAndKeepsTheCurrentOne) {
  click("every car");
  // Selectable items are the entries of the open list, so finding one also proves that the click
  // opened it.
  const auto* selected = driver.registry().find(ItemKind::selectable, "every car");
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->checked, true);
  std::vector<std::string> entries;
  for (const auto* item : driver.registry().all(ItemKind::selectable)) entries.push_back(item->text);
  // The whole vector is compared, so the order of the entries and the absence of a fourth are
  // checked too.
  EXPECT_EQ(entries, (std::vector<std::string>{"every car", "the extra cars", "no car"}));
  driver.click_at(driver.registry().find(ItemKind::selectable, "no car")->rect.centre(), Update{this});
  EXPECT_EQ(gta_handling, HandlingChoice::NoCar);
  frames();
  ASSERT_NE(driver.registry().find(ItemKind::combo, "no car"), nullptr);
  // The current entry: unchanged, and the list closes.
  click("no car");
  // The combo itself and its entry both read "no car" now, so the entry is found by its kind and
  // clicked at its centre.
  driver.click_at(driver.registry().find(ItemKind::selectable, "no car")->rect.centre(), Update{this});
  EXPECT_EQ(gta_handling, HandlingChoice::NoCar);
  EXPECT_EQ(driver.registry().find(ItemKind::selectable, "no car"), nullptr);
  EXPECT_EQ(handling_choice_text(HandlingChoice::ExtraCars), "the extra cars");
}

TEST_F(HandlingRows, DisabledRowsAnswerNothing) {
  // A value is set so that the data row has a "Clear" button to click at all.
  gta_data_dir = "/data";
  disabled = true;
  frames();
  // Were a disabled row to open its picker, this answer would replace "/data" and the check of the
  // folder would fail.
  platform.queue_answer("/elsewhere");
  click("GTA V's handling files\u2026");
  click("Own handling (CSV)\u2026");
  click("Clear");
  click("every car");
  EXPECT_TRUE(platform.picker_calls().empty());
  EXPECT_EQ(gta_data_dir, std::optional<fs::path>("/data"));
  EXPECT_EQ(driver.registry().find(ItemKind::selectable, "no car"), nullptr) << "the combo does not open";
  EXPECT_FALSE(driver.registry().find(ItemKind::combo, "every car")->enabled);
}

}  // namespace
}  // namespace brenvik::modmanager
