// The emulator's replacements folders under a fake home: the candidates in order, one folder
// reached by two paths found once, and the folder an import takes for a picked one.
#include <gtest/gtest.h>

#include "brenvik/mods/manage/pcsx2.hpp"
#include "brenvik/testkit/scoped_env.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

// It has to stay a relative path: joining an absolute one with `/` would throw away the data
// folder on the left.
constexpr const char* kBelow = "textures/TKLM-50826/replacements";

// Gives each test its own temporary folder with a fake home inside it, and points the environment
// there before the test body runs.
class Pcsx2Folders : public ::testing::Test {
 protected:
  Pcsx2Folders() {
    // The two XDG variables are set along with HOME, because a value left over from the real
    // session would lead the search out of the fake home.
    env.set("HOME", home().string()).set("XDG_CONFIG_HOME", (home() / ".config").string()).set(
        "XDG_DATA_HOME", (home() / ".local/share").string());
    fs::create_directories(home() / ".config");
  }
  fs::path home() const { return dir / "home"; }
  // A replacements folder with a texture below the data folder.
  fs::path replacements_in(const fs::path& data) const {
    fs::create_directories(data / kBelow);
    // dir.write takes a path relative to the temporary folder, so the absolute path is cut back
    // first. `data` must therefore lie inside that folder. The path returned keeps the spelling of
    // `data`, and the tests compare against that spelling.
    dir.write(fs::relative(data / kBelow / "1f-8a4.png", dir.path()).string(), "png");
    return data / kBelow;
  }
  // Replaces the whole file, so a later call overrides an earlier one. The value goes between the
  // quotes unescaped.
  void documents_at(const std::string& value) const { dir.write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + value + "\"\n"); }

  // Declared before env and so destroyed after it: the folder outlives the variables that point
  // into it.
  testkit::TempDir dir;
  testkit::ScopedEnv env;
};

TEST_F(Pcsx2Folders, NoneFound) { EXPECT_TRUE(find_pcsx2_replacements().empty()); }

TEST_F(Pcsx2Folders, TheCandidatesInOrder) {
  documents_at((dir / "moved-docs").string());
  // None of these folders exists yet. pcsx2_data_folders names the places to look, and
  // find_pcsx2_replacements keeps those that hold a replacements folder.
  EXPECT_EQ(pcsx2_data_folders(),
            (std::vector<fs::path>{home() / ".var/app/net.pcsx2.PCSX2/config/PCSX2", home() / "Documents/PCSX2",
                                   home() / ".config/PCSX2", dir / "moved-docs/PCSX2"}));
  // The folders are made in the reverse of the expected order, so a result sorted by age would not
  // pass.
  const fs::path moved = replacements_in(dir / "moved-docs/PCSX2");
  const fs::path config = replacements_in(home() / ".config/PCSX2");
  const fs::path documents = replacements_in(home() / "Documents/PCSX2");
  const fs::path flatpak = replacements_in(home() / ".var/app/net.pcsx2.PCSX2/config/PCSX2");
  EXPECT_EQ(find_pcsx2_replacements(), (std::vector<fs::path>{flatpak, documents, config, moved}));
  // The sub-path keeps its forward slashes as one piece.
  EXPECT_TRUE(config.string().ends_with("/.config/PCSX2/textures/TKLM-50826/replacements"));
}

TEST_F(Pcsx2Folders, OneFolderReachedTwiceIsFoundOnce) {
  // The documents folder is the home's Documents (the default): candidates 2 and 4 are one.
  const fs::path documents = replacements_in(home() / "Documents/PCSX2");
  EXPECT_EQ(find_pcsx2_replacements(), std::vector<fs::path>{documents});
  documents_at("$HOME/Documents");
  EXPECT_EQ(find_pcsx2_replacements(), std::vector<fs::path>{documents});
  // A candidate that links to another counts once, as the earlier one.
  fs::create_directories(home() / ".var/app/net.pcsx2.PCSX2/config");
  // The link takes the place of the PCSX2 folder itself, which is why the line above makes just
  // its parent.
  fs::create_directory_symlink(home() / "Documents/PCSX2", home() / ".var/app/net.pcsx2.PCSX2/config/PCSX2");
  // Sameness is judged by where a path leads, but the path reported is the first candidate as
  // spelled, here the one through the link and not its target.
  EXPECT_EQ(find_pcsx2_replacements(),
            std::vector<fs::path>{home() / ".var/app/net.pcsx2.PCSX2/config/PCSX2" / kBelow});
}

TEST_F(Pcsx2Folders, OnlyFoldersCount) {
  fs::create_directories(home() / ".config/PCSX2/textures/TKLM-50826");
  // A plain file with the right name at the right place must not be taken for the folder.
  dir.write("home/.config/PCSX2/textures/TKLM-50826/replacements", "a file");
  EXPECT_TRUE(find_pcsx2_replacements().empty());
  const fs::path config = replacements_in(dir / "real");
  fs::remove(home() / ".config/PCSX2/textures/TKLM-50826/replacements");
  // The same name is now a link to a real folder, which does count, and it is reported under the
  // link's path.
  fs::create_directory_symlink(config, home() / ".config/PCSX2/textures/TKLM-50826/replacements");
  EXPECT_EQ(find_pcsx2_replacements(), std::vector<fs::path>{home() / ".config/PCSX2" / kBelow});
}

TEST_F(Pcsx2Folders, KnownFoldersWithoutAHome) {
  // The candidates built on HOME drop out. XDG_CONFIG_HOME still points at the fake .config, so
  // that candidate stays and user-dirs.dirs can still be read from there.
  env.unset("HOME");
  struct Row {
    const char* label;
    std::optional<std::string> user_dirs;
    std::vector<std::string> bases;  // below dir
  };
  // The comment line alone holds 70 << 10 = 71680 characters, more than the 65536 bytes of 64 KiB,
  // so the documents line behind it lies past the part that counts.
  const std::string far = "# " + std::string(70 << 10, 'x') + "\nXDG_DOCUMENTS_DIR=\"" + (dir / "docs").string() + "\"\n";
  const Row rows[] = {
      {"$HOME/ needs the home folder", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", {"home/.config/PCSX2"}},
      {"an absolute value", "XDG_DOCUMENTS_DIR=\"" + (dir / "docs").string() + "\"\n", {"home/.config/PCSX2", "docs/PCSX2"}},
      {"nothing", std::nullopt, {"home/.config/PCSX2"}},
      {"the value past 64 KiB", far, {"home/.config/PCSX2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Clears what the row before wrote. Removing a file that is not there is no error, so the
    // first row passes through here too.
    fs::remove(home() / ".config/user-dirs.dirs");
    if (row.user_dirs) dir.write("home/.config/user-dirs.dirs", *row.user_dirs);
    std::vector<fs::path> expected;
    for (const std::string& base : row.bases) expected.push_back(dir / base);
    EXPECT_EQ(pcsx2_data_folders(), expected);
  }
  // Without HOME and XDG_CONFIG_HOME no known folder is left.
  env.unset("XDG_CONFIG_HOME");
  EXPECT_TRUE(pcsx2_data_folders().empty());
  EXPECT_TRUE(find_pcsx2_replacements().empty());
}

TEST_F(Pcsx2Folders, ThePickedFolderAnImportTakes) {
  const fs::path textures = dir / "PCSX2/textures";
  fs::create_directories(textures / "TKLM-50826/replacements");
  // A decoy: picking `textures` finds a replacements folder directly below it as well as the one
  // below TKLM-50826, and the latter must win.
  fs::create_directories(textures / "replacements");
  dir.write("loose/replacements", "a file");
  fs::create_directories(dir / "other");
  EXPECT_EQ(link_pcsx2_replacements(textures), textures / "TKLM-50826/replacements");
  EXPECT_EQ(link_pcsx2_replacements(textures / "TKLM-50826"), textures / "TKLM-50826/replacements");
  EXPECT_EQ(link_pcsx2_replacements(textures / "TKLM-50826/replacements"), textures / "TKLM-50826/replacements");
  // A folder without a replacements folder below it comes back unchanged. The same holds for one
  // where that name is a file and for a path that does not exist, so the caller gets a path back
  // and no error.
  EXPECT_EQ(link_pcsx2_replacements(dir / "other"), dir / "other");
  EXPECT_EQ(link_pcsx2_replacements(dir / "loose"), dir / "loose");
  EXPECT_EQ(link_pcsx2_replacements(dir / "missing"), dir / "missing");
}

}  // namespace
}  // namespace brenvik::mods
