// The game-mod configuration's order of precedence: command line, environment, settings file.
#include "brenvik/server/config/game_mod_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/assets/disc/locate.hpp"
#include "brenvik/server/config/server_config.hpp"
#include "brenvik/testkit/scoped_env.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::server {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

// Runs one case in another working folder and goes back after it.
class ScopedWorkingFolder {
 public:
  // The member initialiser saves the current folder before the body changes it. The folder must
  // already exist, since current_path throws when the change fails.
  explicit ScopedWorkingFolder(const fs::path& folder) : was_(fs::current_path()) { fs::current_path(folder); }
  // The working folder belongs to the whole process, so without this step a relative path in the
  // next case would be looked up in the wrong folder.
  ~ScopedWorkingFolder() { fs::current_path(was_); }
  // A copy would run the destructor a second time and could switch the folder back at the wrong
  // moment.
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path was_;
};

// "{root}" is the case's own folder, "{program}" the folder of this test program.
std::string filled(std::string text, const fs::path& root) {
  // Replaces every occurrence of the key. Each search starts again from the beginning of the text,
  // so the value must not contain the key itself, or the loop would not end. With root /tmp/x,
  // "{root}/home" becomes "/tmp/x/home".
  const auto put = [&](std::string_view key, const std::string& value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  };
  put("{root}", root.string());
  // If the program's folder is not known, the key becomes empty text and "{program}/mods" turns
  // into "/mods".
  put("{program}", assets::program_dir().value_or(fs::path()).string());
  return text;
}

// An aggregate filled by position, so the order of the fields matters to the table below. Trailing
// fields that a case leaves out keep their defaults, which are the folders expected when nothing
// overrides them.
struct Case {
  std::string name;
  std::function<void(ServerConfig&)> command_line;
  std::map<std::string, std::optional<std::string>> env;  // over the base below; none: unset
  std::map<std::string, std::string> files;               // below {root}
  // What comes out: the folders and the ids, or else the message of the error.
  std::string mods_dir = "{root}/data/brenvik-ostrave/mods";
  // The ids must match in order as well as in content.
  Ids active = {};
  std::string cache_dir = "{root}/cache/brenvik-ostrave";
  // Empty means the load must succeed. When it is set, the three results above are not compared,
  // and such cases fill them with empty values just to reach this field.
  std::string error = {};
};

// For the cases that leave the command line out of the decision: the default configuration goes to
// the loader unchanged.
void no_options(ServerConfig&) {}

// These values differ from those the cases put in the environment and on the command line, so a
// result shows which source it came from.
const std::string settings_with_everything =
    "(mods_dir: Some(\"/from/settings/mods\"), mods: [\"s1\", \"s2\"], cache_dir: Some(\"/from/settings/cache\"))";

// Each case runs in {root}/work with HOME, XDG_DATA_HOME and XDG_CACHE_HOME below {root},
// BRENVIK_CONFIG_DIR {root}/config, and BRENVIK_MODS, BRENVIK_CACHE and USERPROFILE unset.
TEST(GameModConfig, EdgeCases) {
  // Each setting is resolved by itself. With "--with w", BRENVIK_MODS "a,b" and the full settings
  // file, the active mods are {"w"}, while both folders still come from the file.
  const std::vector<Case> cases = {
      {"every answer from the settings",
       no_options, {}, {{"config/settings.ron", settings_with_everything}},
       "/from/settings/mods", {"s1", "s2"}, "/from/settings/cache"},
      {"--vanilla with BRENVIK_MODS set: no active mods",
       [](ServerConfig& c) { c.with_mods = Ids{}; }, {{"BRENVIK_MODS", "a,b"}},
       {{"config/settings.ron", settings_with_everything}}, "/from/settings/mods", {}, "/from/settings/cache"},
      {"--with given: BRENVIK_MODS is ignored",
       [](ServerConfig& c) { c.with_mods = Ids{"w"}; }, {{"BRENVIK_MODS", "a,b"}},
       {{"config/settings.ron", settings_with_everything}}, "/from/settings/mods", {"w"}, "/from/settings/cache"},
      {"BRENVIK_MODS empty: no active mods though the settings list some",
       no_options, {{"BRENVIK_MODS", ""}}, {{"config/settings.ron", settings_with_everything}},
       "/from/settings/mods", {}, "/from/settings/cache"},
      {"BRENVIK_MODS split at commas, trimmed, empty pieces dropped",
       no_options, {{"BRENVIK_MODS", " a ,, b ,"}}, {{"config/settings.ron", settings_with_everything}},
       "/from/settings/mods", {"a", "b"}, "/from/settings/cache"},
      {"BRENVIK_MODS not UTF-8 counts as not set",
       no_options, {{"BRENVIK_MODS", "a,\xff"}}, {{"config/settings.ron", settings_with_everything}},
       "/from/settings/mods", {"s1", "s2"}, "/from/settings/cache"},
      {"BRENVIK_CONFIG_DIR empty: settings.ron in the working folder",
       no_options, {{"BRENVIK_CONFIG_DIR", ""}},
       {{"work/settings.ron", "(mods: [\"here\"])"}, {"config/settings.ron", "(mods: [\"not read\"])"}},
       "{root}/data/brenvik-ostrave/mods", {"here"}},
      {"BRENVIK_CONFIG_DIR unset: config/settings.ron below the working folder",
       no_options, {{"BRENVIK_CONFIG_DIR", std::nullopt}},
       {{"work/config/settings.ron", "(mods: [\"below\"])"}, {"config/settings.ron", "(mods: [\"not read\"])"}},
       "{root}/data/brenvik-ostrave/mods", {"below"}},
      {"--settings names the file",
       [](ServerConfig& c) { c.settings = "../elsewhere/mine.ron"; }, {},
       {{"elsewhere/mine.ron", "(mods: [\"mine\"])"}, {"config/settings.ron", "(mods: [\"not read\"])"}},
       "{root}/data/brenvik-ostrave/mods", {"mine"}},
      {"settings.ron missing: its example beside it",
       no_options, {}, {{"config/settings.example.ron", "(mods: [\"example\"])"}},
       "{root}/data/brenvik-ostrave/mods", {"example"}},
      {"a settings folder beginning with a tilde and a slash is taken from the home folder",
       no_options, {}, {{"config/settings.ron", "(mods_dir: Some(\"~/my mods\"), cache_dir: Some(\"~/my cache\"))"}},
       "{root}/home/my mods", {}, "{root}/home/my cache"},
      {"a relative settings folder is taken from the program's folder",
       no_options, {}, {{"config/settings.ron", "(mods_dir: Some(\"mods\"), cache_dir: Some(\"./cache/x\"))"}},
       "{program}/mods", {}, "{program}/cache/x"},
      {"--game-mods and --cache are used as typed, tilde or relative",
       [](ServerConfig& c) {
         // No shell expands this tilde, so the expected result keeps it. The same text inside a
         // settings file would become a path below the home folder.
         c.game_mods = "~/typed";
         c.cache = "rel/cache";
       },
       {{"BRENVIK_CACHE", "/from/env"}}, {{"config/settings.ron", settings_with_everything}},
       "~/typed", {"s1", "s2"}, "rel/cache"},
      {"BRENVIK_CACHE set: the settings' cache folder is not used",
       no_options, {{"BRENVIK_CACHE", "~/as set"}}, {{"config/settings.ron", settings_with_everything}},
       "/from/settings/mods", {"s1", "s2"}, "~/as set"},
      {"BRENVIK_CACHE set but empty: used as set",
       no_options, {{"BRENVIK_CACHE", ""}}, {{"config/settings.ron", settings_with_everything}},
       "/from/settings/mods", {"s1", "s2"}, ""},
      {"no settings files: the default folders and no active mods", no_options, {}, {}},
      {"no settings files: the active mods of the command line",
       [](ServerConfig& c) { c.with_mods = Ids{"a"}; }, {{"BRENVIK_MODS", "b"}}, {},
       "{root}/data/brenvik-ostrave/mods", {"a"}},
      {"no settings files: the active mods of BRENVIK_MODS", no_options, {{"BRENVIK_MODS", "b"}}, {},
       "{root}/data/brenvik-ostrave/mods", {"b"}},
      {"the settings are read even when the command line answers everything",
       [](ServerConfig& c) {
         c.game_mods = "m";
         // A list that is set but empty is an answer too, meaning no mods. It differs from an
         // unset with_mods, which lets the environment or the settings decide.
         c.with_mods = Ids{};
         c.cache = "c";
       },
       {}, {{"config/settings.ron", "(mods: oops)"}}, "", {}, "", "parsing {root}/config/settings.ron"},
      {"a settings file that cannot be read: no example taken",
       no_options, {}, {{"config/settings.ron/in a folder", ""}, {"config/settings.example.ron", "()"}}, "", {}, "",
       "reading {root}/config/settings.ron"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure below, since the expectations share the same lines for
    // the whole table.
    SCOPED_TRACE(c.name);
    testkit::TempDir root;
    // Parent folders come from the relative path. The case with "config/settings.ron/in a folder"
    // uses this to make settings.ron a folder, which exists but cannot be read as a file.
    for (const auto& [relative, text] : c.files) root.write(relative, text);
    // Most cases put no file below work, so it has to be made here before the working folder can
    // change to it.
    fs::create_directories(root / "work");
    // Every variable the cases touch has an entry here, so values from the machine running the
    // tests cannot leak into a result.
    std::map<std::string, std::optional<std::string>> env = {
        {"HOME", "{root}/home"},        {"XDG_DATA_HOME", "{root}/data"},        {"XDG_CACHE_HOME", "{root}/cache"},
        {"BRENVIK_CONFIG_DIR", "{root}/config"}, {"BRENVIK_MODS", std::nullopt}, {"BRENVIK_CACHE", std::nullopt},
        {"USERPROFILE", std::nullopt}};
    // A case's entry replaces the base entry, and one without a value turns a set variable into an
    // unset one.
    for (const auto& [name, value] : c.env) env[name] = value;
    testkit::ScopedEnv scoped;
    // The placeholders are filled in here because the root folder is new for each case and unknown
    // when the table is built.
    for (const auto& [name, value] : env) {
      if (value)
        scoped.set(name, filled(*value, root.path()));
      else
        scoped.unset(name);
    }
    // Declared after root, so it is destroyed first and the process has left the folder by the
    // time root goes away.
    const ScopedWorkingFolder in_work(root / "work");
    // Made after the environment and working folder are in place, so a default that depends on
    // them sees the case's values.
    ServerConfig config = server_config_default();
    c.command_line(config);

    const auto loaded = load_game_mod_config(config);
    if (!c.error.empty()) {
      // A failed assertion here leaves the whole test, so the remaining cases do not run.
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().message(), filled(c.error, root.path()));
      // There is no loaded value to compare after an expected error.
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().full();
    // Paths are compared element by element without asking the file system, so a leftover "."
    // would count as a difference. For "./cache/x" the result must be "{program}/cache/x", not
    // "{program}/./cache/x".
    EXPECT_EQ(loaded->mods_dir, fs::path(filled(c.mods_dir, root.path())));
    EXPECT_EQ(loaded->active_mods, c.active);
    EXPECT_EQ(loaded->cache_dir, fs::path(filled(c.cache_dir, root.path())));
  }
}

}  // namespace
}  // namespace brenvik::server
