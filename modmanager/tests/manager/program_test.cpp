// The program as a user starts it: --help, an unknown argument and no display to open a window on.

#include <gmock/gmock.h>

#include "brenvik/testkit/process.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::modmanager {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the built mod manager in a fresh temporary folder and checks its exit status and printed
// text, for the ways of starting it that end before a window is shown.
const std::filesystem::path kProgram = BRENVIK_MOD_MANAGER_PROGRAM;

TEST(Program, HelpNamesTheSettingsAndExitsZero) {
  testkit::TempDir dir;
  const auto run = testkit::run_program(kProgram, {"--help"}, {}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, StartsWith("Usage: brenvik-mod-manager"));
  EXPECT_THAT(run.out, HasSubstr("BRENVIK_CONFIG_DIR"));
}

TEST(Program, WithoutADisplayItSaysErrorAndExitsOne) {
  testkit::TempDir dir;
  // HOME is the test's own folder, so whatever the start looks up below it is not the developer's.
  const auto run = testkit::run_program(kProgram, {}, {{"HOME", dir.path().string()}}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, StartsWith("Error: cannot open the window: "));
  // The cause in the message has to name the variable that a user would need to set.
  EXPECT_THAT(run.err, HasSubstr("DISPLAY"));
  EXPECT_EQ(run.err.back(), '\n');
}

TEST(Program, AnUnknownArgumentExitsOne) {
  testkit::TempDir dir;
  const auto run = testkit::run_program(kProgram, {"--frobnicate"}, {}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, StartsWith("Error: unknown argument --frobnicate"));
}

}  // namespace
}  // namespace brenvik::modmanager
