/*
 * Checks how a run finds its mods, its settings and its folders. Mod ids come from the command
 * line, then the BRENVIK_MODS variable, then the settings file, which itself falls back to an
 * example beside it. The default folders come from the environment, with a private temporary
 * folder as the last resort. Tests change the environment through ScopedEnv objects and keep their
 * files in temporary directories.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/mods/lib/active_mod.hpp"
#include "brenvik/mods/lib/settings.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/scoped_env.hpp"

namespace brenvik::mods {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::ScopedEnv;
using Ids = std::vector<std::string>;

TEST(ModsEnv, SplitsTrimsAndDropsEmptyPieces) {
  struct Case {
    const char* value;
    Ids ids;
  };
  // Order and duplicates are kept: the third value names cars twice and gives it twice.
  const Case cases[] = {
      {"", {}},
      {" , ,\t, ", {}},
      {" cars , weapons,, cars ", {"cars", "weapons", "cars"}},
      {" a ,, b ,", {"a", "b"}},
      {"\u00a0a\u3000,\u2003b\u0085", {"a", "b"}},  // Unicode white space, not only ASCII blanks
      {"one", {"one"}},
      {"Mixed Case,x y", {"Mixed Case", "x y"}},  // ids stay as written; checking is the resolver's
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("BRENVIK_MODS", c.value);
    auto ids = read_mods_env();
    // Even a blank value must give a list, though an empty one. Absent and empty mean different
    // things to active_mod_ids.
    ASSERT_TRUE(ids.has_value()) << c.value;
    EXPECT_EQ(*ids, c.ids) << c.value;
    // The plain splitter must agree with the reader of the variable on each value.
    EXPECT_EQ(split_mod_ids(c.value), c.ids) << c.value;
  }
}

TEST(ModsEnv, UnsetOrNotUtf8IsAbsent) {
  {
    ScopedEnv env;
    env.unset("BRENVIK_MODS");
    EXPECT_FALSE(read_mods_env().has_value());
  }
  {
    ScopedEnv env;
    // The valid id before the bad bytes is not rescued; the whole value counts as absent.
    env.set("BRENVIK_MODS", "cars,\xed\xa0\x80");  // an encoded lone surrogate
    EXPECT_FALSE(read_mods_env().has_value());
  }
}

TEST(ModsEnv, ActiveIdsTakeTheCommandLineThenTheVariableThenTheSettings) {
  ModSettings settings;
  settings.mods = {"from_settings"};
  struct Case {
    // An empty optional means that no list was given on the command line, whereas an empty list is
    // an answer and stops the search.
    std::optional<Ids> given;
    std::optional<std::string> env;
    Ids expected;
  };
  // The first source that is present decides alone, and lists are never merged. With "a, b" in the
  // variable, from_settings does not appear.
  const Case cases[] = {
      {Ids{"cli"}, "env", {"cli"}},
      {Ids{}, "env", {}},                    // a vanilla run: the empty list decides
      {std::nullopt, "a, b", {"a", "b"}},
      {std::nullopt, "", {}},                // set but empty: no mod is active
      {std::nullopt, " , ", {}},
      {std::nullopt, std::nullopt, {"from_settings"}},
      {std::nullopt, "\xff", {"from_settings"}},  // not UTF-8 counts as not set
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.env)
      env.set("BRENVIK_MODS", *c.env);
    else
      env.unset("BRENVIK_MODS");
    EXPECT_EQ(active_mod_ids(c.given, settings), c.expected) << c.env.value_or("<unset>");
  }
}

TEST(SettingsPath, GivenFileThenConfigDirThenConfigFolder) {
  {
    ScopedEnv env;
    env.set("BRENVIK_CONFIG_DIR", "/etc/elsewhere");
    // A given file wins over the variable and is returned as written, not joined to the configured
    // folder.
    EXPECT_EQ(settings_file_path(std::filesystem::path("my.ron")), std::filesystem::path("my.ron"));
    EXPECT_EQ(settings_file_path(std::nullopt), std::filesystem::path("/etc/elsewhere/settings.ron"));
  }
  {
    ScopedEnv env;
    env.set("BRENVIK_CONFIG_DIR", "");  // the working folder
    // Set but empty still counts as set: joining an empty path with settings.ron gives plain
    // settings.ron, not the config/ path used when the variable is unset.
    EXPECT_EQ(settings_file_path(std::nullopt), std::filesystem::path("settings.ron"));
  }
  {
    ScopedEnv env;
    env.unset("BRENVIK_CONFIG_DIR");
    EXPECT_EQ(settings_file_path(std::nullopt), std::filesystem::path("config/settings.ron"));
  }
}

TEST(SettingsFile, ReadsTheFileOrFallsBackToTheExample) {
  testkit::TempDir dir;
  const auto settings = dir / "settings.ron";

  // Neither file: nothing, and the default record.
  EXPECT_EQ(read_settings_file(settings).value(), std::nullopt);
  EXPECT_EQ(load_mod_settings(settings).value(), ModSettings{});

  // Only the example.
  dir.write("settings.example.ron", "(mods: [\"example\"])");
  // The example is looked for in the same folder as the settings file.
  EXPECT_EQ(read_settings_file(settings).value(), std::optional<std::string>("(mods: [\"example\"])"));
  auto source = read_settings_source(settings).value();
  ASSERT_TRUE(source.has_value());
  // The source travels with the text, so that later messages can name the file that was really
  // read.
  EXPECT_EQ(source->source, dir / "settings.example.ron");
  EXPECT_THAT(load_mod_settings(settings)->mods, ElementsAre("example"));

  // The file itself wins over the example.
  dir.write("settings.ron", "(mods: [\"own\"])");
  EXPECT_THAT(load_mod_settings(settings)->mods, ElementsAre("own"));
  EXPECT_EQ(read_settings_source(settings).value()->source, settings);
}

TEST(SettingsFile, InvalidUtf8IsAReadingErrorWithoutFallback) {
  testkit::TempDir dir;
  // A lone E9 byte is é in Latin-1 but an unfinished sequence in UTF-8. The file exists, so the
  // valid example next to it must not be used in its place.
  const auto settings = dir.write("settings.ron", "(mods: [\"caf\xe9\"])");
  dir.write("settings.example.ron", "(mods: [\"example\"])");
  auto text = read_settings_file(settings);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "reading " + settings.string());
  EXPECT_EQ(text.error().root_cause(), "stream did not contain valid UTF-8");
  auto loaded = load_mod_settings(settings);
  ASSERT_FALSE(loaded.has_value());
  // The loader passes a reading error on unchanged and adds no text of its own.
  EXPECT_EQ(loaded.error(), text.error());
}

TEST(SettingsFile, UnreadableFileIsAReadingError) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "settings.ron");  // a folder cannot be read as a file
  // The example is usable, which shows that only a missing settings file leads to it. Other
  // failures are reported.
  dir.write("settings.example.ron", "()");
  auto result = read_settings_file(dir / "settings.ron");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "reading " + (dir / "settings.ron").string());
  EXPECT_THAT(result.error().full(), HasSubstr("os error"));
}

TEST(SettingsFile, BrokenExampleIsDroppedSilently) {
  testkit::TempDir dir;
  // A broken example counts as missing, in contrast to a broken settings file, which is an error.
  dir.write("settings.example.ron", "(mods: [\"\xff\"])");
  EXPECT_EQ(read_settings_file(dir / "settings.ron").value(), std::nullopt);
  EXPECT_EQ(load_mod_settings(dir / "settings.ron").value(), ModSettings{});

  // A folder in the example's place is ignored in the same way.
  std::filesystem::create_directories(dir / "other" / "settings.example.ron");
  EXPECT_EQ(read_settings_file(dir / "other" / "settings.ron").value(), std::nullopt);
}

TEST(SettingsFile, ParseErrorsNameTheFileTheTextCameFrom) {
  testkit::TempDir dir;
  const auto settings = dir / "settings.ron";
  // This example is valid UTF-8, so it is read and then fails to parse. The text "(mods: [\"a\"] "
  // fills columns 1 to 13, so the stray word is reported at 1:14.
  dir.write("settings.example.ron", "(mods: [\"a\"] oops)");
  auto from_example = load_mod_settings(settings);
  ASSERT_FALSE(from_example.has_value());
  EXPECT_EQ(from_example.error().message(), "parsing " + (dir / "settings.example.ron").string());
  EXPECT_THAT(from_example.error().root_cause(), StartsWith("1:14: "));

  dir.write("settings.ron", "(\n  mods: [],\n  mods: [],\n)");
  auto twice = load_mod_settings(settings);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "parsing " + settings.string());
  EXPECT_THAT(twice.error().root_cause(), StartsWith("3:3: "));
  EXPECT_THAT(twice.error().root_cause(), HasSubstr("`mods`"));
}

TEST(SettingsRecord, Table) {
  struct Case {
    const char* text;
    std::optional<ModSettings> expected;  // none: the text is refused
  };
  // Fields may come in any order, and absent ones keep their defaults. The record name may be left
  // out, but a wrong one is refused. Ids are neither trimmed nor freed of duplicates here, unlike
  // the trimmed ones from the variable. After the record, comments are accepted and a second
  // record is not.
  const Case cases[] = {
      {"()", ModSettings{}},
      {"", std::nullopt},
      {"(iso_path: \"/games/brenvik.iso\")", ModSettings{}},
      {"ModSettings(mods_dir: Some(\"~/mods\"), mods: [\"b\", \"a\", \"b\"], cache_dir: None,)",
       ModSettings{"~/mods", {"b", "a", "b"}, std::nullopt}},
      {"(cache_dir: Some(\"/c\"), mods: [\" spaced \"], mods_dir: None)", ModSettings{std::nullopt, {" spaced "}, "/c"}},
      // Unknown keys are skipped whatever their value is.
      {"(window: (w: 1, h: [1, 2, {\"k\": Some(3)}]), theme: Dark, mods: [\"x\"], extra: 'c')",
       ModSettings{std::nullopt, {"x"}, std::nullopt}},
      // Optional texts must be written Some(..) unless the file switches implicit values on.
      {"(mods_dir: \"/m\")", std::nullopt},
      {"#![enable(implicit_some)]\n(mods_dir: \"/m\")", ModSettings{"/m", {}, std::nullopt}},
      {"Settings(mods: [])", std::nullopt},
      {"(mods: [\"a\"]) // a comment\n/* and another */", ModSettings{std::nullopt, {"a"}, std::nullopt}},
      {"(mods: [\"a\"]) (mods: [])", std::nullopt},
      {"(mods: \"a\")", std::nullopt},
      {"(mods: [1])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_mod_settings(c.text);
    if (c.expected) {
      // The assertion stops the test before a failed result is dereferenced, and its message shows
      // the parser's error.
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().full();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

TEST(DefaultFolders, DataAndCacheHomes) {
  ScopedEnv env;
  // Both variables are set to different roots, so that mixing up the data and cache folders would
  // show.
  env.set("XDG_DATA_HOME", "/data/home").set("XDG_CACHE_HOME", "/cache/home");
  EXPECT_EQ(default_mods_dir().value(), std::filesystem::path("/data/home/brenvik-ostrave/mods"));
  EXPECT_EQ(local_app_dir().value(), std::filesystem::path("/cache/home/brenvik-ostrave"));

  // Without them the usual places below HOME serve: .local/share for the mods and .cache for the
  // cache.
  env.unset("XDG_DATA_HOME").unset("XDG_CACHE_HOME").set("HOME", "/home/someone");
  EXPECT_EQ(default_mods_dir().value(), std::filesystem::path("/home/someone/.local/share/brenvik-ostrave/mods"));
  EXPECT_EQ(local_app_dir().value(), std::filesystem::path("/home/someone/.cache/brenvik-ostrave"));
}

TEST(DefaultFolders, WithoutAHomeThePrivateTemporaryFolderServes) {
  testkit::TempDir tmp;
  ScopedEnv env;
  // TMPDIR points into this test's own directory, so the system's shared temporary folder is not
  // touched.
  env.unset("XDG_DATA_HOME").unset("XDG_CACHE_HOME").unset("HOME").set("TMPDIR", tmp.path().string());
  // The user id is part of the name, so different users get different folders.
  const auto private_dir = tmp / ("brenvik-" + std::to_string(::getuid()));
  EXPECT_EQ(default_mods_dir().value(), private_dir / "brenvik-ostrave" / "mods");
  // The first call has already created the private folder, so this one also checks that an
  // existing folder with the right owner and mode is accepted.
  EXPECT_EQ(local_app_dir().value(), private_dir / "brenvik-ostrave");

  struct stat st{};
  // lstat looks at the entry itself; stat would follow a symbolic link and let it pass for a
  // folder.
  ASSERT_EQ(::lstat(private_dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the permission bits and drops the file type. 0700 gives access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  // Nothing is created below the folder itself.
  EXPECT_FALSE(std::filesystem::exists(private_dir / "brenvik-ostrave"));
}

TEST(DefaultFolders, APlantedTemporaryFolderIsRefused) {
  testkit::TempDir tmp;
  const auto planted = tmp / ("brenvik-" + std::to_string(::getuid()));
  // The mode is set in a separate step because the process's umask cuts down the mode of a newly
  // created folder.
  std::filesystem::create_directories(planted);
  ::chmod(planted.c_str(), 0777);  // open to every user: someone else could have put it there
  ScopedEnv env;
  env.unset("XDG_DATA_HOME").unset("XDG_CACHE_HOME").unset("HOME").set("TMPDIR", tmp.path().string());
  // The folder belongs to the right user, so it is refused for its mode alone. The result is an
  // error; the mode is not corrected and no other folder is chosen.
  EXPECT_FALSE(default_mods_dir().has_value());
  EXPECT_FALSE(local_app_dir().has_value());

  // This removes an empty folder only, so it would throw if the refused calls had left something
  // inside.
  std::filesystem::remove(planted);
  std::filesystem::create_directory_symlink(tmp.path(), planted);  // a link is no private folder
  EXPECT_FALSE(default_mods_dir().has_value());
}

ActiveMod active(std::string id, std::string_view version) {
  ActiveMod mod;
  mod.manifest.id = std::move(id);
  mod.manifest.version = semver::Version::parse(version).value();
  // The id was moved into the manifest above, so it has to be read from there; the parameter no
  // longer holds a dependable value.
  mod.folder = "/mods/" + mod.manifest.id;
  return mod;
}

TEST(ModLabels, IdAtVersionInOrder) {
  // With no mods there are no labels, not one empty label.
  EXPECT_TRUE(mod_labels({}).empty());
  // The pre-release and build parts of the second version must both appear in its label. The
  // repeated mod shows that labels are not merged or sorted.
  const std::vector<ActiveMod> mods{active("cars", "1.2.0"), active("a-b_c", "0.1.0-beta.2+build7"),
                                    active("cars", "1.2.0")};
  EXPECT_THAT(mod_labels(mods), ElementsAre("cars@1.2.0", "a-b_c@0.1.0-beta.2+build7", "cars@1.2.0"));
}

}  // namespace
}  // namespace brenvik::mods
