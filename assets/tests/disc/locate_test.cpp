/*
 * Pins down how the disc image is found and how paths are expanded, by calling resolve_iso_path,
 * missing_disc_message, expand_home_dir and program_dir against real files. Those functions take
 * their input from process-wide state: environment variables, the working directory and settings
 * files on disk. Each test therefore builds a tree in a TempDir, points HOME, BRENVIK_ISO or the
 * working directory at it through guards, and then compares results. Guards are declared after the
 * TempDir, so they are destroyed first and the process has left the folder before the TempDir goes
 * away. Because that state is shared by the whole process, these tests cannot run side by side in
 * threads.
 */
#include "brenvik/assets/disc/locate.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::assets {
namespace {

using testkit::TempDir;

// Sets (or unsets) an environment variable for one test and restores it afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string because the pointer getenv returns may stop being
    // valid once setenv or unsetenv changes the variable. A variable that was unset leaves old_
    // empty, which the destructor turns back into unsetenv.
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Switches the working directory for one scope. The old directory is read in the initializer list,
// before the constructor body changes it.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CwdGuard() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// The settings file names an image that exists, so a nullopt in the second block can only come
// from the variable having decided. Each block's guard ends before the next begins, so the values
// do not stack.
TEST(ResolveIsoPath, EnvironmentDecidesWhenSet) {
  TempDir dir;
  const auto image = dir.write("game.iso", std::string_view("x"));
  dir.write("work/config/settings.ron", "(\n  iso_path: \"" + image.string() + "\",\n)\n");
  CwdGuard cwd(dir / "work");
  {
    EnvGuard env("BRENVIK_ISO", image.string());
    EXPECT_EQ(resolve_iso_path(), image);
  }
  {
    EnvGuard env("BRENVIK_ISO", (dir / "missing.iso").string());
    EXPECT_EQ(resolve_iso_path(), std::nullopt);  // the settings file is not consulted
  }
  {
    EnvGuard env("BRENVIK_ISO", std::string("\xff\xfe"));  // not UTF-8: counts as unset
    EXPECT_EQ(resolve_iso_path(), image);
  }
  EnvGuard env("BRENVIK_ISO", std::nullopt);
  EXPECT_EQ(resolve_iso_path(), image);
}

// The working directory is a/b/c while the settings under test sit in a/b/config, so each lookup
// has to climb at least one folder. HOME is the temporary folder, which makes "~/games/disc.iso"
// the file written here.
TEST(ResolveIsoPath, SettingsLinesFromTheNearestReadableFile) {
  TempDir dir;
  EnvGuard env("BRENVIK_ISO", std::nullopt);
  EnvGuard home("HOME", dir.path().string());
  dir.write("games/disc.iso", std::string_view("x"));
  std::filesystem::create_directories(dir / "a" / "b" / "c");
  CwdGuard cwd(dir / "a" / "b" / "c");

  // Cases expecting nullopt do double duty: a/config/settings.ron names a disc that exists, so if
  // the search went on past the nearer file the result would be that disc instead of nullopt.
  const struct {
    const char* what;
    std::string settings;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"white space and a home path", "(\r\n\t  iso_path: \"~/games/disc.iso\", // the disc\r\n)\r\n",
       dir / "games" / "disc.iso"},
      {"first matching line decides", "iso_path: \"~/nope.iso\"\niso_path: \"~/games/disc.iso\"\n", std::nullopt},
      {"single quotes", "iso_path: '~/games/disc.iso'\n", std::nullopt},
      {"no second quote", "iso_path: \"~/games/disc.iso\n", std::nullopt},
      {"no iso_path line", "(\n  mods_dir: \"~/mods\",\n)\n", std::nullopt},
      {"key must start the line", "# iso_path: \"~/games/disc.iso\"\n", std::nullopt},
  };
  // A further settings file up the tree is never consulted once a nearer one reads.
  dir.write("a/config/settings.ron", "iso_path: \"~/games/disc.iso\"\n");
  for (const auto& c : cases) {
    dir.write("a/b/config/settings.ron", c.settings);
    EXPECT_EQ(resolve_iso_path(), c.expected) << c.what;
  }

  // Not UTF-8: the search moves on to the parent folder.
  dir.write("a/b/config/settings.ron", std::string_view("iso_path: \"\xff\"\n"));
  EXPECT_EQ(resolve_iso_path(), dir / "games" / "disc.iso");
  // With the nearer file gone altogether, a/config/settings.ron answers, just as it does when the
  // nearer one cannot be decoded.
  std::filesystem::remove(dir / "a" / "b" / "config" / "settings.ron");
  EXPECT_EQ(resolve_iso_path(), dir / "games" / "disc.iso");

  // Larger than a settings file may be (a sparse gigabyte), or a pipe: unreadable, so the search
  // moves on, without reading the gigabyte or waiting for the pipe's writer.
  testkit::write_sparse_file(dir / "a/b/config/settings.ron", std::uint64_t{1} << 30);
  EXPECT_EQ(resolve_iso_path(), dir / "games" / "disc.iso");
  // The path has to be free before a pipe can be created under the same name.
  std::filesystem::remove(dir / "a" / "b" / "config" / "settings.ron");
  const testkit::NamedPipe pipe(dir / "a/b/config/settings.ron");
  EXPECT_EQ(resolve_iso_path(), dir / "games" / "disc.iso");
}

TEST(MissingDiscMessage, NamesTheMissingFileOfTheSettingThatDecides) {
  TempDir dir;
  EnvGuard home("HOME", dir.path().string());
  const auto image = dir.write("games/disc.iso", std::string_view("x"));
  std::filesystem::create_directories(dir / "work");
  CwdGuard cwd(dir / "work");
  // The message quotes the full path of the settings file that decided, so the expected text is
  // built from the same temporary folder.
  const std::string settings = (dir / "work/config/settings.ron").string();
  const struct {
    const char* what;
    std::optional<std::string> env;
    std::optional<std::string> settings;  // none: no settings file
    std::string message;
  } cases[] = {
      {"iso_path naming a missing file", std::nullopt, "(\n  iso_path: \"~/games/gone.iso\",\n)\n",
       fmt::format("the disc image named by iso_path in {} is missing: {}", settings, (dir / "games/gone.iso").string())},
      {"BRENVIK_ISO naming a missing file decides over the settings", (dir / "missing.iso").string(),
       "iso_path: \"~/games/disc.iso\"\n",
       fmt::format("the disc image named by BRENVIK_ISO is missing: {}", (dir / "missing.iso").string())},
      {"no iso_path line", std::nullopt, "(\n  mods_dir: \"~/mods\",\n)\n", "no disc configured (BRENVIK_ISO or iso_path)"},
      {"no settings file", std::nullopt, std::nullopt, "no disc configured (BRENVIK_ISO or iso_path)"},
  };
  // The settings file of the previous case is removed first, since a case without settings would
  // otherwise read it. Removing a file that is not there is no error for std::filesystem::remove,
  // which covers the first round.
  for (const auto& c : cases) {
    EnvGuard env("BRENVIK_ISO", c.env);
    std::filesystem::remove(dir / "work/config/settings.ron");
    if (c.settings) dir.write("work/config/settings.ron", *c.settings);
    EXPECT_EQ(resolve_iso_path(), std::nullopt) << c.what;
    EXPECT_EQ(missing_disc_message(), c.message) << c.what;
  }
  // An iso_path naming a file that is there: a disc is found.
  EnvGuard env("BRENVIK_ISO", std::nullopt);
  dir.write("work/config/settings.ron", "iso_path: \"~/games/disc.iso\"\n");
  EXPECT_EQ(resolve_iso_path(), image);
}

// Relative forms are resolved against the program's folder and not the working directory, hence
// program_dir() as the base. "~other" is no home form and counts as an ordinary relative name,
// while a URL comes back unchanged.
TEST(ExpandHomeDir, Forms) {
  const auto base = program_dir();
  ASSERT_TRUE(base);
  {
    EnvGuard home("HOME", std::string("/home/tester"));
    EXPECT_EQ(expand_home_dir("~"), "/home/tester");
    EXPECT_EQ(expand_home_dir("~/mods/x"), "/home/tester/mods/x");
    EXPECT_EQ(expand_home_dir("~\\mods"), "/home/tester/mods");
    EXPECT_EQ(expand_home_dir("~other"), *base / "~other");
    EXPECT_EQ(expand_home_dir("https://mirror.example/x"), "https://mirror.example/x");
    EXPECT_EQ(expand_home_dir("./data"), *base / "data");
    EXPECT_EQ(expand_home_dir("data/mods"), *base / "data" / "mods");
    EXPECT_EQ(expand_home_dir("/abs/path"), "/abs/path");
  }
  // Without HOME, the home folder is taken from USERPROFILE.
  EnvGuard home("HOME", std::nullopt);
  EnvGuard profile("USERPROFILE", std::string("/profile"));
  EXPECT_EQ(expand_home_dir("~"), "/profile");
  EXPECT_EQ(expand_home_dir("~/x"), "/profile/x");
}

TEST(ProgramDir, IsTheFolderOfTheRunningProgram) {
  const auto dir = program_dir();
  ASSERT_TRUE(dir);
  // The name is that of this test executable, so renaming the build target means changing it here
  // too.
  EXPECT_TRUE(std::filesystem::exists(*dir / "brenvik-assets-disc-tests"));
}

}  // namespace
}  // namespace brenvik::assets
