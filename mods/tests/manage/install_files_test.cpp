// What a folder install copies and how its failures read: links judged by where they lead,
// sparse files kept sparse, a deep folder walked in memory linear in its depth, errors that name
// the entry, and a mods folder the user cannot write.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "brenvik/core/files.hpp"
#include "brenvik/mods/manage/delete.hpp"
#include "brenvik/mods/manage/install.hpp"
#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/mods/zip_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string mod_ron_of(const std::string& id) {
  testkit::ModRon mod;
  mod.id = id;
  return testkit::mod_ron_text(mod);
}

std::string install_into(const fs::path& source, const fs::path& mods_dir) {
  auto plan = prepare_install(source);
  if (!plan) return plan.error().full();
  auto installed = install_mod(std::move(*plan), mods_dir, false);
  return installed ? std::string("success") : installed.error().full();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(FolderInstall, LinksLeadingOutsideTheModAreRefused) {
  testkit::TempDir dir;
  dir.write("outside/secret.key", "secret");
  dir.write("outside/folder/f.txt", "f");
  const fs::path root = dir / "w/x/y/m";
  struct Case {
    const char* label;
    fs::path target;  // of the link `root/leak`
  };
  const Case cases[] = {
      {"absolute", dir / "outside/secret.key"},
      {"climbing", "../../../../outside/secret.key"},
      {"to a folder outside", dir / "outside/folder"},
      {"through a folder of the mod", "data/../../../../../outside/secret.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::TempDir mods_parent;
    fs::remove_all(root);
    testkit::write_mod_folder(dir / "w/x/y", "m", mod_ron_of("m"));
    dir.write("w/x/y/m/data/a.txt", "a");
    fs::create_symlink(c.target, root / "leak");
    const fs::path mods_dir = mods_parent / "mods";
    const std::string outcome = install_into(root, mods_dir);
    EXPECT_THAT(outcome, StartsWith((root / "leak").string() + " is a link to " + c.target.string() + ", outside the mod"));
    EXPECT_THAT(outcome, EndsWith("an install copies only the mod's own files"));
    EXPECT_TRUE(names_in(mods_dir).empty());
  }

  // Links that stay inside the mod are taken as the offering takes them: a link to a file as
  // that file's bytes, a link to a folder left out.
  fs::remove(root / "leak");
  fs::create_symlink("data/a.txt", root / "alias.txt");
  fs::create_symlink(root / "data/a.txt", root / "absolute-alias.txt");
  fs::create_symlink(".", root / "loop");
  fs::create_symlink("data", root / "data-link");
  testkit::TempDir mods_parent;
  ASSERT_EQ(install_into(root, mods_parent / "mods"), "success");
  const fs::path installed = mods_parent / "mods/m";
  EXPECT_EQ(names_in(installed), (std::vector<std::string>{"absolute-alias.txt", "alias.txt", "data", "mod.ron"}));
  for (const char* copy : {"alias.txt", "absolute-alias.txt"}) {
    EXPECT_FALSE(fs::is_symlink(installed / copy)) << copy;
    EXPECT_EQ(core::read_text_file(installed / copy).value_or(""), "a") << copy;
  }
}

TEST(FolderInstall, HolesStayHoles) {
  testkit::TempDir dir;
  testkit::write_mod_folder(dir.path(), "sparse", mod_ron_of("sparse"));
  // 1 GiB long, 20 KiB of data: two pieces and a trailing hole.
  const fs::path file = dir / "sparse/data.bin";
  constexpr off_t kLength = off_t{1} << 30;
  constexpr off_t kMiddle = off_t{1} << 29;
  const std::string piece(10 << 10, 'x');
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
    ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), kMiddle), static_cast<ssize_t>(piece.size()));
    ASSERT_EQ(::ftruncate(fd, kLength), 0);
    ::close(fd);
  }
  struct stat source{};
  ASSERT_EQ(::stat(file.c_str(), &source), 0);
  if (source.st_blocks * 512 >= kLength) GTEST_SKIP() << "this file system keeps no holes";

  ASSERT_EQ(install_into(dir / "sparse", dir / "mods"), "success");
  const fs::path copy = dir / "mods/sparse/data.bin";
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kLength);
  EXPECT_LT(st.st_blocks * 512, 4 << 20) << "bytes on the disc";
  const auto file_at = core::File::open(copy);
  ASSERT_TRUE(file_at);
  const auto bytes_at = [&](off_t at, std::size_t length) {
    const auto bytes = file_at->read_at(static_cast<std::uint64_t>(at), length);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
  };
  EXPECT_EQ(bytes_at(0, piece.size()), piece);
  EXPECT_EQ(bytes_at(kMiddle, piece.size()), piece);
  EXPECT_EQ(bytes_at(kMiddle - 4, 4), std::string(4, '\0'));
  EXPECT_EQ(bytes_at(kLength - 4, 4), std::string(4, '\0'));
}

TEST(FolderInstall, ADeepFolderCostsMemoryLinearInItsDepth) {
  testkit::TempDir dir;
  testkit::write_mod_folder(dir.path(), "deep", mod_ron_of("deep"));
  constexpr int kLevels = 2000;
  const std::string bottom = testkit::make_folder_chain(dir / "deep", kLevels);
  ASSERT_TRUE(core::write_file_atomic(bottom + "/end.txt", std::string_view("end")));
  // The deepest path of the copy, beside which every other is shorter.
  const std::size_t deepest = (dir / "mods/.install-deep").string().size() + 2 * kLevels + 8;
  ASSERT_LT(deepest, std::size_t{PATH_MAX});

  const long before = peak_rss_kib();
  ASSERT_EQ(install_into(dir / "deep", dir / "mods"), "success");
  const long install_growth = (peak_rss_kib() - before) * 1024;
  const std::string copied_bottom = (dir / "mods/deep").string() + bottom.substr((dir / "deep").string().size());
  EXPECT_EQ(core::read_text_file(copied_bottom + "/end.txt").value_or(""), "end");
  // A walk that copies every folder's path into each level's listing holds the sum of all the
  // paths, which grows with the square of the depth (4 MB for each copy of them here); one that keeps a path and
  // a name per level holds a few hundred bytes per level.
  const long linear_bound = static_cast<long>(512 * deepest);
  EXPECT_LE(install_growth, linear_bound) << "peak memory growth of the install, bytes";

  // The deletion walks the same tree.
  const long before_delete = peak_rss_kib();
  const auto deleted = delete_mod_folder(dir / "mods", "deep");
  ASSERT_TRUE(deleted) << deleted.error().full();
  EXPECT_LE((peak_rss_kib() - before_delete) * 1024, linear_bound) << "peak memory growth of the deletion, bytes";
  EXPECT_TRUE(names_in(dir / "mods").empty());
}

TEST(FolderInstall, ErrorsNameTheEntry) {
  testkit::TempDir dir;
  const std::string long_name(300, 'n');
  testkit::write_zip(dir / "folder-entry.zip", {{"mod.ron", mod_ron_of("z")}, {long_name + "/", ""}});
  testkit::write_zip(dir / "parent.zip", {{"mod.ron", mod_ron_of("z")}, {long_name + "/f.txt", "f"}});
  for (const char* archive : {"folder-entry.zip", "parent.zip"}) {
    SCOPED_TRACE(archive);
    const std::string outcome = install_into(dir / archive, dir / "mods");
    EXPECT_THAT(outcome, StartsWith((dir / archive).string() + ": " + long_name));
    EXPECT_THAT(outcome, HasSubstr((dir / "mods/.install-z" / long_name).string()));
    EXPECT_THAT(outcome, EndsWith("File name too long (os error 36)"));
    EXPECT_TRUE(names_in(dir / "mods").empty());
  }

  // A folder whose copy would reach paths longer than the system takes, where the source's do not.
  testkit::write_mod_folder(dir.path(), "long", mod_ron_of("long"));
  const std::string mods_dir = (dir / std::string(200, 'm') / "mods").string();
  const int levels = static_cast<int>(PATH_MAX - (dir / "long").string().size() - 64) / 2;
  testkit::make_folder_chain(dir / "long", levels);
  const std::string outcome = install_into(dir / "long", mods_dir);
  EXPECT_THAT(outcome, StartsWith(mods_dir + "/.install-long/d/d/d/"));
  EXPECT_THAT(outcome, EndsWith("/d: File name too long (os error 36)"));
  EXPECT_TRUE(names_in(mods_dir).empty());
}

// The mods folder and what is in it as a user other than its owner sees them: the steps run in a
// child that gives up the root's rights, which would pass every permission check. Handing the
// folders to that user and becoming it take the root's rights.
class UnwritableModsFolder : public ::testing::Test {
 protected:
  static constexpr uid_t kUser = 65534;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand folders to another user and run as it";
    // The user reaches the folders through the test's own.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    testkit::write_mod_folder(dir.path(), "src", mod_ron_of("src"));
    testkit::write_mod_folder(mods(), "x", mod_ron_of("x"));
    dir.write("mods/x/data/a.txt", "a");
    dir.write("mods/x/data/b.txt", "b");
  }
  fs::path mods() const { return dir / "mods"; }
  void give_to_user(const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path))
      ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
  }
  // Runs `body` as the user in a child; the child's text goes to standard error as "[...]".
  static void as_user(const std::function<std::string()>& body) {
    if (::setuid(kUser) != 0) std::_Exit(2);
    std::fprintf(stderr, "[%s]", body().c_str());
    std::_Exit(0);
  }

  testkit::TempDir dir;
};

std::string quoted_for_regex(std::string text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST_F(UnwritableModsFolder, InstallNamesTheFolder) {
  // The mod's own folder is the user's, the mods folder is not.
  give_to_user(mods() / "x");
  EXPECT_EXIT(as_user([&] { return install_into(dir / "src", mods()); }), ::testing::ExitedWithCode(0),
              "^\\[" + quoted_for_regex("cannot write in the mods folder " + mods().string() + ": Permission denied (os error 13)") +
                  "\\]$");
  EXPECT_EQ(names_in(mods()), std::vector<std::string>{"x"});
}

std::string delete_outcome(const fs::path& mods_dir, const std::string& id) {
  const auto deleted = delete_mod_folder(mods_dir, id);
  return deleted ? std::string("success") : deleted.error().full();
}

TEST_F(UnwritableModsFolder, DeletionRemovesNothingFromAModsFolderItCannotWrite) {
  // The mod's files are the user's, so that a removal could empty its folder before failing.
  give_to_user(mods() / "x");
  EXPECT_EXIT(as_user([&] { return delete_outcome(mods(), "x"); }), ::testing::ExitedWithCode(0),
              "^\\[" + quoted_for_regex((mods() / "x").string() + ": nothing was removed: Permission denied (os error 13)") +
                  "\\]$");
  EXPECT_EQ(names_in(mods()), std::vector<std::string>{"x"});
  EXPECT_EQ(names_in(mods() / "x/data"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(UnwritableModsFolder, ADeletionThatStopsPartwaySaysWhatItRemovedAndWhatIsLeft) {
  // The mods folder is the user's, one folder inside the mod is not.
  give_to_user(mods());
  dir.write("mods/x/locked/kept.txt", "kept");
  ASSERT_EQ(::chown((mods() / "x/locked").c_str(), 0, 0), 0);
  ASSERT_EQ(::chown((mods() / "x/locked/kept.txt").c_str(), 0, 0), 0);
  // The walk goes in name order: data/a.txt, data/b.txt and data go before locked/kept.txt.
  const std::string expected = (mods() / "x").string() + ": 3 entries were removed, the rest is left in place: " +
                               (mods() / "x/locked/kept.txt").string() + ": Permission denied (os error 13)";
  EXPECT_EXIT(as_user([&] { return delete_outcome(mods(), "x"); }), ::testing::ExitedWithCode(0),
              "^\\[" + quoted_for_regex(expected) + "\\]$");
  // Nothing was moved aside: what is left stays under the mod's own name.
  EXPECT_EQ(names_in(mods()), std::vector<std::string>{"x"});
  EXPECT_EQ(names_in(mods() / "x"), (std::vector<std::string>{"locked", "mod.ron"}));
  EXPECT_EQ(names_in(mods() / "x/locked"), std::vector<std::string>{"kept.txt"});
}

}  // namespace
}  // namespace brenvik::mods
