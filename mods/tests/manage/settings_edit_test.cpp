// The settings edit of the `mods` list: every byte outside the list kept, the read-back that
// refuses what the scan got wrong, and a file that is either the old one or the new one.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/mods/lib/settings.hpp"
#include "brenvik/mods/manage/settings_edit.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

using Ids = std::vector<std::string>;

// Gives none for any failed read, so comparing with a row's unset `settings` checks that no file
// was made.
std::optional<std::string> file_text(const fs::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// stat follows links, so for a linked file these are the bits of the file it leads to. The mask
// cuts off the file type and keeps the permission bits with setuid, setgid and sticky. A failed
// stat leaves the zeroed struct and gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

constexpr const char* kExample = "(\n    mods: [\"old\"],\n    iso_path: \"x\",\n)\n";
constexpr const char* P = "<settings>";  // stands for the settings path in expected errors

// `expected` has two meanings, chosen by `fails`: the full text of the new file, or the full error
// chain. In both cases the whole text is compared, so a changed byte outside the list shows up.
struct Row {
  const char* label;
  std::optional<std::string> settings;  // none: no settings.ron
  bool example = false;                 // settings.example.ron beside it
  Ids ids;
  std::string expected;  // the new settings.ron, or the error chain (with `P` for the path)
  bool fails = false;
};

// Replaces each placeholder with the real path, which is known only once the temporary folder
// exists. The search starts over from the front after every replacement, so the loop ends only if
// the path does not contain the placeholder itself.
std::string with_path(std::string text, const fs::path& path) {
  for (std::size_t at; (at = text.find(P)) != std::string::npos;) text.replace(at, std::string_view(P).size(), path.string());
  return text;
}

// The indent of a new list comes from the line that holds the field. With a tab before `mods`,
// items get the tab plus four spaces and the closing bracket gets the tab. If something else
// stands before the word on that line, as in `  (mods:`, four spaces are used, which puts items at
// eight. New lines end in a plain line feed, even in a file with carriage returns.
TEST(SettingsEdit, EditsTheListAndKeepsEverythingElse) {
  // In the raw string rows the scan takes `"a"` for a complete string and edits the `mods` that is
  // really inside the raw string. With other ids, the real list reads back as x and not y. With
  // the same ids the list does match, yet the edit has changed iso_path, so the read-back has to
  // compare more than the list. The character literal row fails in another way: its quote seems to
  // open a string that hides the field, so a second `mods` is inserted.
  const Row rows[] = {
      {"no file", std::nullopt, false, {"a", "b"},
       "(\n    mods: [\n        \"a\",\n        \"b\",\n    ],\n)\n"},
      {"no file, no ids", std::nullopt, false, {}, "(\n    mods: [],\n)\n"},
      {"only the example", std::nullopt, true, {"a"},
       "(\n    mods: [\n        \"a\",\n    ],\n    iso_path: \"x\",\n)\n"},
      {"an empty list", "(\n    mods: [\"x\", \"y\"],\n)\n", false, {}, "(\n    mods: [],\n)\n"},
      {"the settings file over its example", "(\n    mods: [],\n)\n", true, {"z"},
       "(\n    mods: [\n        \"z\",\n    ],\n)\n"},
      {"decoys: mods_dir, a comment, a string",
       "(\n    mods_dir: Some(\"/m\"),\n    // mods: [\"c\"]\n    /* mods: [ */\n    cache_dir: Some(\"mods: [ \\\"q\\\"\"),\n"
       "    mods: [\"old\"], // kept\n)\n",
       false, {"n"},
       "(\n    mods_dir: Some(\"/m\"),\n    // mods: [\"c\"]\n    /* mods: [ */\n    cache_dir: Some(\"mods: [ \\\"q\\\"\"),\n"
       "    mods: [\n        \"n\",\n    ], // kept\n)\n"},
      {"something before the word on its line", "  (mods: [\"x\"])\n", false, {"a"},
       "  (mods: [\n        \"a\",\n    ])\n"},
      {"a tab indent is kept", "(\n\tmods: [],\n)\n", false, {"a"}, "(\n\tmods: [\n\t    \"a\",\n\t],\n)\n"},
      {"carriage returns outside the list",
       "(\r\n    mods: [\"x\"],\r\n    iso_path: \"i\",\r\n)\r\n", false, {"a", "b"},
       "(\r\n    mods: [\n        \"a\",\n        \"b\",\n    ],\r\n    iso_path: \"i\",\r\n)\r\n"},
      {"a nested record's field", "(\n    other: (mods: [\"z\"]),\n    mods: [],\n)\n", false, {"a"},
       "(\n    other: (mods: [\"z\"]),\n    mods: [\n        \"a\",\n    ],\n)\n"},
      {"no field: inserted after the parenthesis", "ModSettings( // mine\n    iso_path: \"i\",\n)\n", false, {"a"},
       "ModSettings(\n    mods: [\n        \"a\",\n    ], // mine\n    iso_path: \"i\",\n)\n"},
      {"quotes and backslashes escaped", "(mods: [])", false, {"a\"b", "c\\d", "a\"b"},
       "(mods: [\n        \"a\\\"b\",\n        \"c\\\\d\",\n        \"a\\\"b\",\n    ])"},
      {"lists nested in the old list", "(\n    mods: [\"a\", [\"]\", (1)], /* ] */ \"b\"],\n)\n", false, {"c"},
       "(\n    mods: [\n        \"c\",\n    ],\n)\n"},

      {"mods: None", "(\n    mods: None,\n)\n", false, {"a"}, "editing <settings>: `mods` is not a list", true},
      {"a comment before the bracket", "(\n    mods: /* list */ [],\n)\n", false, {"a"},
       "editing <settings>: `mods` is not a list", true},
      {"the field at the end of the text", "(\n    mods:", false, {"a"}, "editing <settings>: `mods` is not a list", true},
      {"an unclosed list", "(\n    mods: [\"a\",\n", false, {"a"}, "editing <settings>: `mods` list is not closed", true},
      {"no record", "// settings\nmods: []\n", false, {"a"},
       "editing <settings>: no settings struct (`(…)`) in the file", true},
      {"an empty file", "", false, {"a"}, "editing <settings>: no settings struct (`(…)`) in the file", true},
      {"a raw string holding the field, other ids", "(\n    iso_path: r#\"a\" mods: [\"x\"] \"#,\n    mods: [\"x\"],\n)\n",
       false, {"y"}, "<settings>: the edit did not read back", true},
      {"a raw string holding the field, the same ids",
       "(\n    iso_path: r#\"a\" mods: [\"x\"] \"#,\n    mods: [\"x\"],\n)\n", false, {"x"},
       "<settings>: the edit did not read back", true},
      {"a character literal hiding the field", "(\n    c: '\"',\n    mods: [\"x\"],\n    d: \"\",\n)\n", false, {"y"},
       "reading back <settings>: 6:5: duplicate field `mods` of `ModSettings`", true},
      {"a no-break space before the colon", "(\n    mods\u00a0: [],\n)\n", false, {"a"},
       "reading back <settings>: 2:9: expected `:`, found `\u00a0`", true},
      {"the rest does not parse", "(\n    mods: [],\n    broken\n)\n", false, {"a"},
       "reading back <settings>: 6:1: expected `:`, found `)`", true},
      {"not UTF-8", "(\n    mods: [\"\xff\"],\n)\n", false, {"a"},
       "reading <settings>: stream did not contain valid UTF-8", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A new folder for each row, so no settings, example or temporary file carries over to the
    // next.
    testkit::TempDir dir;
    const fs::path settings = dir / "config/settings.ron";
    const fs::path example = dir / "config/settings.example.ron";
    fs::create_directories(settings.parent_path());
    if (row.settings) dir.write("config/settings.ron", *row.settings);
    if (row.example) dir.write("config/settings.example.ron", kExample);

    // The example is the starting text only when settings.ron is missing. If both exist, the
    // settings file is edited and the example's iso_path does not appear in the result.
    const auto edited = edit_settings_mods(settings, row.ids);
    if (row.fails) {
      ASSERT_FALSE(edited);
      EXPECT_EQ(edited.error().full(), with_path(row.expected, settings));
      // A refused edit leaves the old bytes in place, or still no file where there was none.
      EXPECT_EQ(file_text(settings), row.settings);
    } else {
      ASSERT_TRUE(edited) << edited.error().full();
      EXPECT_EQ(file_text(settings), row.expected);
      // Parses the expected text itself, which checks that the row describes a file from which the
      // loader gets the same ids back.
      EXPECT_EQ(parse_mod_settings(row.expected).value_or(ModSettings{}).mods, row.ids);
    }
    // Holds for refused and successful edits alike: neither leaves its temporary behind.
    EXPECT_FALSE(fs::exists(dir / "config/settings.ron.tmp"));
    if (row.example) {
      EXPECT_EQ(file_text(example), kExample);
    }
  }
}

TEST(SettingsEdit, AnExampleThatCannotBeEditedIsLeftAlone) {
  testkit::TempDir dir;
  dir.write("settings.example.ron", "(\n    mods: [\n");
  const auto edited = edit_settings_mods(dir / "settings.ron", Ids{"a"});
  ASSERT_FALSE(edited);
  // The text came from the example, but the error names settings.ron, the file that the caller
  // asked to edit.
  EXPECT_EQ(edited.error().full(), "editing " + (dir / "settings.ron").string() + ": `mods` list is not closed");
  EXPECT_FALSE(fs::exists(dir / "settings.ron"));
  EXPECT_EQ(file_text(dir / "settings.example.ron"), "(\n    mods: [\n");
}

TEST(SettingsEdit, KeepsThePermissionBitsAndMakesTheFolders) {
  testkit::TempDir dir;
  const fs::path settings = dir.write("settings.ron", "(mods: [])");
  ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
  ASSERT_TRUE(edit_settings_mods(settings, Ids{"a"}));
  EXPECT_EQ(mode_of(settings), 0600u);
  // A second, different mode shows that the bits are taken from the file and are not a fixed
  // value.
  ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
  ASSERT_TRUE(edit_settings_mods(settings, Ids{}));
  EXPECT_EQ(mode_of(settings), 0640u);
  // Bits that the umask would take away are kept too: a file shared with the group stays so.
  const mode_t umask_before = ::umask(022);
  // Under umask 022 a file created with 0664 ends up as 0644, so the group's write bit survives
  // only if the mode is set explicitly after creation.
  ASSERT_EQ(::chmod(settings.c_str(), 0664), 0);
  // The result is kept and checked further down, because a failing ASSERT returns from the test
  // and would leave the changed umask in force for the tests after it.
  const auto shared = edit_settings_mods(settings, Ids{"b"});
  ::umask(umask_before);
  ASSERT_TRUE(shared);
  EXPECT_EQ(mode_of(settings), 0664u);

  const fs::path deep = dir / "a/b/settings.ron";
  ASSERT_TRUE(edit_settings_mods(deep, Ids{"x"}));
  // There was no earlier file to take bits from, so this is the mode of a newly made one.
  EXPECT_EQ(mode_of(deep), 0644u);
  EXPECT_EQ(file_text(deep), "(\n    mods: [\n        \"x\",\n    ],\n)\n");

  // A path below a file is no missing file: the read fails and nothing is written.
  dir.write("file", "");
  // The system reports "not a directory" here and not "no such file". Just the latter may be
  // treated as a fresh start; taking this one the same way would hide the real trouble.
  const auto blocked = edit_settings_mods(dir / "file/settings.ron", Ids{"x"});
  ASSERT_FALSE(blocked);
  // The path stands twice because the read error already begins with it and the edit puts its own
  // "reading" step in front.
  EXPECT_EQ(blocked.error().full(), "reading " + (dir / "file/settings.ron").string() + ": " + (dir / "file/settings.ron").string() +
                                        ": Not a directory (os error 20)");
}

TEST(SettingsEdit, ALinkedSettingsFileIsEditedWhereItLeads) {
  testkit::TempDir dir;
  // The link chain ends here. A plain rename onto the settings path would replace the link with a
  // file and leave this one unchanged, which the checks below rule out.
  const fs::path real = dir.write("shared/real.ron", "(\n    mods: [\"old\"], // mine\n)\n");
  ASSERT_EQ(::chmod(real.c_str(), 0664), 0);
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "links");
  // A chain of two links, one relative and one absolute.
  fs::create_symlink("../shared/real.ron", dir / "links/middle.ron");
  const fs::path settings = dir / "config/settings.ron";
  fs::create_symlink(dir / "links/middle.ron", settings);

  const mode_t umask_before = ::umask(022);
  const auto edited = edit_settings_mods(settings, Ids{"a"});
  ::umask(umask_before);
  ASSERT_TRUE(edited) << edited.error().full();
  EXPECT_TRUE(fs::is_symlink(settings));
  EXPECT_TRUE(fs::is_symlink(dir / "links/middle.ron"));
  EXPECT_EQ(fs::read_symlink(settings), dir / "links/middle.ron");
  EXPECT_EQ(file_text(real), "(\n    mods: [\n        \"a\",\n    ], // mine\n)\n");
  // The group's write bit is kept through the links as well, even with the umask set to 022 during
  // the edit.
  EXPECT_EQ(mode_of(real), 0664u);
  // The temporary was written beside the file it replaced, and is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "config/settings.ron.tmp")));
  EXPECT_FALSE(fs::exists(dir / "shared/real.ron.tmp"));
  EXPECT_EQ(load_mod_settings(settings)->mods, Ids{"a"});

  // A link to a file yet to be made: the edit makes that file and keeps the link.
  const fs::path dangling = dir / "other/settings.ron";
  fs::create_directories(dangling.parent_path());
  // A relative target counts from the folder of the link, so this leads to made/later.ron in the
  // temporary folder. The `made` folder does not exist yet, and the edit has to create it too.
  fs::create_symlink("../made/later.ron", dangling);
  ASSERT_TRUE(edit_settings_mods(dangling, Ids{"x"}));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(file_text(dir / "made/later.ron"), "(\n    mods: [\n        \"x\",\n    ],\n)\n");
}

TEST(SettingsEdit, AStaleTemporaryGoesAndABlockedOneLeavesTheFile) {
  testkit::TempDir dir;
  const fs::path settings = dir.write("settings.ron", "(mods: [])");
  // What an interrupted earlier write could leave behind. It must neither block the edit nor end
  // up in the settings.
  dir.write("settings.ron.tmp", "stale");
  ASSERT_TRUE(edit_settings_mods(settings, Ids{"a"}));
  EXPECT_FALSE(fs::exists(dir / "settings.ron.tmp"));
  const std::string edited = *file_text(settings);

  // Something this writer cannot remove at the temporary name: the write fails under that name.
  dir.write("settings.ron.tmp/keep", "");
  const auto blocked = edit_settings_mods(settings, Ids{"b"});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), (dir / "settings.ron.tmp").string());
  // The failure comes before the settings file is replaced, so it still holds the text of the
  // first edit.
  EXPECT_EQ(file_text(settings), edited);
  EXPECT_TRUE(fs::exists(dir / "settings.ron.tmp/keep"));
}

TEST(SettingsEdit, ScanHelpers) {
  // Positions are byte offsets, not characters. The two spaces take one byte each, the no-break
  // space two, and the ideographic space and the line separator three each, which puts x at 10.
  EXPECT_EQ(skip_whitespace("  \u00a0\u3000\u2028x", 0), 2u + 2 + 3 + 3);
  EXPECT_EQ(skip_whitespace(" \t", 0), 2u);
  // A start past the end is cut back to the length of the text.
  EXPECT_EQ(skip_whitespace("ab", 5), 2u);
  // The result is the offset just behind the closing bracket. The brackets in the string and in
  // the line comment do not count, so the list ends at the bracket at 20 and the result is 21.
  EXPECT_EQ(find_list_end("[a, (b), \"]\" // ]\n c] tail", 0).value_or(0), 21u);
  // One depth counter serves both kinds: `[` and `(` raise it to 2, `]` and `)` bring it back to 0
  // at offset 4, so the end is 5.
  EXPECT_EQ(find_list_end("x[(]) y", 1).value_or(0), 5u);  // bracket kinds are not matched
  // The comment is not closed and swallows the bracket, so the list has no end.
  EXPECT_EQ(find_list_end("[a, /* ]", 0).error().full(), "`mods` list is not closed");
  EXPECT_EQ(format_mods_list(Ids{}, "  "), "[]");
  // The indent argument is that of the field: the closing bracket gets it as it is, and items get
  // four spaces more. The line feed is written as an escape, while the accented letter stays as it
  // is.
  EXPECT_EQ(format_mods_list(Ids{"a", "\u00e9\n"}, "  "), "[\n      \"a\",\n      \"\u00e9\\n\",\n  ]");
}

}  // namespace
}  // namespace brenvik::mods
