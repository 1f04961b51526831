// The toolkit's fixture in a real window under Xvfb on Mesa's software renderer: window
// properties, exact pixels, a modal opened by a click and closed by Escape, a scripted picker.

#include <gtest/gtest.h>

#include <cstdlib>

#include "brenvik/modmanager/toolkit/run.hpp"
#include "brenvik/modmanager/toolkit/scripted_platform.hpp"
#include "xvfb/harness.hpp"

namespace brenvik::modmanager::xvfb {
namespace {

// xdotool reads this as a regular expression; the caret ties it to the start of the title, and
// what follows the name is left open.
constexpr const char* kTitlePattern = "^Toolkit fixture";
constexpr toolkit::Colour kAccent{214, 196, 34};

TEST(FixtureWindow, TitleAndMinimumSizeReachTheWindowManagerHints) {
  XServer server;
  WindowProgram program(server, BRENVIK_TOOLKIT_FIXTURE, {});
  // Has to come before property(), click() and key(), which use the window id it stores. It also
  // waits for the first frame.
  program.window(kTitlePattern);
  EXPECT_EQ(program.property("_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"Toolkit fixture \u2013 every widget\"\n");
  EXPECT_NE(program.property("WM_NORMAL_HINTS").find("program specified minimum size: 820 by 520"), std::string::npos);
  // terminate() also throws if the program noted an item outside its window's visible part, so
  // this checks the layout as well as the exit status.
  EXPECT_EQ(program.terminate(), 0);
}

TEST(FixtureWindow, FilledRectangleCentreIsTheExactColour) {
  XServer server;
  WindowProgram program(server, BRENVIK_TOOLKIT_FIXTURE, {});
  program.window(kTitlePattern);
  // Settling means no new frame for 0.4 s, so the rectangles in this registry and the pixels of
  // the shot below describe the same picture.
  const toolkit::Registry registry = program.settle();
  // Without this the loop could pass over an empty list, and front() needs at least one item.
  ASSERT_GE(registry.all(toolkit::ItemKind::paint).size(), 2u);
  const Image image = program.shot();
  for (const toolkit::Item* paint : registry.all(toolkit::ItemKind::paint)) {
    EXPECT_EQ(image.at(paint->rect.centre()), kAccent) << paint->id;
  }
  // The title bar is 4 pixels wide: each of its columns is the accent at mid-height.
  const toolkit::Item* bar = registry.all(toolkit::ItemKind::paint).front();
  EXPECT_EQ(bar->rect.width(), 4.0f);
  // With tolerance 0 every pixel has to match: 4 columns × 26 rows = 104. A blended edge or a bar
  // off the pixel grid would lower the count.
  EXPECT_EQ(count_near(image, bar->rect, kAccent, 0), 4 * 26);
}

TEST(FixtureWindow, ClickOpensTheModalWhoseBackdropDarkensAndEscapeClosesIt) {
  XServer server;
  WindowProgram program(server, BRENVIK_TOOLKIT_FIXTURE, {});
  program.window(kTitlePattern);
  program.wait_for_text("Ask to confirm");
  const toolkit::Registry before = program.settle();
  // Points into `before`, which therefore has to stay alive and unchanged while the item is used.
  const toolkit::Item& probe_item = *before.find("Clicks: 0");
  const Image plain = program.shot();
  // A pixel of the panel's fill just left of the label.
  const toolkit::Vec2 probe{probe_item.rect.min.x - 3.0f, probe_item.rect.max.y + 2.0f};
  const toolkit::Colour lit = plain.at(probe);

  program.click(*before.find("Ask to confirm"));
  program.wait_for(
      [](const toolkit::Registry& r) { return r.find("Delete Foo?") != nullptr && !r.all(toolkit::ItemKind::modal).empty(); },
      "the modal");
  ASSERT_NE(program.settle().find("Delete Foo?"), nullptr);
  const toolkit::Colour dimmed = program.shot().at(probe);
  // The margin of 30 on the sum of the three channels demands a visible darkening and not a
  // rounding difference.
  EXPECT_LT(dimmed.r + dimmed.g + dimmed.b, lit.r + lit.g + lit.b - 30) << "the backdrop darkens what lies under it";

  program.key("Escape");
  program.wait_for([](const toolkit::Registry& r) { return r.find("Delete Foo?") == nullptr; }, "the modal to close");
  program.settle();
  // Exact equality: nothing of the backdrop may remain once the modal has closed.
  EXPECT_EQ(program.shot().at(probe), lit);
}

TEST(FixtureWindow, ScriptedPickerAnswerIsShown) {
  XServer server;
  WindowProgram program(server, BRENVIK_TOOLKIT_FIXTURE, {"--answer", "/srv/packs/first pack"});
  program.window(kTitlePattern);
  // Seen before the click, so the path that appears later is due to the picker. The path contains
  // a space to show that it stays one argument.
  program.wait_for_text("Picked: none");
  program.click_text("Pick a folder…");
  program.wait_for_text("Picked: /srv/packs/first pack");
}

TEST(FixtureWindow, SigtermEndsTheProgramWithStatusZero) {
  XServer server;
  WindowProgram program(server, BRENVIK_TOOLKIT_FIXTURE, {});
  program.window(kTitlePattern);
  program.wait_for_text("Click me");
  // The harness returns -1 for a program killed by a signal, so 0 means that it handled SIGTERM
  // and exited by itself.
  EXPECT_EQ(program.terminate(), 0);
}

// Only there to give the creation callback something to return; the test expects that callback not
// to run.
class FailingApp : public toolkit::App {
 public:
  void update(toolkit::Frame&) override {}
};

TEST(RunWithoutDisplay, FailsBeforeCreatingTheApp) {
  const char* saved = std::getenv("DISPLAY");
  // Copied before unsetenv, since the pointer from getenv may not stay valid once the variable is
  // removed.
  const std::string restore = saved ? saved : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  toolkit::ScriptedPlatform platform;
  bool created = false;
  toolkit::RunOptions options;
  options.app_name = "test";
  options.title = "test";
  const auto result = toolkit::run(options, platform, [&](toolkit::Creation&) {
    created = true;
    return std::make_unique<FailingApp>();
  });
  // Restored before the first ASSERT, which leaves the function when it fails and would skip this
  // line.
  if (saved) ::setenv("DISPLAY", restore.c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("cannot open the window"), std::string::npos) << result.error().full();
  EXPECT_NE(result.error().message().find("DISPLAY"), std::string::npos) << result.error().full();
  EXPECT_FALSE(created);
}

}  // namespace
}  // namespace brenvik::modmanager::xvfb
