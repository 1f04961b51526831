// Texture pack import: from a folder (linked or copied) and from ZIP archives made here, the
// re-import swap, the refusals, and that walks and archives cost no more than they hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "brenvik/core/files.hpp"
#include "brenvik/mods/import/texture_pack.hpp"
#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/mods/zip_writer.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

using testkit::write_zip;
using testkit::ZipEntry;

std::string read_text(const fs::path& path) {
  auto text = core::read_text_file(path);
  return text ? *text : "<unreadable: " + text.error().full() + ">";
}

// Every file below the folder (links to folders not followed), as "relative: content".
std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), root).generic_string() + ": " + read_text(it->path()));
  std::ranges::sort(out);
  return out;
}

class TexturePackImport : public ::testing::Test {
 protected:
  fs::path mods() const { return dir / "mods"; }
  fs::path pack() const { return dir / "pack"; }
  void pack_file(std::string_view relative, std::string_view content = "tex") const {
    dir.write("pack/" + std::string(relative), content);
  }
  std::string error_of(const core::Result<ImportResult>& result) const {
    return result ? std::string("success") : result.error().full();
  }

  testkit::TempDir dir;
};

TEST_F(TexturePackImport, CountsReplacementTexturesOnly) {
  for (const char* name : {"abc-12345678.png", "abc-def-12345678.DDS", "sub/1f-8a4.png", "abc.png", "abc-12345678.jpg",
                           "a-b-c-d.png", "xyz-1.png", "readme.txt"})
    pack_file(name);
  EXPECT_EQ(count_replacement_textures(pack()), 3u);
}

TEST_F(TexturePackImport, LinksAPackFolderIntoANewMod) {
  pack_file("abc-12345678.png", "one");
  pack_file("sub/1f-8a4.png", "two");
  pack_file("readme.txt", "notes");
  const auto result = import_pcsx2_new(mods(), "hd-textures", pack(), false);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(result->mod_folder, mods() / "hd-textures");
  EXPECT_EQ(result->textures, 2u);
  const fs::path textures = mods() / "hd-textures" / "textures";
  ASSERT_TRUE(fs::is_symlink(textures));
  EXPECT_EQ(fs::read_symlink(textures), fs::canonical(pack()));
  const auto manifest = read_manifest(mods() / "hd-textures");
  ASSERT_TRUE(manifest) << manifest.error().full();
  EXPECT_EQ(manifest->id, "hd-textures");
  EXPECT_EQ(manifest->description, "Imported from " + pack().string());

  // Removing the mod removes the link only.
  ASSERT_TRUE(remove_tree(mods() / "hd-textures"));
  EXPECT_FALSE(fs::exists(mods() / "hd-textures"));
  EXPECT_EQ(tree_listing(pack()), (std::vector<std::string>{"abc-12345678.png: one", "readme.txt: notes", "sub/1f-8a4.png: two"}));
}

TEST_F(TexturePackImport, CopiesEveryFileOfThePackButCountsTexturesOnly) {
  pack_file("abc-12345678.png", "one");
  pack_file("deep/er/1f-8a4.dds", "two");
  pack_file("readme.txt", "notes");
  const auto result = import_pcsx2_new(mods(), "copied", pack(), true);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(result->textures, 2u);
  const fs::path textures = mods() / "copied" / "textures";
  EXPECT_FALSE(fs::is_symlink(textures));
  EXPECT_EQ(tree_listing(textures), tree_listing(pack()));
}

TEST_F(TexturePackImport, WalksNeverDescendThroughFolderLinks) {
  pack_file("abc-12345678.png", "one");
  pack_file("sub/1f-8a4.png", "two");
  dir.write("elsewhere/2f-8a4.png", "outside");
  fs::create_directory_symlink(pack(), pack() / "sub" / "loop");       // a cycle
  fs::create_directory_symlink(dir / "elsewhere", pack() / "outside");  // a folder out of the pack
  fs::create_symlink(pack() / "abc-12345678.png", pack() / "3f-8a4.png");  // a file link counts
  EXPECT_EQ(count_replacement_textures(pack()), 3u);
  const auto result = import_pcsx2_new(mods(), "copied", pack(), true);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(result->textures, 3u);
  EXPECT_EQ(tree_listing(mods() / "copied" / "textures"),
            (std::vector<std::string>{"3f-8a4.png: one", "abc-12345678.png: one", "sub/1f-8a4.png: two"}));
}

// A pipe in a copied tree would block the copy's open until a writer came, and a device would
// be read as a file. The copy names the entry and stops; nothing waits. The writer below opens
// the pipe as soon as anyone reads it: a copy that opened it would go on and succeed with an
// empty file, so the test fails instead of hanging; the test's own reader then frees the writer.
TEST_F(TexturePackImport, ACopyRefusesPipesAndDevicesInsteadOfOpeningThem) {
  struct Case {
    std::string name;
    bool link_to_device;
  };
  const Case cases[] = {{"a pipe", false}, {"a link to a pipe", false}, {"a link to a device", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir tree;
    tree.write("pack/abc-12345678.png", "tex");
    const fs::path pipe = tree.path() / (c.name == "a pipe" ? "pack/1f-8a4.png" : "pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::path odd = pipe;
    if (c.name != "a pipe") {
      odd = tree.path() / "pack" / "1f-8a4.png";
      fs::create_symlink(c.link_to_device ? fs::path("/dev/zero") : pipe, odd);
    }
    std::thread writer([&] {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
      if (fd >= 0) ::close(fd);
    });
    const auto copied = link_or_copy_tree(tree.path() / "pack", tree.path() / "copy", true);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0) ::close(reader);
    ASSERT_FALSE(copied) << "the copy went through";
    EXPECT_EQ(copied.error().full(),
              odd.string() + ": neither a file nor a folder (a pipe, socket or device), so it is not copied");
    EXPECT_FALSE(fs::exists(tree.path() / "copy" / "1f-8a4.png"));
  }
  // The import of such a pack reports the same and leaves no mod folder.
  pack_file("abc-12345678.png");
  fs::create_symlink("/dev/null", pack() / "3f-8a4.png");
  const auto imported = import_pcsx2_new(mods(), "copied", pack(), true);
  EXPECT_NE(error_of(imported).find("so it is not copied"), std::string::npos) << error_of(imported);
  EXPECT_FALSE(fs::exists(mods() / "copied"));
}

TEST_F(TexturePackImport, RefusalsOfANewImportLeaveNoModFolder) {
  pack_file("readme.txt", "notes");
  dir.write("pack.rar", "not an archive");
  dir.write(".zip", "a name without an extension");
  fs::create_directories(mods() / "taken");
  struct Case {
    std::string id;
    fs::path pack;
    std::string error;
  };
  const Case cases[] = {
      {"Upper", pack(), "invalid mod id \"Upper\""},
      {"../up", pack(), "invalid mod id \"../up\""},
      {"taken", pack(), (mods() / "taken").string() + " already exists"},
      {"fresh", pack(), fs::canonical(pack()).string() +
                            " holds no PCSX2 replacement textures (<hash>.dds / <hash>.png)"},
      {"fresh", dir / "pack.rar", fs::canonical(dir / "pack.rar").string() + " is not a directory"},
      {"fresh", dir / ".zip", fs::canonical(dir / ".zip").string() + " is not a directory"},
      {"fresh", dir / "missing", (dir / "missing").string() + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(import_pcsx2_new(mods(), c.id, c.pack, false)), c.error) << c.id;
    EXPECT_FALSE(fs::exists(mods() / "fresh"));
  }
  EXPECT_EQ(error_of(import_pcsx2_over(mods(), "absent", pack(), false)), (mods() / "absent").string() + " does not exist");
}

TEST_F(TexturePackImport, AReImportSwapsTheTexturesAndKeepsAGoodManifest) {
  pack_file("abc-12345678.png", "old");
  ASSERT_TRUE(import_pcsx2_new(mods(), "hd", pack(), true));
  const fs::path mod = mods() / "hd";
  const std::string manifest = "(id: \"hd\", name: \"Mine\", version: \"2.0.0\", api_version: \"0.60.0\")\n";
  dir.write("mods/hd/mod.ron", manifest);
  dir.write("mods/hd/.textures.new/stale.png", "x");  // left by an earlier failure

  dir.write("second/1f-8a4.png", "new");
  auto result = import_pcsx2_over(mods(), "hd", dir / "second", true);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(result->textures, 1u);
  EXPECT_EQ(tree_listing(mod / "textures"), (std::vector<std::string>{"1f-8a4.png: new"}));
  EXPECT_FALSE(fs::exists(mod / ".textures.new"));
  EXPECT_FALSE(fs::exists(mod / ".textures.old"));
  EXPECT_EQ(read_text(mod / "mod.ron"), manifest);

  // A pack without textures leaves the textures in place.
  fs::create_directories(dir / "empty");
  EXPECT_NE(error_of(import_pcsx2_over(mods(), "hd", dir / "empty", true)), "success");
  EXPECT_EQ(tree_listing(mod / "textures"), (std::vector<std::string>{"1f-8a4.png: new"}));
  EXPECT_FALSE(fs::exists(mod / ".textures.new"));

  // Without a readable manifest a new one is written; a linked pack replaces a copied one.
  fs::remove(mod / "mod.ron");
  result = import_pcsx2_over(mods(), "hd", pack(), false);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_TRUE(fs::is_symlink(mod / "textures"));
  EXPECT_TRUE(read_manifest(mod));
  // Linked over linked: only the link is replaced, the pack keeps its files.
  ASSERT_TRUE(import_pcsx2_over(mods(), "hd", dir / "second", false));
  EXPECT_EQ(tree_listing(pack()), (std::vector<std::string>{"abc-12345678.png: old"}));
}

TEST_F(TexturePackImport, APackInsideTheModFolderIsRefusedByItsRealPath) {
  pack_file("abc-12345678.png", "tex");
  ASSERT_TRUE(import_pcsx2_new(mods(), "hd", pack(), true));
  const fs::path mod = mods() / "hd";
  fs::create_directory_symlink(mod / "textures", dir / "alias");
  dir.write("pack.zip", "");
  for (const fs::path& inside : {mod / "textures", mod, dir / "alias", mod / "textures" / "." / ".."}) {
    for (const bool copy : {false, true}) {
      const std::string error = error_of(import_pcsx2_over(mods(), "hd", inside, copy));
      EXPECT_EQ(error, fs::canonical(inside).string() + " lies inside the mod folder " + fs::canonical(mod).string() +
                           "; import the pack from elsewhere")
          << inside;
      EXPECT_EQ(tree_listing(mod / "textures"), (std::vector<std::string>{"abc-12345678.png: tex"})) << inside;
    }
  }
  // A pack in a working folder left by an earlier failure is refused before that folder is removed.
  dir.write("mods/hd/.textures.old/1f-8a4.png", "previous");
  const std::string left = error_of(import_pcsx2_over(mods(), "hd", mod / ".textures.old", false));
  EXPECT_EQ(left, fs::canonical(mod / ".textures.old").string() + " lies inside the mod folder " +
                      fs::canonical(mod).string() + "; import the pack from elsewhere");
  EXPECT_EQ(tree_listing(mod / ".textures.old"), (std::vector<std::string>{"1f-8a4.png: previous"}));

  // A mods folder inside the pack would be copied into itself.
  pack_file("mods/.keep");
  const auto nested = import_pcsx2_new(pack() / "mods", "inner", pack(), true);
  EXPECT_EQ(error_of(nested), "the mod folder " + fs::canonical(pack()).string() + "/mods/inner lies inside the pack " +
                                  fs::canonical(pack()).string());
  EXPECT_FALSE(fs::exists(pack() / "mods" / "inner"));
}

TEST_F(TexturePackImport, ExtractsTheTexturesOfAnArchive) {
  write_zip(dir / "pack.ZIP", {
                                  {"textures/TKLM-50826/replacements/sub/1f-8a4.png", "a"},
                                  {"Replacements/1f-8a5.png", "b", false, true},
                                  {"win\\style\\1f-8a6.png", "c"},
                                  {"../1f-8a7.png", "escape"},
                                  {"replacements/..\\..\\1f-8a8.png", "escape"},
                                  {"replacements/1f-8a9.png", "/etc/passwd", true},
                                  {"folder/", ""},
                                  {"replacements/readme.txt", "notes"},
                              });
  const auto result = import_pcsx2_new(mods(), "zipped", dir / "pack.ZIP", false);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(result->textures, 3u);
  EXPECT_EQ(tree_listing(mods() / "zipped" / "textures"),
            (std::vector<std::string>{"1f-8a5.png: b", "sub/1f-8a4.png: a", "win/style/1f-8a6.png: c"}));
  EXPECT_FALSE(fs::exists(dir / "1f-8a7.png"));
  EXPECT_FALSE(fs::exists(mods() / "1f-8a8.png"));
  // Re-importing the archive swaps in a fresh extraction.
  ASSERT_TRUE(import_pcsx2_over(mods(), "zipped", dir / "pack.ZIP", false));
  EXPECT_EQ(tree_listing(mods() / "zipped" / "textures").size(), 3u);

  // A folder named like an archive is a folder.
  pack_file("1f-8a4.png");
  fs::rename(pack(), dir / "folder.zip");
  const auto folder = import_pcsx2_new(mods(), "folder", dir / "folder.zip", false);
  ASSERT_TRUE(folder) << folder.error().full();
  EXPECT_TRUE(fs::is_symlink(mods() / "folder" / "textures"));
}

TEST_F(TexturePackImport, ADamagedArchiveFailsTheImport) {
  const std::string data(4000, 'Q');
  write_zip(dir / "damaged.zip", {{"1f-8a4.png", data, false, true}});
  // Change the stored bytes: the entry no longer matches its checksum.
  std::string bytes = read_text(dir / "damaged.zip");
  const auto at = bytes.find(data);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'R';
  dir.write("damaged.zip", bytes);
  EXPECT_EQ(error_of(import_pcsx2_new(mods(), "damaged", dir / "damaged.zip", false)), "1f-8a4.png: CRC error");
  EXPECT_FALSE(fs::exists(mods() / "damaged"));

  dir.write("junk.zip", "not an archive at all");
  EXPECT_EQ(error_of(import_pcsx2_new(mods(), "junk", dir / "junk.zip", false)),
            (dir / "junk.zip").string() + ": Not a zip archive");
  write_zip(dir / "none.zip", {{"readme.txt", "notes"}, {"../1f-8a4.png", "x"}});
  EXPECT_EQ(error_of(import_pcsx2_new(mods(), "none", dir / "none.zip", false)),
            (dir / "none.zip").string() + " holds no PCSX2 replacement textures (<hash>.dds / <hash>.png)");
  EXPECT_FALSE(fs::exists(mods() / "none"));
}

// A pipe named like an archive (or a link to a device) is refused by the archive's opening
// instead of waited on. As above, the writer lets an opening that waits go on, so the test fails
// rather than hangs without the refusal.
TEST_F(TexturePackImport, AnArchiveThatIsAPipeOrADeviceIsRefused) {
  const fs::path pipe = dir / "pack.zip";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.zip");
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    if (fd >= 0) ::close(fd);
  });
  const std::string from_pipe = error_of(import_pcsx2_new(mods(), "piped", pipe, false));
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  EXPECT_EQ(from_pipe, pipe.string() + ": a pipe, socket or device, not an archive");
  EXPECT_EQ(error_of(import_pcsx2_new(mods(), "zero", dir / "zero.zip", false)),
            (dir / "zero.zip").string() + ": a pipe, socket or device, not an archive");
  EXPECT_FALSE(fs::exists(mods() / "piped"));
  EXPECT_FALSE(fs::exists(mods() / "zero"));
}

TEST_F(TexturePackImport, ArchivesAreBoundedInEntriesAndUnpackedBytes) {
  write_zip(dir / "big.zip", {{"1f-8a4.png", std::string(600, 'a')}, {"1f-8a5.png", std::string(600, 'b')}});
  const fs::path out = dir / "out";
  // The declared size of the second entry passes what is left.
  auto result = extract_pcsx2_archive(dir / "big.zip", out, ArchiveLimits{10, 1000});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), (dir / "big.zip").string() +
                                       ": 1f-8a5.png unpacks to 600 bytes, more than the 1000 an import of this "
                                       "archive takes in all");
  result = extract_pcsx2_archive(dir / "big.zip", out, ArchiveLimits{1, 1 << 20});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), (dir / "big.zip").string() + " has 2 entries; an import reads at most 1");
  result = extract_pcsx2_archive(dir / "big.zip", out, ArchiveLimits{2, 1200});
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(*result, 2u);

  // An entry whose recorded size understates its bytes is stopped while it is read.
  write_zip(dir / "lying.zip", {{"1f-8a4.png", std::string(600, 'c'), false, true}});
  std::string bytes = read_text(dir / "lying.zip");
  const auto set_u32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  set_u32(22, 10);            // the local header's uncompressed size
  set_u32(central + 24, 10);  // the central directory's
  dir.write("lying.zip", bytes);
  result = extract_pcsx2_archive(dir / "lying.zip", dir / "lying", ArchiveLimits{10, 100});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "1f-8a4.png: the archive unpacks to more bytes than an import takes");
  EXPECT_LE(fs::file_size(dir / "lying" / "1f-8a4.png"), 100u);  // nothing past the allowance reaches the disk

  // The default allowance grows with the archive, under a ceiling.
  EXPECT_EQ(archive_limits_for(0).max_bytes, 256ull << 20);
  EXPECT_EQ(archive_limits_for(1 << 20).max_bytes, (256ull << 20) + (100ull << 20));
  EXPECT_EQ(archive_limits_for(1ull << 40).max_bytes, 64ull << 30);
  EXPECT_EQ(archive_limits_for(~0ull).max_bytes, 64ull << 30);
}

}  // namespace
}  // namespace brenvik::mods
