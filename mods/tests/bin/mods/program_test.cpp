// The mods program as a user runs it: its commands, their reports on standard output, what goes
// to standard error, and the exit statuses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_fixture.hpp"

namespace brenvik::mods::tool_test {
namespace {

constexpr std::string_view kUnknown = "unknown command {}; usage: mods [list|check|vehicles|models|voices|import-pcsx2]\n";

class ModsCommands : public ModsProgram {
 protected:
  // The first line of both `list` and `check`. The API version is written out here and in several
  // tests below, so a change of version has to be made in each of them.
  std::string header() const { return fmt::format("mods directory: {} (mod API 0.60.0)\n", mods().string()); }
};

TEST_F(ModsCommands, ListShowsEveryInstalledModWithItsState) {
  // `good` is listed twice, but `list` shows it once, as active. The second listing is reported by
  // `check`.
  settings(R"("good", "broken", "missing", "good")");
  mod("good", "Good mod", "1.2.0");
  mod("spare", "Spare mod", "0.3.1-beta");
  dir.write("mods/broken/mod.ron", "(id: \"broken\", name: \"x\"\n");
  // Neither this dotted folder nor the loose file below it appears in the list.
  dir.write("mods/.install-1234/mod.ron", "(id: \"x\")\n");
  dir.write("mods/notes.txt", "not a mod");
  std::filesystem::create_directories(mods() / "Zed");

  // Folders come in byte order, which puts Zed before the lower-case names; a mod that is enabled
  // but not found follows at the end.
  const std::string expected =
      header() +
      "  Zed  invalid mod.ron: reading " + (mods() / "Zed" / "mod.ron").string() + ": " +
      (mods() / "Zed" / "mod.ron").string() + ": No such file or directory (os error 2)  [not enabled]\n"
      "  broken  invalid mod.ron: 2:1: expected `,` or `)`, found the end of the text"
      "  [disabled: mod.ron: 2:1: expected `,` or `)`, found the end of the text]\n"
      "  good 1.2.0  Good mod  [active #1]\n"
      "  spare 0.3.1-beta  Spare mod  [not enabled]\n"
      "  missing  [disabled: not found in the mods directory]\n";
  // No command at all means `list`, and words after the command are ignored. The status is 0
  // although some mods are disabled, unlike with `check`.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"list"}, {"list", "extra", "words"}}) {
    const auto run = this->run(args);
    EXPECT_EQ(run.out, expected) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(ModsCommands, ListAndCheckWithoutAModsFolder) {
  // The settings name a mods folder that was never created. Both commands treat it as empty and
  // succeed.
  settings("");
  auto list = run({"list"});
  EXPECT_EQ(list.out, header() + "  no mods installed\n");
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.status, 0);
  auto check = run({"check"});
  EXPECT_EQ(check.out, header() + "  no mods active (vanilla)\n");
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.status, 0);
}

TEST_F(ModsCommands, CheckWithOneGoodAndOneBrokenModEndsWithStatusOne) {
  // The second `good` is turned down as a duplicate while the first stays active. One disabled
  // entry is enough for status 1, and the report still goes to standard output.
  settings(R"("good", "broken", "good")");
  mod("good", "Good mod", "1.2.0");
  dir.write("mods/broken/mod.ron", "(id: \"broken\", name: \"Broken\", version: \"1.0.0\", api_version: \"0.61.0\")\n");
  const auto run = this->run({"check"});
  EXPECT_EQ(run.out, header() +
                         "   1. good 1.2.0  Good mod\n"
                         "  --  broken: made for mod API 0.61.0, this build provides 0.60.0\n"
                         "  --  good: listed more than once\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

TEST_F(ModsCommands, CheckNumbersTheActiveModsInAFieldOfTwo) {
  std::string list;
  // Ten mods are the fewest that need a second digit, which shows that the number is padded: `
  // 9.` above `  10.`.
  for (int i = 1; i <= 10; ++i) {
    mod(fmt::format("m{:02}", i));
    list += fmt::format("{}\"m{:02}\"", i > 1 ? ", " : "", i);
  }
  settings(list);
  const auto run = this->run({"check"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\n   9. m09 1.0.0  Test mod\n  10. m10 1.0.0  Test mod\n"), std::string::npos) << run.out;
}

TEST_F(ModsCommands, AnUnknownCommandIsRefusedWithStatusTwo) {
  settings("");
  // Commands must match in full and in case, and there are no help options. The control character
  // in the last word has to reach the terminal escaped.
  for (const std::string word : {"List", "--help", "-h", "voice", "bad\x1b[31mword"}) {
    const auto run = this->run({word});
    EXPECT_EQ(run.out, "") << word;
    const std::string shown = word.starts_with("bad") ? "bad\\u{1b}[31mword" : word;
    EXPECT_EQ(run.err, fmt::format(fmt::runtime(kUnknown), shown)) << word;
    EXPECT_EQ(run.status, 2) << word;
  }
}

TEST_F(ModsCommands, ABrokenSettingsFileFailsEveryCommand) {
  // The settings are read before the command is looked at, so `nonsense` gets this error and
  // status 1, not the status 2 of an unknown command.
  dir.write("config/settings.ron", "(mods: [\n");
  const std::string expected = fmt::format(
      "Error: parsing {}\n\nCaused by:\n    2:1: expected a string, found the end of the text\n",
      (dir / "config" / "settings.ron").string());
  for (const std::string word : {"list", "nonsense"}) {
    const auto run = this->run({word});
    EXPECT_EQ(run.out, "") << word;
    EXPECT_EQ(run.err, expected) << word;
    EXPECT_EQ(run.status, 1) << word;
  }
}

TEST_F(ModsCommands, WithoutSettingsTheExampleFileOrNothingIsRead) {
  // No settings.ron: the example beside it is read.
  dir.write("config/settings.example.ron", "(mods_dir: Some(" + quoted(mods().string()) + "), mods: [\"gone\"])\n");
  auto run = this->run({"check"});
  EXPECT_EQ(run.out, header() + "  --  gone: not found in the mods directory\n");
  EXPECT_EQ(run.status, 1);
  // Neither file: the default mods folder below the user's data folder; BRENVIK_MODS lists mods.
  std::filesystem::remove(dir / "config" / "settings.example.ron");
  // Names are split at commas, blanks around them are trimmed and empty entries dropped, so this
  // gives a and b. With no settings at all, the mods folder falls back to one below XDG_DATA_HOME.
  env["BRENVIK_MODS"] = " a ,, b";
  run = this->run({"check"});
  EXPECT_EQ(run.out, fmt::format("mods directory: {} (mod API 0.60.0)\n", (dir / "data-home" / "brenvik-ostrave" / "mods").string()) +
                         "  --  a: not found in the mods directory\n  --  b: not found in the mods directory\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(ModsCommands, ATildeModsFolderStartsAtHome) {
  dir.write("config/settings.ron", "(mods_dir: Some(\"~/my mods\"))\n");
  auto run = this->run({"list"});
  EXPECT_EQ(run.out, fmt::format("mods directory: {} (mod API 0.60.0)\n  no mods installed\n", (dir / "home" / "my mods").string()));
  // Without HOME, `~` stands for USERPROFILE.
  env.erase("HOME");
  env["USERPROFILE"] = (dir / "profile").string();
  run = this->run({"list"});
  EXPECT_EQ(run.out, fmt::format("mods directory: {} (mod API 0.60.0)\n  no mods installed\n", (dir / "profile" / "my mods").string()));
}

TEST_F(ModsCommands, ModTextsReachTheTerminalWithoutControlCharacters) {
  settings(R"("evil")");
  // Sent raw, this name would be a terminal sequence that sets the window title, followed by a
  // carriage return. The list must show each control character as an escape.
  mod("evil", "Evil\x1b]0;owned\x07 mod\r");
  const auto run = this->run({"list"});
  EXPECT_EQ(run.out, header() + "  evil 1.0.0  Evil\\u{1b}]0;owned\\u{7} mod\\u{d}  [active #1]\n");
}

TEST_F(ModsCommands, AModsFolderThatCannotBeListedFailsList) {
  // A missing mods folder counts as empty, but a file in its place is an error. The header is
  // printed before the folder is read, so it is on standard output even though the command fails.
  dir.write("mods", "a file where the folder should be");
  settings("");
  const auto run = this->run({"list"});
  EXPECT_EQ(run.out, header());
  EXPECT_EQ(run.err, fmt::format("Error: reading {}\n\nCaused by:\n    Not a directory (os error 20)\n", mods().string()));
  EXPECT_EQ(run.status, 1);
}

TEST_F(ModsCommands, VehiclesWithoutADiscSaysSo) {
  settings("");
  // The extra word is ignored here too. With no disc the command stops before printing anything to
  // standard output.
  const auto run = this->run({"vehicles", "ignored"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: no disc configured (BRENVIK_ISO or iso_path)\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(ModsCommands, VehiclesWithADiscImageThatIsMissingNamesIt) {
  settings("");
  // The message names the variable as well as the path, which tells the user where the wrong
  // setting came from. Both commands that need the disc must report it alike.
  env["BRENVIK_ISO"] = (dir / "gone.iso").string();
  for (const char* command : {"vehicles", "voices"}) {
    const auto run = this->run({command});
    EXPECT_EQ(run.err, fmt::format("Error: the disc image named by BRENVIK_ISO is missing: {}\n", (dir / "gone.iso").string()))
        << command;
    EXPECT_EQ(run.status, 1) << command;
  }
}

TEST_F(ModsCommands, VehiclesWithADiscThatDoesNotOpen) {
  settings("");
  dir.write("not-a-disc.iso", "nothing like an image");
  env["BRENVIK_ISO"] = (dir / "not-a-disc.iso").string();
  const auto run = this->run({"vehicles"});
  EXPECT_EQ(run.out, "");
  // This file exists but is no disc image. Only the start of the message is fixed, so the wording
  // of the cause may change without breaking the test.
  EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace brenvik::mods::tool_test
