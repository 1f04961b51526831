/*
 * Feeds mod.ron texts to parse_manifest and checks the record that comes out or the exact error.
 * Two helpers carry most of the tests: one builds a complete text around a few extra keys, the
 * other turns a parse into its error text or a marker for success. The reader checks form alone,
 * meaning keys, types, number ranges and version syntax, so some values pass here that a later
 * step is expected to judge. Errors begin with line and column, so a change to the text built by
 * the helper also shifts the positions that the tests expect. The last test covers the conversion
 * of a parsed radio division to float coordinates.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/mods/lib/manifest.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"

namespace brenvik::mods {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testkit::ModRon;
using testkit::mod_ron_text;

std::string with(std::vector<std::string> extra, bool record_name = true) {
  ModRon mod;
  mod.id = "cars";
  mod.extra = std::move(extra);
  mod.record_name = record_name;
  return mod_ron_text(mod);
}

// The marker for success cannot be mistaken for an error, because the parser's errors start with a
// line number.
std::string error_of(std::string_view text) {
  auto parsed = parse_manifest(text);
  if (parsed) return "<accepted>";
  return parsed.error().full();
}

TEST(Manifest, RequiredKeysAloneGiveTheDefaults) {
  auto m = parse_manifest(with({}));
  ASSERT_TRUE(m.has_value()) << m.error().full();
  EXPECT_EQ(m->id, "cars");
  // The name and both versions come from the ModRon helper, not from the parser. The defaults of
  // the parser are those checked from the description on.
  EXPECT_EQ(m->name, "Test mod");
  EXPECT_EQ(m->version.to_string(), "1.0.0");
  EXPECT_EQ(m->api_version.to_string(), "0.60.0");
  EXPECT_EQ(m->description, std::nullopt);
  EXPECT_TRUE(m->authors.empty());
  EXPECT_TRUE(m->dependencies.empty());
  EXPECT_TRUE(m->conflicts.empty());
  EXPECT_TRUE(m->scripts.empty());
  EXPECT_TRUE(m->radio_divisions.empty());
  EXPECT_TRUE(m->warm_images.empty());
  // The one switch here that is on unless the manifest turns it off; left_hand_drive starts out
  // false.
  EXPECT_TRUE(m->world_portals);
  EXPECT_EQ(m->normal_y, NormalY::OpenGl);
  EXPECT_FALSE(m->left_hand_drive);

  // With and without the record name, the same record.
  EXPECT_EQ(parse_manifest(with({}, false)).value(), *m);
  // The record name may be left out, but if it is given it must be the right one, even when the
  // fields are complete.
  EXPECT_THAT(error_of("Mod(id: \"a\", name: \"n\", version: \"1.0.0\", api_version: \"0.60.0\")"),
              HasSubstr("`Manifest`"));
}

TEST(Manifest, EveryKeyGiven) {
  // Mixes the accepted spellings in one text: comments around the record, nested records with and
  // without their name, integers in decimal, hexadecimal and binary, and a comma after the last
  // field.
  const std::string text = R"(// comment before the record
Manifest(
    id: "big-pack_2",
    name: "  Big pack  ",
    version: "1.0.0-beta.2+build7",
    api_version: "0.58.1",
    description: Some("Cars and more"),
    authors: ["Ann", "Bo", "Ann"],
    dependencies: [Dependency(id: "base"), (id: "lib", version: ">=0.2, <0.5")],
    conflicts: ["old-pack"],
    scripts: ["tools/run.lua", "../outside.lua"],
    world_portals: false,
    normal_y: DirectX,
    left_hand_drive: true,
    radio_divisions: [RadioDivision(x: -1200, z: 3400, division: 2), (x: 0x10, z: -0b11, division: 12)],
    warm_images: ["textures/a.png"],
) /* trailing comment */
)";
  auto m = parse_manifest(text);
  ASSERT_TRUE(m.has_value()) << m.error().full();
  EXPECT_EQ(m->id, "big-pack_2");
  EXPECT_EQ(m->name, "  Big pack  ");  // not trimmed here
  EXPECT_EQ(m->version.pre, "beta.2");
  EXPECT_EQ(m->version.build, "build7");
  EXPECT_EQ(m->api_version.to_string(), "0.58.1");
  EXPECT_EQ(m->description, std::optional<std::string>("Cars and more"));
  // Repeated entries are kept, as is their order.
  EXPECT_EQ(m->authors, (std::vector<std::string>{"Ann", "Bo", "Ann"}));
  ASSERT_EQ(m->dependencies.size(), 2u);
  EXPECT_EQ(m->dependencies[0].id, "base");
  EXPECT_TRUE(m->dependencies[0].version.comparators.empty());  // met by every version
  EXPECT_TRUE(m->dependencies[0].version.matches(semver::Version::parse("99.0.0").value()));
  EXPECT_EQ(m->dependencies[1].version.comparators.size(), 2u);
  // The comma in ">=0.2, <0.5" means that both parts must hold. 0.3.0 meets them, while 0.5.0
  // fails on the second, since the upper bound is exclusive.
  EXPECT_TRUE(m->dependencies[1].version.matches(semver::Version::parse("0.3.0").value()));
  EXPECT_FALSE(m->dependencies[1].version.matches(semver::Version::parse("0.5.0").value()));
  EXPECT_EQ(m->conflicts, std::vector<std::string>{"old-pack"});
  EXPECT_EQ(m->scripts, (std::vector<std::string>{"tools/run.lua", "../outside.lua"}));  // checked later
  EXPECT_FALSE(m->world_portals);
  EXPECT_EQ(m->normal_y, NormalY::DirectX);
  EXPECT_TRUE(m->left_hand_drive);
  // 0x10 reads as 16 and -0b11 as -3, so the sign also works in front of a base prefix.
  EXPECT_EQ(m->radio_divisions, (std::vector<RadioDivision>{{-1200, 3400, 2}, {16, -3, 12}}));
  EXPECT_EQ(m->warm_images, std::vector<std::string>{"textures/a.png"});
}

TEST(Manifest, KeyOrderDoesNotMatter) {
  const std::string a = "(id: \"a\", name: \"n\", version: \"1.2.3\", api_version: \"0.60.0\", authors: [\"x\"], "
                        "left_hand_drive: true)";
  // The second text also ends its last field with a comma, which must make no difference.
  const std::string b = "(left_hand_drive: true, authors: [\"x\"], api_version: \"0.60.0\", version: \"1.2.3\", "
                        "name: \"n\", id: \"a\",)";
  EXPECT_EQ(parse_manifest(a).value(), parse_manifest(b).value());
}

TEST(Manifest, Description) {
  EXPECT_THAT(error_of(with({"description: \"bare\""})), HasSubstr("expected"));
  // The attribute has to stand before the record, and it lets a bare string pass for an optional
  // value. Without it, as in the check above, the value must be wrapped in Some.
  EXPECT_EQ(parse_manifest("#![enable(implicit_some)]\n" + with({"description: \"bare\""}))->description,
            std::optional<std::string>("bare"));
  EXPECT_EQ(parse_manifest(with({"description: None"}))->description, std::nullopt);
  EXPECT_EQ(parse_manifest(with({"description: Some(\"\")"}))->description, std::optional<std::string>(""));
}

TEST(Manifest, MissingRequiredKeysAreNamedInDeclaredOrder) {
  struct Case {
    const char* text;
    const char* missing;
  };
  // If several keys are missing, the one declared first is named. The first row lacks both name
  // and version and the error says name; the row without any key says id. The order in which the
  // file gives its keys plays no part.
  const Case cases[] = {
      {"(id: \"a\", api_version: \"0.60.0\")", "`name`"},
      {"(version: \"1.0.0\", api_version: \"0.60.0\", name: \"n\")", "`id`"},
      {"(id: \"a\", name: \"n\", api_version: \"0.60.0\")", "`version`"},
      {"(id: \"a\", name: \"n\", version: \"1.0.0\")", "`api_version`"},
      {"()", "`id`"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(c.text);
    EXPECT_THAT(error, HasSubstr("missing field " + std::string(c.missing) + " of `Manifest`")) << c.text;
  }
  // The error names the record that lacks the field, here the nested one and not the manifest
  // around it.
  EXPECT_THAT(error_of(with({"dependencies: [(version: \"1\")]"})), HasSubstr("missing field `id` of `Dependency`"));
  EXPECT_THAT(error_of(with({"radio_divisions: [(division: 1, z: 2)]"})),
              HasSubstr("missing field `x` of `RadioDivision`"));
  EXPECT_THAT(error_of(with({"radio_divisions: [(x: 1, division: 1)]"})),
              HasSubstr("missing field `z` of `RadioDivision`"));
  EXPECT_THAT(error_of(with({"radio_divisions: [(z: 1, x: 1)]"})),
              HasSubstr("missing field `division` of `RadioDivision`"));
}

TEST(Manifest, UnknownAndRepeatedKeys) {
  // The order in which the fields are declared, which the error text follows. A new manifest key
  // has to be added here and in the table of full error texts below.
  const std::string all14 =
      "`id`, `name`, `version`, `api_version`, `description`, `authors`, `dependencies`, `conflicts`, "
      "`scripts`, `world_portals`, `normal_y`, `left_hand_drive`, `radio_divisions`, `warm_images`";
  // MatchesRegex must match the whole text, so this also checks that nothing follows the list of
  // fields.
  EXPECT_THAT(error_of(with({"author: \"me\""})),
              MatchesRegex("6:5: unknown field `author` of `Manifest`, expected one of " + all14));
  EXPECT_THAT(error_of(with({"dependencies: [(id: \"a\", versions: \"1\")]"})),
              HasSubstr("unknown field `versions` of `Dependency`, expected one of `id`, `version`"));
  EXPECT_THAT(error_of(with({"radio_divisions: [(x: 1, y: 2, z: 3, division: 1)]"})),
              HasSubstr("unknown field `y` of `RadioDivision`, expected one of `x`, `z`, `division`"));
  EXPECT_THAT(error_of(with({"authors: []", "authors: []"})), HasSubstr("7:5: duplicate field `authors`"));
  EXPECT_THAT(error_of(with({"dependencies: [Dep(id: \"a\")]"})), HasSubstr("`Dependency`"));
  EXPECT_THAT(error_of(with({"radio_divisions: [Point(x: 1, z: 1, division: 1)]"})), HasSubstr("`RadioDivision`"));
}

TEST(Manifest, ValueForms) {
  struct Case {
    std::string extra;
    bool accepted;
    const char* error_part;  // a part of the error when refused
  };
  // x and z take the signed 32-bit range and division takes 0 to 255. Both ends are tried, and so
  // is the first value beyond them: 2147483647 passes and 2147483648 does not. Underscores, a plus
  // sign and an octal prefix are accepted, while a decimal point is refused even for a whole
  // number such as 2.0.
  const Case cases[] = {
      {"normal_y: DirectX", true, ""},
      {"normal_y: OpenGl", true, ""},
      {"normal_y: directx", false, "`NormalY`"},
      {"normal_y: DirectX()", false, ""},
      {"world_portals: 1", false, ""},
      {"radio_divisions: [(x: -1200, z: 3400, division: 2)]", true, ""},
      {"radio_divisions: [(x: -2147483648, z: 2147483647, division: 255)]", true, ""},
      {"radio_divisions: [(x: 1_000, z: +0o17, division: 0)]", true, ""},
      {"radio_divisions: [(x: 1.5, z: 0, division: 0)]", false, ""},
      {"radio_divisions: [(x: 2147483648, z: 0, division: 0)]", false, "out of range"},
      {"radio_divisions: [(x: 0, z: -2147483649, division: 0)]", false, "out of range"},
      {"radio_divisions: [(x: 0, z: 0, division: 256)]", false, "out of range"},
      {"radio_divisions: [(x: 0, z: 0, division: -1)]", false, ""},
      {"radio_divisions: [(x: 0, z: 0, division: 2.0)]", false, ""},
      {"radio_divisions: [(x: 0, z: 0, division: 12)]", true, ""},  // the loader refuses it, not the reader
      {"authors: \"one\"", false, ""},
      {"conflicts: [\"a\",]", true, ""},
      {"scripts: [1]", false, ""},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(with({c.extra}));
    if (c.accepted) {
      EXPECT_EQ(error, "<accepted>") << c.extra;
    } else {
      EXPECT_NE(error, "<accepted>") << c.extra;
      // A refusal must carry a position whatever its cause, since a modder needs it to find the
      // spot in the file.
      EXPECT_THAT(error, MatchesRegex("[0-9]+:[0-9]+: .*")) << c.extra;
      EXPECT_THAT(error, HasSubstr(c.error_part)) << c.extra;
    }
  }
}

TEST(Manifest, Versions) {
  struct Case {
    const char* version;  // as it stands in the file
    bool accepted;
  };
  // The values are pasted into the text as they are, quotes included, which makes it possible to
  // try an unquoted number and a Some. A version needs exactly three numbers without leading
  // zeros, and surrounding blanks are not trimmed.
  const Case cases[] = {
      {"\"1.0.0-beta.2+build7\"", true}, {"\"0.0.0\"", true},   {"\"1.0\"", false},
      {"\"1\"", false},                  {"1", false},          {"\"1.0.0 \"", false},
      {"\"v1.0.0\"", false},             {"\"01.0.0\"", false}, {"Some(\"1.0.0\")", false},
  };
  // Each value is tried once as `version` and once as `api_version`, since both keys must follow
  // the same rules.
  for (const auto& c : cases) {
    const std::string text = std::string("(id: \"a\", name: \"n\", version: ") + c.version + ", api_version: \"0.60.0\")";
    EXPECT_EQ(parse_manifest(text).has_value(), c.accepted) << c.version;
    const std::string api = std::string("(id: \"a\", name: \"n\", version: \"1.0.0\", api_version: ") + c.version + ")";
    EXPECT_EQ(parse_manifest(api).has_value(), c.accepted) << c.version;
  }
  // The version parser's message comes at the string's position.
  EXPECT_THAT(error_of("(id: \"a\", name: \"n\", version: \"1.0\", api_version: \"0.60.0\")"), MatchesRegex("1:31: .+"));
}

TEST(Manifest, DependencyRequirements) {
  struct Case {
    const char* requirement;
    std::size_t comparators;  // when accepted
    bool accepted;
  };
  // A lone wildcard adds no comparator, because it limits nothing, while "1.*" still fixes the
  // major number and so gives one. Unlike a full version, a requirement may leave out the minor
  // and patch numbers.
  const Case cases[] = {
      {"*", 0, true},      {"x", 0, true},         {"X", 0, true},          {">=0.2, <0.5", 2, true},
      {"1.2", 1, true},    {"~1.2.3", 1, true},    {"=1.0.0-rc.1", 1, true}, {"1.*", 1, true},
      {"", 0, false},      {">=", 0, false},       {"1.2.3.4", 0, false},   {"nope", 0, false},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(with({std::string("dependencies: [(id: \"a\", version: \"") + c.requirement + "\")]"}));
    ASSERT_EQ(m.has_value(), c.accepted) << c.requirement;
    if (m) {
      EXPECT_EQ(m->dependencies[0].version.comparators.size(), c.comparators) << c.requirement;
    }
  }
  // "*" is met by every version, exactly like a left-out requirement.
  auto star = parse_manifest(with({"dependencies: [(id: \"a\", version: \"*\"), (id: \"b\")]"})).value();
  // Equality means that later code need not tell a written "*" from a key that was left out.
  EXPECT_EQ(star.dependencies[0].version, star.dependencies[1].version);
  EXPECT_THAT(error_of(with({"dependencies: [(id: \"a\", version: 2)]"})), HasSubstr("expected"));
}

TEST(Manifest, OnlyBlankAndCommentsAfterTheRecord) {
  EXPECT_EQ(error_of(with({}) + "// done\n/* block */  \n\t"), "<accepted>");
  EXPECT_THAT(error_of(with({}) + "x"), MatchesRegex("7:1: .+"));
  EXPECT_NE(error_of(with({}) + "()"), "<accepted>");
}

// Each kind of failure that reading a manifest can end with, with the whole text of its error.
TEST(Manifest, EveryFailureWithItsText) {
  // Written without parentheses so that a case can add a name in front or more keys behind. It is
  // 62 characters long: after an opening parenthesis and a following ", " the next key starts at
  // column 66. Changing its length shifts the columns in most rows below.
  const std::string base = R"(id: "cars", name: "n", version: "1.0.0", api_version: "0.60.0")";
  struct Case {
    std::string text;
    std::string error;
  };
  // The position depends on the kind of failure. A missing field is reported at the closing
  // parenthesis, where the record turns out to be incomplete: column 32 in the row without a name.
  // An unknown or repeated field is reported at the key, and a bad value at the start of that
  // value.
  const Case cases[] = {
      {"Mod(" + base + ")", "1:1: expected record `Manifest`, found `Mod`"},
      {"(" + base + ", dependencies: [Dep(id: \"a\")])", "1:81: expected record `Dependency`, found `Dep`"},
      {"(" + base + ", radio_divisions: [Point(x: 1, z: 2, division: 3)])",
       "1:84: expected record `RadioDivision`, found `Point`"},
      {"(" + base + ", author: \"me\")",
       "1:66: unknown field `author` of `Manifest`, expected one of `id`, `name`, `version`, `api_version`, "
       "`description`, `authors`, `dependencies`, `conflicts`, `scripts`, `world_portals`, `normal_y`, "
       "`left_hand_drive`, `radio_divisions`, `warm_images`"},
      {"(" + base + ", authors: [], authors: [])", "1:79: duplicate field `authors` of `Manifest`"},
      {R"((id: "a", api_version: "0.60.0"))", "1:32: missing field `name` of `Manifest`"},
      {"(" + base + ", dependencies: [(version: \"1\")])", "1:94: missing field `id` of `Dependency`"},
      {"(" + base + ", radio_divisions: [(z: 1, division: 1)])", "1:102: missing field `x` of `RadioDivision`"},
      {R"((id: 5, name: "n", version: "1.0.0", api_version: "0.60.0"))", "1:6: expected a string, found `5`"},
      {"(" + base + ", description: \"bare\")", "1:79: expected `Some(...)` or `None`, found a string"},
      {"(" + base + ", radio_divisions: [(x: 2147483648, z: 0, division: 0)])",
       "1:88: integer `2147483648` out of range (-2147483648 to 2147483647)"},
      {"(" + base + ", radio_divisions: [(x: 1.5, z: 0, division: 0)])", "1:88: expected an integer, found `1.5`"},
      {"(" + base + ", radio_divisions: [(x: 0, z: 0, division: 256)])",
       "1:107: integer `256` out of range (0 to 255)"},
      {"(" + base + ", radio_divisions: [(x: 0, z: 0, division: 2.0)])", "1:107: expected an integer, found `2.0`"},
      {"(" + base + ", normal_y: directx)",
       "1:76: unknown variant `directx` of `NormalY`, expected one of `OpenGl`, `DirectX`"},
      {R"((id: "a", name: "n", version: "1.0", api_version: "0.60.0"))",
       "1:31: invalid version \"1.0\": expected major.minor.patch"},
      {"(" + base + ", dependencies: [(id: \"a\", version: \"nope\")])",
       "1:100: invalid version requirement \"nope\": expected a major number, found \"n\""},
      {"(" + base + ", world_portals: 1)", "1:81: expected `true` or `false`, found `1`"},
      {"(" + base + ") x", "1:66: expected the end of the text, found `x`"},
  };
  // Compares complete texts, so any change to the wording of an error has to be made here as well.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(Manifest, RadioPointsAreFloats) {
  // Just the coordinates become floats; the division is passed on as an integer.
  EXPECT_EQ(radio_point({-1200, 3400, 2}), (RadioPoint{-1200.0f, 3400.0f, 2}));
  // Beyond 2^24 the nearest float is taken.
  EXPECT_EQ(radio_point({16777217, -2147483647 - 1, 9}), (RadioPoint{16777216.0f, -2147483648.0f, 9}));
}

}  // namespace
}  // namespace brenvik::mods
