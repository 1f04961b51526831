// Finding the disc image for a car pack build: BRENVIK_ISO first, as it is set, else the
// iso_path of settings.ron read through its one-field record.

#include <gtest/gtest.h>

#include "brenvik/modmanager/dialogs/disc_path.hpp"
#include "brenvik/testkit/scoped_env.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::modmanager {
namespace {

namespace fs = std::filesystem;

// Checks where a car pack build takes its disc from. A table of cases runs through
// find_disc_image, each in a new folder with its own environment and settings files, after "{dir}"
// in the texts is replaced by that folder's path. The record parser is then called directly for
// what it accepts and refuses, and the last two tests cover bytes that are not UTF-8, which are
// fine in the environment value but make the settings unreadable.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An empty optional and an empty text differ here: {} leaves the variable unset or the file
// unwritten, while "" sets the variable to nothing.
struct DiscCase {
  const char* name;
  std::optional<const char*> env;       // BRENVIK_ISO; none: unset ("{dir}" is the test folder)
  std::optional<const char*> settings;  // settings.ron; none: no file
  std::optional<const char*> example;   // settings.example.ron; none: no file
  std::optional<const char*> found;     // the disc found, below the test folder; none: no disc
};

// Where no disc is expected, many cases still name disc.iso, which exists. With an empty
// environment value, for instance, the settings point to a real image, so a wrong fallback would
// show up as a disc found. The malformed records work the same way: only their form can be the
// reason for the refusal.
const DiscCase kDiscCases[] = {
    {"the environment wins", "{dir}/env.iso", R"((iso_path: Some("{dir}/disc.iso")))", {}, "env.iso"},
    {"the environment as set, not home-expanded", "~/disc.iso", {}, {}, {}},
    {"an empty environment value", "", R"((iso_path: Some("{dir}/disc.iso")))", {}, {}},
    {"an environment value naming nothing", "{dir}/gone.iso", R"((iso_path: Some("{dir}/disc.iso")))", {}, {}},
    {"a home path", {}, R"((iso_path: Some("~/disc.iso")))", {}, "home/disc.iso"},
    {"named Iso", {}, R"(Iso(iso_path: Some("{dir}/disc.iso")))", {}, "disc.iso"},
    {"other fields read over", {}, R"((mods_dir: Some("m"), mods: ["a", "b"], iso_path: Some("{dir}/disc.iso"), cache_dir: None,
       server: (port: 7777, tags: {"x": [1, 2]})) // a comment)", {}, "disc.iso"},
    {"an extracted disc folder", {}, R"((iso_path: Some("{dir}/disc-folder")))", {}, "disc-folder"},
    {"the example file stands in", {}, {}, R"((iso_path: Some("{dir}/disc.iso")))", "disc.iso"},
    {"a file that is not there", {}, R"((iso_path: Some("{dir}/gone.iso")))", {}, {}},
    {"None", {}, R"((iso_path: None))", {}, {}},
    {"no iso_path", {}, R"((mods: []))", {}, {}},
    {"iso_path twice", {}, R"((iso_path: Some("{dir}/disc.iso"), iso_path: Some("{dir}/disc.iso")))", {}, {}},
    {"another record name", {}, R"(Settings(iso_path: Some("{dir}/disc.iso")))", {}, {}},
    {"text after the record", {}, R"((iso_path: Some("{dir}/disc.iso")) x)", {}, {}},
    {"a bare text", {}, R"((iso_path: "{dir}/disc.iso"))", {}, {}},
    {"a bare text under the header", {}, "#![enable(implicit_some)]\n(iso_path: \"{dir}/disc.iso\")", {}, "disc.iso"},
    {"an empty text, not the program's folder", {}, R"((iso_path: Some("")))", {}, {}},
    {"no settings at all", {}, {}, {}, {}},
    {"settings that do not parse", {}, R"((iso_path: Some("{dir}/disc.iso"))", {}, {}},
};

TEST(DiscPath, FoundFromTheEnvironmentOrTheSettings) {
  for (const DiscCase& c : kDiscCases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const std::string root = dir.path().string();
    // Three images in different places, so the path found tells which source was used and whether
    // "~" was expanded.
    dir.write("env.iso", "image");
    dir.write("disc.iso", "image");
    dir.write("home/disc.iso", "image");
    fs::create_directories(dir / "disc-folder");
    testkit::ScopedEnv env;
    env.set("HOME", (dir / "home").string());
    if (c.env) env.set("BRENVIK_ISO", replace_all(*c.env, "{dir}", root));
    else env.unset("BRENVIK_ISO");
    fs::create_directories(dir / "config");
    if (c.settings) dir.write("config/settings.ron", replace_all(*c.settings, "{dir}", root));
    if (c.example) dir.write("config/settings.example.ron", replace_all(*c.example, "{dir}", root));

    // Only the path of settings.ron is passed in; the example file is found beside it.
    const auto found = find_disc_image(dir / "config" / "settings.ron");
    if (c.found) {
      EXPECT_EQ(found, std::optional<fs::path>(dir / *c.found));
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

TEST(DiscPath, TheIsoRecordRefusesWhatTheSettingsCannotMean) {
  EXPECT_EQ(parse_iso(R"((iso_path: Some("a")))")->iso_path, std::optional<std::string>("a"));
  // A record without the field is valid and means no disc path, unlike a repeated field or another
  // record name.
  EXPECT_EQ(parse_iso("()")->iso_path, std::nullopt);
  // Both values are None and so agree: the repetition itself is refused, and the error has to name
  // the field.
  const auto twice = parse_iso(R"((iso_path: None, iso_path: None))");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().full().find("iso_path"), std::string::npos) << twice.error().full();
  EXPECT_FALSE(parse_iso(R"(Other(iso_path: None))"));
  EXPECT_FALSE(parse_iso(R"((iso_path: None) (iso_path: None))"));
}

TEST(DiscPath, TheEnvironmentIsTakenAsBytes) {
  testkit::TempDir dir;
  testkit::ScopedEnv env;
  // The byte 0xff never occurs in UTF-8. The hex escape ends at the dot, which is no hex digit.
  const std::string name = (dir / "disc-\xff.iso").string();  // no valid UTF-8
  dir.write("disc-\xff.iso", "image");
  env.set("BRENVIK_ISO", name);
  EXPECT_EQ(find_disc_image(dir / "config" / "settings.ron"), std::optional<fs::path>(name));
}

TEST(DiscPath, UnreadableSettingsGiveNoDisc) {
  testkit::TempDir dir;
  testkit::ScopedEnv env;
  env.unset("BRENVIK_ISO");
  // The image exists, so finding no disc can only come from the settings file.
  dir.write("disc.iso", "image");
  // Not UTF-8: a read error, which the search does not pass on.
  dir.write("config/settings.ron", std::string("(iso_path: Some(\"") + (dir / "disc.iso").string() + "\")) // \xff");
  EXPECT_EQ(find_disc_image(dir / "config" / "settings.ron"), std::nullopt);
}

}  // namespace
}  // namespace brenvik::modmanager
