#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/platform.hpp"

namespace brenvik::core {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/brenvik-core-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const char* value) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
    if (value) ::setenv(n, value, 1); else ::unsetenv(n);
  }
  ~EnvGuard() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1); else ::unsetenv(name.c_str());
  }
};

TEST(Platform, EnvironmentValuesAreOptionalUtf8) {
  EnvGuard a("BRENVIK_TEST_VALUE", "caf\xC3\xA9"), b("BRENVIK_TEST_BAD", "\xFF"), c("BRENVIK_TEST_NONE", nullptr);
  EXPECT_EQ(env_text("BRENVIK_TEST_VALUE"), "caf\xC3\xA9");
  EXPECT_EQ(env_value("BRENVIK_TEST_BAD").kind, EnvValue::Kind::not_unicode);
  EXPECT_EQ(env_text("BRENVIK_TEST_BAD"), std::nullopt);
  EXPECT_EQ(env_value("BRENVIK_TEST_NONE").kind, EnvValue::Kind::absent);
}

TEST(Platform, DataAndCacheFolders) {
  {
    EnvGuard home("HOME", "/home/ana"), data("XDG_DATA_HOME", nullptr), cache("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(*data_home(), fs::path("/home/ana/.local/share"));
    EXPECT_EQ(*cache_home(), fs::path("/home/ana/.cache"));
  }
  {
    EnvGuard home("HOME", "/home/ana"), data("XDG_DATA_HOME", "/srv/data"), cache("XDG_CACHE_HOME", "relative");
    EXPECT_EQ(*data_home(), fs::path("/srv/data"));
    EXPECT_EQ(*cache_home(), fs::path("/home/ana/.cache"));  // relative values are ignored
  }
  EnvGuard home("HOME", nullptr), data("XDG_DATA_HOME", nullptr);
  EXPECT_FALSE(data_home());
}

TEST(Platform, HomeAndConfigFolders) {
  {
    EnvGuard home("HOME", "/home/ana"), config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(*home_dir(), fs::path("/home/ana"));
    EXPECT_EQ(*config_home(), fs::path("/home/ana/.config"));
  }
  {
    EnvGuard home("HOME", ""), config("XDG_CONFIG_HOME", "/etc/ana");
    EXPECT_EQ(home_dir().error().full(), "no home folder: HOME is not set");
    EXPECT_EQ(*config_home(), fs::path("/etc/ana"));
  }
  EnvGuard home("HOME", nullptr), config("XDG_CONFIG_HOME", "relative");
  EXPECT_FALSE(home_dir());
  EXPECT_FALSE(config_home());
}

// The documents folder from user-dirs.dirs, with HOME set and unset: "$HOME/..." needs the home
// folder, an absolute value does not, and anything else falls back to ~/Documents.
TEST(Platform, DocumentsFolderFromUserDirs) {
  TempDir dir;
  const std::string filler = "# " + std::string(70 << 10, 'x') + "\n";
  struct Row {
    const char* label;
    std::optional<std::string> file;  // none: no user-dirs.dirs
    const char* with_home;            // the result with HOME=/home/ana; nullptr: an error
    const char* without_home;
  };
  const Row rows[] = {
      {"home relative", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/home/ana/Papers", nullptr},
      {"absolute", "  XDG_DOCUMENTS_DIR = \"/data/my \\\"docs\\\"\"\n", "/data/my \"docs\"", "/data/my \"docs\""},
      {"last assignment wins", "XDG_DOCUMENTS_DIR=\"/one\"\nXDG_DOCUMENTS_DIR=\"/two\"\n", "/two", "/two"},
      {"relative value", "XDG_DOCUMENTS_DIR=\"Papers\"\n", "/home/ana/Documents", nullptr},
      {"commented", "# XDG_DOCUMENTS_DIR=\"/one\"\n", "/home/ana/Documents", nullptr},
      {"unclosed quote", "XDG_DOCUMENTS_DIR=\"/one\n", "/home/ana/Documents", nullptr},
      {"empty file", "", "/home/ana/Documents", nullptr},
      {"no file", std::nullopt, "/home/ana/Documents", nullptr},
      {"past 64 KiB", filler + "XDG_DOCUMENTS_DIR=\"/far\"\n", "/home/ana/Documents", nullptr},
      {"within 64 KiB", "XDG_DOCUMENTS_DIR=\"/near\"\n" + filler, "/near", "/near"},
  };
  EnvGuard config("XDG_CONFIG_HOME", dir.path.c_str());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir.path / "user-dirs.dirs");
    if (row.file) std::ofstream(dir.path / "user-dirs.dirs", std::ios::binary) << *row.file;
    for (const bool with_home : {true, false}) {
      EnvGuard home("HOME", with_home ? "/home/ana" : nullptr);
      const char* expected = with_home ? row.with_home : row.without_home;
      const auto found = documents_dir();
      if (expected)
        EXPECT_EQ(found.value_or("<error>"), fs::path(expected)) << with_home;
      else
        EXPECT_FALSE(found) << with_home << " " << found.value_or("");
    }
  }
}

TEST(Platform, UserTempDirIsPrivate) {
  TempDir base;
  EnvGuard tmp("TMPDIR", base.path.c_str());
  auto dir = user_temp_dir();
  ASSERT_TRUE(dir) << dir.error().full();
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  ::chmod(dir->c_str(), 0777);
  EXPECT_FALSE(user_temp_dir());  // opened to others: refused, not reused
  ::chmod(dir->c_str(), 0700);
  fs::remove(*dir);
  fs::create_directory_symlink(base.path, *dir);
  EXPECT_FALSE(user_temp_dir());  // a planted link is not a folder of ours
}

TEST(Platform, ThreadNamesAreShortened) {
  std::string seen_long, seen_utf8;
  std::thread([&] {
    set_thread_name("multisim-roadblocks");
    seen_long = thread_name();
    set_thread_name("frame-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // byte 15 is inside a character
    seen_utf8 = thread_name();
  }).join();
  EXPECT_EQ(seen_long, "multisim-roadbl");
  EXPECT_EQ(seen_utf8, "frame-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_GE(processor_count(), 1u);
}

TEST(Files, WholeAndPositionedReads) {
  TempDir dir;
  const auto path = dir.path / "data.bin";
  ASSERT_TRUE(write_file_atomic(path, std::string_view("0123456789")));
  EXPECT_EQ(*read_text_file(path), "0123456789");
  auto file = File::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);
  auto part = file->read_at(3, 4);
  ASSERT_TRUE(part);
  EXPECT_EQ(std::string(part->begin(), part->end()), "3456");
  EXPECT_FALSE(file->read_at(8, 3));
  EXPECT_FALSE(file->read_at(UINT64_MAX, 1));
  auto missing = read_file(dir.path / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), (dir.path / "none").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(read_file(dir.path));  // a folder is not a file
}

// Whether `body` returns true in a forked child that may map at most `spare` bytes more than
// this process maps now: a read that allocated what a file declares would fail there.
bool holds_within(std::size_t spare, const std::function<bool()>& body) {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + spare;
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(2);
    std::_Exit(body() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A sparse gigabyte costs a bounded read nothing: the size on the opened file refuses it, naming
// the file and the limit, before a byte is read or held.
TEST(Files, WholeReadsRefuseFilesOverTheirLimitBeforeReading) {
  TempDir dir;
  const fs::path huge = dir.path / "mod.ron";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  const std::string refusal = huge.string() + ": 1073741824 bytes, more than the 1 MiB that such a file may hold";
  EXPECT_TRUE(holds_within(std::size_t{20} << 20, [&] {
    const auto bytes = read_file(huge, 1u << 20);
    const auto text = read_text_file(huge, 1u << 20);
    return !bytes && bytes.error().full() == refusal && !text && text.error().full() == refusal;
  }));
  const auto text = read_regular_text_file(huge, 1u << 20);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full(), refusal);

  // The limit itself is allowed; one byte more is not.
  const fs::path edge = dir.path / "edge.ron";
  ASSERT_TRUE(write_file_atomic(edge, std::string(1000, 'x')));
  EXPECT_EQ(read_text_file(edge, 1000)->size(), 1000u);
  const auto over = read_file(edge, 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full(), edge.string() + ": 1000 bytes, more than the 999 bytes that such a file may hold");
}

// A pipe at a file's name is refused at once, bounded or not, instead of being waited on. The
// writer opens the pipe whenever anyone reads it, so a read that waited would go on and return
// the pipe's empty contents rather than hang.
TEST(Files, WholeReadsRefusePipesWithoutWaiting) {
  TempDir dir;
  const fs::path pipe = dir.path / "mod.ron";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
  const auto unbounded = read_file(pipe);
  const auto bounded = read_text_file(pipe, 1u << 20);
  const auto regular = read_regular_text_file(pipe);
  done = true;
  // A reader held open lets the writer's last open through.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  for (const std::string& error : {unbounded ? std::string("read") : unbounded.error().full(),
                                   bounded ? std::string("read") : bounded.error().full(),
                                   regular ? std::string("read") : regular.error().full()})
    EXPECT_EQ(error, pipe.string() + ": not a file");
  EXPECT_EQ(size_limit_text(256u << 20), "256 MiB");
  EXPECT_EQ(size_limit_text((1u << 20) + 1), "1048577 bytes");
}

TEST(Files, MetadataFollowsLinksAndListingsSortByBytes) {
  TempDir dir;
  for (const char* name : {"b", "B", "a", "\xC3\xA9", "_"}) std::ofstream(dir.path / name) << name;
  fs::create_directory(dir.path / "sub");
  fs::create_symlink(dir.path / "sub", dir.path / "link");
  auto entries = list_dir(dir.path);
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "b", "link", "sub", "\xC3\xA9"}));
  EXPECT_EQ(metadata(dir.path / "link")->kind, FileKind::folder);
  EXPECT_EQ(link_metadata(dir.path / "link")->kind, FileKind::other);
  EXPECT_TRUE(is_link(dir.path / "link"));
  EXPECT_EQ(metadata(dir.path / "a")->size, 1u);
  EXPECT_FALSE(list_dir(dir.path / "none"));
}

TEST(Files, AtomicWriteReplacesOrLeavesTheOldFile) {
  TempDir dir;
  const auto path = dir.path / "settings.ron";
  ASSERT_TRUE(write_file_atomic(path, std::string_view("old")));
  ASSERT_TRUE(write_file_atomic(path, std::string_view("new"), dir.path / "ron.tmp"));
  EXPECT_EQ(*read_text_file(path), "new");
  EXPECT_FALSE(fs::exists(dir.path / "ron.tmp"));
  // A temporary name in a missing folder fails and the file keeps its contents.
  EXPECT_FALSE(write_file_atomic(path, std::string_view("lost"), dir.path / "missing" / "x.tmp"));
  EXPECT_EQ(*read_text_file(path), "new");
  ASSERT_TRUE(write_file_atomic(dir.path / "server.key", std::string_view("k"), std::nullopt, 0600));
  EXPECT_EQ(fs::status(dir.path / "server.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The mode bits of `path` (not following a link).
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

unsigned current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Whatever a stale entry at the temporary name is, the written file is a fresh one of the mode
// asked for: a left temporary of another mode (read-only, or open to all) does not lend it its
// own, and a link there is replaced, never written through.
TEST(Files, AtomicWriteMakesAFreshTemporaryWhateverIsLeftAtItsName) {
  struct Case {
    std::string_view stale;  // "file" (of stale_mode), "link" or "dangling" (a link to a missing file)
    unsigned stale_mode;
    unsigned mode;
  };
  const Case cases[] = {
      {"file", 0400, 0644},
      {"file", 0666, 0600},
      {"file", 0600, 0640},
      {"link", 0, 0600},
      {"dangling", 0, 0644},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir.path / "state.json";
    const auto tmp = dir.path / "state.json.tmp";
    const auto target = dir.path / "target";
    if (c.stale == "file") {
      std::ofstream(tmp) << "stale";
      ASSERT_EQ(::chmod(tmp.c_str(), c.stale_mode), 0);
    } else {
      if (c.stale == "link") std::ofstream(target) << "precious";
      fs::create_symlink(target, tmp);
    }
    const auto written = write_file_atomic(path, std::string_view("fresh"), std::nullopt, c.mode);
    ASSERT_TRUE(written) << c.stale << ": " << written.error().full();
    EXPECT_EQ(*read_text_file(path), "fresh") << c.stale;
    EXPECT_FALSE(fs::is_symlink(path)) << c.stale;
    EXPECT_EQ(mode_of(path), c.mode & ~current_umask()) << c.stale << " " << std::oct << c.stale_mode;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << c.stale;
    if (c.stale == "link") {
      EXPECT_EQ(*read_text_file(target), "precious");
    }
    if (c.stale == "dangling") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
  }
}

}  // namespace
}  // namespace brenvik::core
