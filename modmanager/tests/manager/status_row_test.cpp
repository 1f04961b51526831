// The status row: the two paths when nothing else is to say, the status in its colour, and a
// running job's spinner and label with the car count of the last build.

#include <gmock/gmock.h>

#include "manager/manager_fixture.hpp"

namespace brenvik::modmanager::testing {
namespace {

constexpr toolkit::Colour kDimColour{138, 141, 146};

class StatusRow : public ManagerTest {
 public:
  StatusRow() {
    write_settings({});
    open();
  }
  std::vector<const Item*> bottom(ItemKind kind) const {
    std::vector<const Item*> out;
    for (const Item& it : registry().items) {
      if (it.kind == kind && it.id.starts_with("bottom/")) out.push_back(&it);
    }
    return out;
  }
  void run_fake_job() {
    app->job = ManagerJob{"Converting the GTA V car pack\u2026", promise.get_future()};
  }
  std::promise<core::Result<JobOutcome>> promise;
};

TEST_F(StatusRow, ShowsThePathsWhenIdleAndQuiet) {
  const Item& mods_line = item("Mods folder: " + mods().string());
  const Item& settings_line = item("Settings: " + settings().string());
  EXPECT_EQ(mods_line.colour, kDimColour);
  EXPECT_EQ(settings_line.colour, kDimColour);
  EXPECT_TRUE(mods_line.id.starts_with("bottom/"));
}

TEST_F(StatusRow, ShowsTheStatusInItsColour) {
  app->status = StatusLine{false, "Deleted foo."};
  frame();
  EXPECT_EQ(item("Deleted foo.").colour, (toolkit::Colour{238, 238, 238}));
  EXPECT_EQ(registry().find_containing("Mods folder: "), nullptr);
  app->status = StatusLine{true, "reading /x: denied"};
  frame();
  EXPECT_EQ(item("reading /x: denied").colour, (toolkit::Colour{226, 122, 96}));
}

TEST_F(StatusRow, AJobShowsItsSpinnerAndLabel) {
  app->status = StatusLine{false, "Deleted foo."};
  run_fake_job();
  frame();
  EXPECT_EQ(bottom(ItemKind::spinner).size(), 1u);
  EXPECT_TRUE(shown("Converting the GTA V car pack\u2026"));
  EXPECT_TRUE(bottom(ItemKind::progress_bar).empty()) << "no build log yet";
  EXPECT_FALSE(shown("Deleted foo."));
  // A build whose count has not begun: still no bar.
  app->build_log = std::make_shared<gta5::BuildLog>();
  frame();
  EXPECT_TRUE(bottom(ItemKind::progress_bar).empty());
}

TEST_F(StatusRow, TheBarCountsTheCarsAsTheyAre) {
  run_fake_job();
  app->build_log = std::make_shared<gta5::BuildLog>();
  struct Case {
    std::uint64_t done, total;
    const char* text;
  };
  for (const Case& c : {Case{3, 10, "3 of 10 cars"}, Case{0, 1, "0 of 1 cars"}, Case{12, 10, "12 of 10 cars"}}) {
    app->build_log->done = c.done;
    app->build_log->total = c.total;
    frame();
    const auto bars = bottom(ItemKind::progress_bar);
    ASSERT_EQ(bars.size(), 1u) << c.text;
    EXPECT_EQ(bars[0]->text, c.text);
    EXPECT_EQ(bars[0]->rect.width(), 260.0f);
  }
  // The bar stays with the log: a later install job shows the last build's count.
  promise.set_value(Deleted{"x"});
  frame();
  std::promise<core::Result<JobOutcome>> install;
  app->job = ManagerJob{"Installing Foo 1.0.0\u2026", install.get_future()};
  frame();
  EXPECT_TRUE(shown("12 of 10 cars"));
  EXPECT_TRUE(shown("Installing Foo 1.0.0\u2026"));
}

}  // namespace
}  // namespace brenvik::modmanager::testing
