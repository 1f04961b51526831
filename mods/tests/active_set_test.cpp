/*
 * Tests how a list of mod ids becomes an active set and a list of refused mods with their reasons.
 * A typical test writes mod folders into a temporary directory with add, passes ids in load order
 * to resolve, and compares the result. Active and refused mods both follow the order of the ids,
 * so tests reach into disabled by index. Other tests cover the message texts, the manifest rules,
 * the log lines and the search for existing folders.
 */
#include "brenvik/mods/lib/active_set.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "brenvik/core/log.hpp"
#include "brenvik/core/ron/writer.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mods {
namespace {

namespace log = core::log;
using ::testing::ElementsAre;
using testkit::ModRon;

ModRon ron_for(std::string id) {
  ModRon ron;
  ron.id = std::move(id);
  return ron;
}

semver::Version version(std::string_view text) { return semver::Version::parse(text).value(); }
semver::VersionReq requirement(std::string_view text) { return semver::VersionReq::parse(text).value(); }

// GoogleTest builds a new fixture for each test, so tests may reuse ids such as "a" without
// meeting folders or log lines left by another.
class ActiveSetTest : public ::testing::Test {
 protected:
  // LogLines expects an info record next to the warnings, so the filter must let info through.
  ActiveSetTest() { log::set_filter(log::parse_filter("info", log::Level::info)); }

  // A mod folder named `id` whose manifest declares the same id, with extra keys.
  std::filesystem::path add(std::string id, std::vector<std::string> extra = {}, std::string ver = "1.0.0",
                            std::string api = "0.60.0") {
    // id is copied here because it also names the folder below; the other arguments are used once
    // and moved.
    ModRon ron = ron_for(id);
    ron.version = std::move(ver);
    ron.api_version = std::move(api);
    ron.extra = std::move(extra);
    return testkit::write_mod_folder(dir.path(), id, testkit::mod_ron_text(ron));
  }
  ActiveMods resolve(std::vector<std::string> ids) { return resolve_active_mods(dir.path(), ids); }
  static std::vector<std::string> active_ids(const ActiveMods& mods) {
    std::vector<std::string> ids;
    for (const auto& mod : mods.active) ids.push_back(mod.id());
    return ids;
  }

  testkit::TempDir dir;
  log::CaptureSink capture;
};

// Fixes the exact wording. Ids are quoted with escapes, so a tab inside one shows as \t. The
// requirement "1.2" is printed as ^1.2, with its implied caret written out, and a version keeps
// its pre-release and build parts.
TEST_F(ActiveSetTest, ErrorTexts) {
  using namespace mod_errors;
  const std::pair<ModError, std::string> cases[] = {
      {InvalidId{}, "not a valid mod id (lower-case letters, digits, '-' and '_')"},
      {NotFound{}, "not found in the mods directory"},
      {BadManifest{"reading /m/mod.ron: No such file"}, "mod.ron: reading /m/mod.ron: No such file"},
      {IdMismatch{"b\"ar"}, "mod.ron declares id \"b\\\"ar\"; it must match the directory name"},
      {ListedTwice{}, "listed more than once"},
      {ApiVersion{version("0.61.0-rc.1+b7")}, "made for mod API 0.61.0-rc.1+b7, this build provides 0.60.0"},
      {DependencyNotEnabled{"a", requirement("1.2")}, "needs \"a\" (^1.2), which is not enabled"},
      {DependencyNotEnabled{"a", requirement("*")}, "needs \"a\" (*), which is not enabled"},
      {DependencyLater{"a"}, "needs \"a\", which must come earlier in the load order"},
      {DependencyDisabled{"a\t"}, "needs \"a\\t\", which is disabled"},
      {DependencyVersion{"a", requirement(">=2, <3"), version("1.4.0")}, "needs \"a\" >=2, <3, found 1.4.0"},
      {Conflict{"a"}, "conflicts with \"a\""},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(mod_error_text(error), text);
}

TEST_F(ActiveSetTest, ModIds) {
  // A valid id starts with a letter or digit; '-' and '_' may come later.
  for (std::string_view id : {"a", "0", "my-mod_2", "9lives"}) EXPECT_TRUE(is_valid_mod_id(id)) << id;
  // The é in UTF-8 shows that letters outside ASCII are refused, and "a\n" that the whole text is
  // matched. "a/b" and ".." matter because the id is also a folder name.
  for (std::string_view id : {"", "A", "-a", "_a", "a b", "a.b", "a/b", "caf\xC3\xA9", "..", "a\n"})
    EXPECT_FALSE(is_valid_mod_id(id)) << id;
}

TEST_F(ActiveSetTest, ListedTwiceComesBeforeTheIdCheck) {
  add("a");
  add("b");
  // The second "a" is refused and the first stays active. An id counts as listed even when it was
  // invalid, so "A" fails first as InvalidId and then as ListedTwice.
  const ActiveMods mods = resolve({"a", "b", "a", "A", "A"});
  EXPECT_THAT(active_ids(mods), ElementsAre("a", "b"));
  EXPECT_EQ(mods.disabled, (std::vector<DisabledMod>{{"a", mod_errors::ListedTwice{}},
                                                     {"A", mod_errors::InvalidId{}},
                                                     {"A", mod_errors::ListedTwice{}}}));
  EXPECT_EQ(mods.active[0].folder, dir.path() / "a");
  EXPECT_FALSE(mods.active[0].built);
}

// Each listed id but linked2 fails, and its index in disabled is its place in the list. real is on
// disk as the target of the link but is not listed.
TEST_F(ActiveSetTest, FoldersAndManifests) {
  testkit::write_mod_folder(dir.path(), "foo", testkit::mod_ron_text(ron_for("bar")));
  testkit::write_mod_folder(dir.path(), "broken", "Manifest(id: \"broken\"");
  // 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it, so the bytes are not valid
  // text.
  testkit::write_mod_folder(dir.path(), "latin1", std::string_view("(id: \"latin1\", name: \"\xE9\")"));
  std::filesystem::create_directories(dir.path() / "empty");
  dir.write("plainfile", "not a folder");
  add("real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
  testkit::write_mod_folder(dir.path(), "linked2", testkit::mod_ron_text(ron_for("linked2")));

  const ActiveMods mods = resolve({"foo", "broken", "latin1", "empty", "plainfile", "missing", "linked", "linked2"});
  EXPECT_THAT(active_ids(mods), ElementsAre("linked2"));
  // ASSERT stops the test here, as the indexed reads below would run past a shorter list.
  ASSERT_EQ(mods.disabled.size(), 7u);
  EXPECT_EQ(mods.disabled[0].reason, ModError{mod_errors::IdMismatch{"bar"}});
  const auto message = [&](std::size_t i) { return std::get<mod_errors::BadManifest>(mods.disabled[i].reason).message; };
  EXPECT_THAT(message(1), ::testing::StartsWith("1:"));
  EXPECT_EQ(message(2), "reading " + (dir.path() / "latin1/mod.ron").string() + ": stream did not contain valid UTF-8");
  // The text after the last colon is left open; just the path part is fixed.
  EXPECT_THAT(message(3), ::testing::StartsWith("reading " + (dir.path() / "empty/mod.ron").string() + ": "));
  EXPECT_EQ(mods.disabled[4].reason, ModError{mod_errors::NotFound{}});
  EXPECT_EQ(mods.disabled[5].reason, ModError{mod_errors::NotFound{}});
  // A linked folder counts as a folder; its manifest here declares the id "real".
  EXPECT_EQ(mods.disabled[6].reason, ModError{mod_errors::IdMismatch{"real"}});
}

TEST_F(ActiveSetTest, ApiVersions) {
  // Major and minor decide against 0.60: a higher patch, a pre-release and build metadata pass, as
  // does the older 0.0.1. 1.0.0 is refused though its minor is below 60, so major is compared
  // first.
  const std::pair<std::string, bool> cases[] = {{"0.60.0", true},  {"0.60.9", true},         {"0.0.1", true},
                                                {"0.60.0-alpha", true}, {"0.60.0+meta", true}, {"0.61.0", false},
                                                {"1.0.0", false}, {"1.60.0", false}};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ids.push_back("m" + std::to_string(i));
    add(ids.back(), {}, "1.0.0", cases[i].first);
  }
  const ActiveMods mods = resolve(ids);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const bool active = std::ranges::count(active_ids(mods), ids[i]) == 1;
    EXPECT_EQ(active, cases[i].second) << cases[i].first;
  }
  ASSERT_EQ(mods.disabled.size(), 3u);
  EXPECT_EQ(mod_error_text(mods.disabled[0].reason), "made for mod API 0.61.0, this build provides 0.60.0");
}

TEST_F(ActiveSetTest, Dependencies) {
  add("a", {}, "1.4.0");
  add("b", {R"(dependencies: [(id: "a")])"});
  // A bare "2" means ^2, that is 2.0.0 up to but not including 3.0.0, so 1.4.0 fails.
  add("c", {R"(dependencies: [(id: "a", version: "2")])"});
  add("d", {R"(dependencies: [(id: "zz", version: "~1.2")])"});
  // bad is listed but its manifest does not parse, so e gets DependencyDisabled; zz is not listed
  // at all, so d gets DependencyNotEnabled.
  add("e", {R"(dependencies: [(id: "bad")])"});
  testkit::write_mod_folder(dir.path(), "bad", "nonsense");
  add("pre", {}, "1.0.0-rc.1");
  // 1.0.0-rc.1 sorts before 1.0.0, so f fails; g names the pre-release itself and passes.
  add("f", {R"(dependencies: [(id: "pre", version: "1.0.0")])"});
  add("g", {R"(dependencies: [(id: "pre", version: "1.0.0-rc.1")])"});
  add("h", {R"(dependencies: [(id: "a", version: ">=1.4.0"), (id: "pre", version: ">=1.0.0-rc.1")])"});
  // "*" (also a dependency without a version) takes any release, but no pre-release.
  add("i", {R"(dependencies: [(id: "a", version: "*"), (id: "pre", version: "*")])"});
  add("j", {R"(dependencies: [(id: "pre")])"});

  // The order of the list counts, not just its contents: a is present but comes after b.
  EXPECT_EQ(resolve({"b", "a"}).disabled, (std::vector<DisabledMod>{{"b", mod_errors::DependencyLater{"a"}}}));
  // Twelve ids, five active and seven refused: bad takes index 0 in disabled, and c, d, e, f, i
  // and j follow as 1 to 6.
  const ActiveMods mods = resolve({"bad", "a", "b", "c", "d", "e", "pre", "f", "g", "h", "i", "j"});
  EXPECT_THAT(active_ids(mods), ElementsAre("a", "b", "pre", "g", "h"));
  ASSERT_EQ(mods.disabled.size(), 7u);
  EXPECT_EQ(mods.disabled[1], (DisabledMod{"c", mod_errors::DependencyVersion{"a", requirement("^2"), version("1.4.0")}}));
  EXPECT_EQ(mod_error_text(mods.disabled[1].reason), "needs \"a\" ^2, found 1.4.0");
  EXPECT_EQ(mod_error_text(mods.disabled[2].reason), "needs \"zz\" (~1.2), which is not enabled");
  EXPECT_EQ(mods.disabled[3], (DisabledMod{"e", mod_errors::DependencyDisabled{"bad"}}));
  EXPECT_EQ(mod_error_text(mods.disabled[4].reason), "needs \"pre\" ^1.0.0, found 1.0.0-rc.1");
  EXPECT_EQ(mods.disabled[5],
            (DisabledMod{"i", mod_errors::DependencyVersion{"pre", semver::VersionReq::any(), version("1.0.0-rc.1")}}));
  EXPECT_EQ(mod_error_text(mods.disabled[5].reason), "needs \"pre\" *, found 1.0.0-rc.1");
  EXPECT_EQ(mod_error_text(mods.disabled[6].reason), "needs \"pre\" *, found 1.0.0-rc.1");
}

TEST_F(ActiveSetTest, Conflicts) {
  add("a", {R"(conflicts: ["b"])"});
  add("b");
  add("c", {R"(conflicts: ["a"])"});
  // b declares no conflict itself, yet it is the one refused: a conflict counts whichever side
  // names it, and the earlier mod stays.
  const ActiveMods ab = resolve({"a", "b"});
  EXPECT_THAT(active_ids(ab), ElementsAre("a"));
  EXPECT_EQ(ab.disabled, (std::vector<DisabledMod>{{"b", mod_errors::Conflict{"a"}}}));
  // a conflicts with the active b; c names a, which is not active, so c stays.
  const ActiveMods bac = resolve({"b", "a", "c"});
  EXPECT_THAT(active_ids(bac), ElementsAre("b", "c"));
  EXPECT_EQ(bac.disabled, (std::vector<DisabledMod>{{"a", mod_errors::Conflict{"b"}}}));
  // Declared only by the later mod, against the earlier one.
  const ActiveMods ac = resolve({"a", "c"});
  EXPECT_THAT(active_ids(ac), ElementsAre("a"));
  EXPECT_EQ(ac.disabled, (std::vector<DisabledMod>{{"c", mod_errors::Conflict{"a"}}}));
}

TEST_F(ActiveSetTest, ManifestChecks) {
  // Gives one string for both outcomes, so a case can compare with "ok" or with the full error
  // text. The defaults form a valid manifest, and a failing case changes one thing in it.
  const auto check = [](std::vector<std::string> extra, std::string id = "m", std::string name = "Mod") {
    ModRon ron = ron_for(std::move(id));
    ron.name = std::move(name);
    ron.extra = std::move(extra);
    auto manifest = check_manifest(testkit::mod_ron_text(ron));
    return manifest ? std::string("ok") : manifest.error().full();
  };
  EXPECT_EQ(check({}), "ok");
  EXPECT_EQ(check({}, "M"), "invalid id \"M\" (lower-case letters, digits, '-' and '_')");
  EXPECT_EQ(check({}, "m", " \t "), "empty name");
  // "x" is fine and "Y" is not, so entries after the first are checked too.
  EXPECT_EQ(check({R"(dependencies: [(id: "x"), (id: "Y")])"}),
            "invalid dependency id \"Y\" (lower-case letters, digits, '-' and '_')");
  EXPECT_EQ(check({R"(dependencies: [(id: "m")])"}), "depends on itself");
  EXPECT_EQ(check({R"(conflicts: ["x y"])"}), "invalid conflict id \"x y\" (lower-case letters, digits, '-' and '_')");
  EXPECT_EQ(check({R"(conflicts: ["m"])"}), "conflicts with itself");
  EXPECT_EQ(check({R"(radio_divisions: [(x: 1, z: -2, division: 9), (x: 0, z: 0, division: 10)])"}),
            "radio division 10 is not 0\u20139");
  EXPECT_EQ(check({}, "m", "").substr(0, 10), "empty name");
  // The notation reader's own error comes first.
  EXPECT_THAT(check({"colour: 1"}), ::testing::HasSubstr("unknown field `colour`"));

  // Any ".." segment is refused, even in "a/../b", which would stay inside. A leading "./" fails
  // while "a/./b" passes. Both slashes count as separators, and a drive such as "C:x" fails.
  const std::pair<std::string, bool> scripts[] = {
      {"tools/run.wasm", true}, {"a/./b", true},       {"a//b", true},      {"a\\b", true},
      {"", false},              {"../x", false},       {"a/../b", false},   {"a\\..\\b", false},
      {"/abs", false},          {"\\abs", false},      {"C:x", false},      {"c:\\x", false},
      {"./x", false},           {".\\x", false},       {"..", false},       {"x/..", false},
  };
  for (const auto& [path, ok] : scripts) {
    // quote_string escapes the backslashes, so the manifest reader gets back the path as listed
    // here.
    const std::string list = "[" + core::ron::quote_string(path) + "]";
    EXPECT_EQ(check({"scripts: " + list}),
              ok ? "ok" : "script path " + core::quote(path) + " must be relative to scripts/ and stay inside it")
        << path;
    EXPECT_EQ(check({"warm_images: " + list}),
              ok ? "ok" : "warm_images: " + core::quote(path) + " must stay inside the mod (relative, no ..)")
        << path;
  }
}

TEST_F(ActiveSetTest, LogLines) {
  add("a", {}, "1.2.0");
  add("b", {}, "0.1.0-beta");
  // The active mods share one info line; each refused mod gets a warning of its own, in list
  // order. "a" appears in both, as its first listing stays active and its second is refused.
  log_active_mods(resolve({"a", "b", "Bad\"", "a"}));
  EXPECT_THAT(capture.texts(), ElementsAre("mods: a@1.2.0, b@0.1.0-beta",
                                           "mod \"Bad\\\"\" disabled: not a valid mod id (lower-case letters, digits, "
                                           "'-' and '_')",
                                           "mod \"a\" disabled: listed more than once"));
  const auto records = capture.records();
  EXPECT_EQ(records[0].level, log::Level::info);
  EXPECT_EQ(records[1].level, log::Level::warn);
  EXPECT_EQ(records[0].target, "brenvik_mods");
  // Without this the lines of the first call would still be in texts() and break the last
  // comparison.
  capture.clear();
  const ActiveMods none = resolve({});
  EXPECT_TRUE(none.active.empty());
  EXPECT_TRUE(none.disabled.empty());
  log_active_mods(none);
  EXPECT_THAT(capture.texts(), ElementsAre("mods: none active"));
}

TEST_F(ActiveSetTest, WorldChangingMods) {
  const auto ee = add("ee", {}, "1.0.0");
  // data/ee marks a mod as world-changing and data/iop does not, although both folders carry their
  // mod's own id.
  std::filesystem::create_directories(ee / "data/ee");
  const auto iop = add("iop");
  std::filesystem::create_directories(iop / "data/iop");
  std::filesystem::create_directories(add("veh") / "vehicles");
  std::filesystem::create_directories(add("wpn") / "weapons");
  add("lhd", {"left_hand_drive: true"});
  add("plain");
  const auto file = add("file");
  // Has the name of a folder that counts, but is a file, so changes_world must be false for this
  // mod.
  dir.write("file/weapons", "a file, not a folder");
  const ActiveMods mods = resolve({"ee", "iop", "veh", "wpn", "lhd", "plain", "file"});
  ASSERT_EQ(mods.active.size(), 7u);
  EXPECT_THAT(world_mod_labels(mods.active), ElementsAre("ee@1.0.0", "veh@1.0.0", "wpn@1.0.0", "lhd@1.0.0"));
  EXPECT_FALSE(changes_world(mods.active[1]));
  EXPECT_FALSE(changes_world(mods.active[6]));
}

TEST_F(ActiveSetTest, ExistingDirsInOrderWithTheirTags) {
  std::filesystem::create_directories(dir.path() / "x");
  std::filesystem::create_directories(dir.path() / "z");
  dir.write("file", "f");
  // A link to a folder is found in its own right, even though its target z is found as well.
  std::filesystem::create_directory_symlink(dir.path() / "z", dir.path() / "link");
  const std::vector<TaggedDir> candidates = {
      {dir.path() / "x", 1}, {dir.path() / "y", 2}, {dir.path() / "file", 3}, {dir.path() / "z", 4}, {dir.path() / "link", 5}};
  std::vector<TaggedDir> found;
  // next carries the place in the list from one call to the following one, so the search goes on
  // after the last hit and the loop ends.
  std::size_t next = 0;
  while (auto candidate = next_existing_dir(candidates, next)) found.push_back(*candidate);
  EXPECT_EQ(found, (std::vector<TaggedDir>{candidates[0], candidates[3], candidates[4]}));
}

}  // namespace
}  // namespace brenvik::mods
