// Cast dress files: the record, the paths their added models may name, and the folder listings.
#include "brenvik/mods/bin/mods/dress.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mods::tool {
namespace {

TEST(ReadDress, FieldsMayBeLeftOutOrNamed) {
  struct Case {
    std::string_view text;
    Dress dress;
  };
  // The name before the brackets, blanks, comments and a comma after the last field are all
  // optional. Numbers may be hexadecimal, binary or octal: 0x10, 0b11 and 0o7 are read as 16, 3
  // and 7. A field left out stays empty.
  const Case cases[] = {
      {"()", {}},
      {"Dress()", {}},
      {"  // a comment\n Dress ( ) \n", {}},
      {"(hide_parts: [3, 7], hide_textures: [0x10, 0b11, 0o7], add: [\"a.glb\"])", {{3, 7}, {16, 3, 7}, {"a.glb"}}},
      {"(add: [\"x/y.gltf\", \"z.glb\"],)", {{}, {}, {"x/y.gltf", "z.glb"}}},
  };
  for (const Case& c : cases) {
    const auto dress = read_dress(c.text);
    // Stops before the result is dereferenced, as a failed read holds no dress.
    ASSERT_TRUE(dress) << c.text << ": " << dress.error().full();
    EXPECT_EQ(*dress, c.dress) << c.text;
  }
}

TEST(ReadDress, ErrorsNameTheLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  // Columns count from 1, so 70000 in the second case starts at column 18. For a duplicate the
  // position is that of the second `add`, column 11. An empty error means only that reading must
  // fail, with the wording left open.
  const Case cases[] = {
      {"(hide_meshes: [1])", "1:2: unknown field `hide_meshes` of `Dress`, expected one of `hide_parts`, `hide_textures`, `add`"},
      {"(hide_textures: [70000])", "1:18: integer `70000` out of range (0 to 65535)"},
      {"(add: [], add: [])", "1:11: duplicate field `add` of `Dress`"},
      {"(hide_parts: [-1])", ""},
      {"() trailing", ""},
      {"Costume()", ""},
  };
  for (const Case& c : cases) {
    const auto dress = read_dress(c.text);
    ASSERT_FALSE(dress) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(dress.error().full(), c.error) << c.text;
    }
  }
}

TEST(DressModelPath, StaysInsideTheModsDataFolder) {
  testkit::TempDir dir;
  const std::filesystem::path ee = dir / "mod" / "data" / "ee";
  dir.write("mod/data/ee/props/hat.glb", "x");
  dir.write("outside/secret.glb", "x");
  // Two links test where a path really leads: `away` goes out of the data folder, `here` goes back
  // into it.
  std::filesystem::create_symlink(dir / "outside", ee / "props" / "away");
  std::filesystem::create_symlink(ee / "props", ee / "here");

  // Backslashes, `.` and doubled slashes are tidied, but the path returned still goes through a
  // link instead of naming its target. The file need not exist: missing.glb gets a path too, so
  // opening it can still fail.
  EXPECT_EQ(dress_model_path(ee, "props/hat.glb"), ee / "props" / "hat.glb");
  EXPECT_EQ(dress_model_path(ee, "props\\hat.glb"), ee / "props" / "hat.glb");
  EXPECT_EQ(dress_model_path(ee, "./props//hat.glb"), ee / "props" / "hat.glb");
  EXPECT_EQ(dress_model_path(ee, "props/missing.glb"), ee / "props" / "missing.glb");
  EXPECT_EQ(dress_model_path(ee, "here/hat.glb"), ee / "here" / "hat.glb");  // a link that stays inside
  // Refused are an empty entry, absolute paths with either slash, paths that climb out, even after
  // first entering props, and a path that leaves through a link.
  for (const std::string_view entry : {"", "/etc/passwd", "\\etc\\passwd", "../x.glb", "props/../../x.glb",
                                       "..\\..\\x.glb", "props/away/secret.glb"})
    EXPECT_EQ(dress_model_path(ee, entry), std::nullopt) << entry;
}

TEST(ModelFiles, OnlyExactExtensionsInPathOrder) {
  testkit::TempDir dir;
  // `.glb` is left out because a leading dot starts a file name, not an extension, while `.x.glb`
  // does have one. `Hat.GLB` fails on its case.
  for (const std::string_view name : {"hat.gltf", "Hat.GLB", "notes.txt", ".glb", "hat.glb", "a.b.glb", ".x.glb", "glb"})
    dir.write(std::string("models/") + std::string(name), "x");
  // A folder with a matching name is listed as well; only the name is looked at.
  std::filesystem::create_directories(dir / "models" / "folder.glb");
  const auto files = list_model_files(dir / "models");
  const std::vector<std::filesystem::path> expected = {dir / "models" / ".x.glb", dir / "models" / "a.b.glb",
                                                       dir / "models" / "folder.glb", dir / "models" / "hat.glb",
                                                       dir / "models" / "hat.gltf"};
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(list_model_files(dir / "missing").empty());
  EXPECT_TRUE(list_model_files(dir / "models" / "hat.glb").empty());  // not a folder
}

TEST(DressFiles, NamesEndingInDressRon) {
  testkit::TempDir dir;
  // Here the end of the whole name counts, not the extension, which would be just `.ron`. So
  // `.dress.ron` is listed although nothing precedes the ending, and `d.ron` is not. Case matters
  // again.
  for (const std::string_view name : {"b.dress.ron", "a.dress.ron", "c.DRESS.RON", "d.ron", ".dress.ron"})
    dir.write(std::string("cast/") + std::string(name), "()");
  const std::vector<std::filesystem::path> expected = {dir / "cast" / ".dress.ron", dir / "cast" / "a.dress.ron",
                                                       dir / "cast" / "b.dress.ron"};
  EXPECT_EQ(list_dress_files(dir / "cast"), expected);
}

}  // namespace
}  // namespace brenvik::mods::tool
