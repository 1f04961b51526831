// The program: its command line, its start-up lines and a first request.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "brenvik/mirror/main/mirror_main.hpp"
#include "harness.hpp"

extern char** environ;

namespace brenvik::mirror::test {
namespace {

constexpr std::string_view usage = "brenvik-mirror [--bind ADDR:PORT] [--dir DIR] [--max-connections N]";

// The program running with its standard error in a pipe.
class Program {
 public:
  // With `shell`, the program runs under `sh -c shell` with itself as $0 and `args` after it.
  explicit Program(std::vector<std::string> args, std::string shell = "") {
    // Close-on-exec keeps both pipe ends out of the child; only the copy made by dup2 as
    // descriptor 2 survives the exec. The parent closes its write end after the spawn, or reading
    // would never reach the end of the stream.
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    args.insert(args.begin(), BRENVIK_MIRROR_PROGRAM);
    // Gives `sh -c <shell> <program> <args...>`. The shell text should end in `exec`, so that
    // `pid_` is the program itself and the signal and exit status are not those of a shell around
    // it.
    if (!shell.empty()) args.insert(args.begin(), {"sh", "-c", shell});
    // The pointers lead into the strings of `args`, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so the shell needs its full path here although its argv[0]
    // is plain `sh`.
    const char* file = shell.empty() ? BRENVIK_MIRROR_PROGRAM : "/bin/sh";
    EXPECT_EQ(::posix_spawn(&pid_, file, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    err_ = fds[0];
  }
  // Skipped after finish(), which has already reaped the child. The wait has no time limit: a
  // program that ignored SIGTERM would hang the test here.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }

  // Standard error until the program ends, and its exit status.
  std::pair<std::string, int> finish() {
    std::string text;
    // Ends at the end of the stream or after 10 s without output; the waitpid below then blocks
    // until the program exits.
    while (read_some(text, 10'000)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a process id that has been reaped and may belong to
    // another process by now.
    pid_ = -1;
    // Death by a signal gives -1, which no real exit status can equal.
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // What standard error holds now.
  std::string read_available() {
    std::string text;
    while (read_some(text, 0)) {
    }
    return text;
  }

  // Standard error until it holds `lines` lines (or 10 s pass).
  std::string read_lines(int lines) {
    std::string text;
    // One read can bring more than the lines asked for, and all of it is returned. The 10 s apply
    // to each wait for more output, not to the whole call.
    while (std::count(text.begin(), text.end(), '\n') < lines && read_some(text, 10'000)) {
    }
    return text;
  }

 private:
  // False on a time-out, an error and the end of the stream alike; callers cannot tell them apart.
  // A hang-up also wakes poll, and read then returns 0.
  bool read_some(std::string& text, int timeout_ms) {
    pollfd entry{err_, POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
};

TEST(MirrorProgram, CommandLineErrorsEndWithStatusOne) {
  const std::string usage_text(usage);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Help wins over the bad argument after it, and also ends with status 1. Options and values are
  // separate arguments, so `--dir=/tmp` is unknown as a whole. 18446744073709551616 is 2^64, one
  // more than 64 bits hold.
  const Case cases[] = {
      {{"--help"}, usage_text},
      {{"-h", "--bogus"}, usage_text},
      {{"--dir"}, "--dir needs a value\n" + usage_text},
      {{"--bind", "127.0.0.1:0", "--max-connections"}, "--max-connections needs a value\n" + usage_text},
      {{"--dir=/tmp"}, "unknown argument \"--dir=/tmp\"\n" + usage_text},
      {{"--Dir", "x"}, "unknown argument \"--Dir\"\n" + usage_text},
      {{"a\"b\\c\x01"}, "unknown argument \"a\\\"b\\\\c\\u{1}\"\n" + usage_text},
      {{"--bind", "localhost:7778"}, "--bind: invalid socket address syntax"},
      {{"--bind", "127.0.0.1"}, "--bind: invalid socket address syntax"},
      {{"--bind", "127.0.0.1:65536"}, "--bind: invalid socket address syntax"},
      {{"--bind", "::1:80"}, "--bind: invalid socket address syntax"},
      {{"--max-connections", ""}, "--max-connections: cannot parse integer from empty string"},
      {{"--max-connections", "-1"}, "--max-connections: invalid digit found in string"},
      {{"--max-connections", "+"}, "--max-connections: invalid digit found in string"},
      {{"--max-connections", "12a"}, "--max-connections: invalid digit found in string"},
      {{"--max-connections", "18446744073709551616"},
       "--max-connections: number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    Program program(c.args);
    const auto [text, status] = program.finish();
    EXPECT_EQ(text, "brenvik-mirror: " + c.message + "\n") << c.args.front();
    EXPECT_EQ(status, 1) << c.args.front();
  }
}

TEST(MirrorProgram, StartUpFailuresNameWhatFailed) {
  testkit::TempDir dir;
  // A regular file where the mirror folder should be: `blobs` cannot be created beneath it. Only
  // the path in the message is compared, not the system's wording after it.
  dir.write("plain-file", "x");
  {
    Program program({"--bind", "127.0.0.1:0", "--dir", (dir / "plain-file").string()});
    const auto [text, status] = program.finish();
    EXPECT_TRUE(text.starts_with("brenvik-mirror: " + (dir / "plain-file" / "blobs").string() + ": ")) << text;
    EXPECT_EQ(status, 1);
  }
  {
    // Must stay alive until the program has ended, or the port would be free and the program would
    // start up.
    TestMirror taken;  // holds a port
    const std::string address = fmt::format("127.0.0.1:{}", taken.port());
    Program program({"--bind", address, "--dir", dir.path().string()});
    const auto [text, status] = program.finish();
    EXPECT_EQ(text, fmt::format("brenvik-mirror: listening on {}: Address already in use (os error 98)\n", address));
    EXPECT_EQ(status, 1);
  }
}

TEST(MirrorProgram, StartsUpCountsItsBlobsAndServesARange) {
  testkit::TempDir dir;
  const std::string contents(1234, 'r');
  const std::string name = blob_name(7);
  dir.write("blobs/" + name, contents);
  // Counted for its 64 characters alone; with the real blob that makes the 2 in the serving line,
  // while `short` is left out.
  dir.write("blobs/" + std::string(64, 'z'), "not hexadecimal, still counted");
  dir.write("blobs/short", "not counted");
  Program program({"--dir", "ignored", "--max-connections", "+8", "--bind", "127.0.0.1:0", "--dir",
                   dir.path().string()});
  const std::string lines = program.read_lines(2);
  // The match points into `lines`, which therefore has to outlive it.
  std::smatch match;
  const std::regex serving(" serving 2 blob\\(s\\) from (.*) on http://127\\.0\\.0\\.1:([0-9]+)\n");
  ASSERT_TRUE(std::regex_search(lines, match, serving)) << lines;
  EXPECT_EQ(match[1].str(), (dir.path() / "blobs").string());
  EXPECT_NE(lines.find(fmt::format("publish into it with `brenvik-server --publish-mods {}`; new blobs are "
                                   "served as they land\n",
                                   dir.path().string())),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(" brenvik_mirror] "), std::string::npos) << lines;

  RawClient client(static_cast<std::uint16_t>(std::stoi(match[2].str())));
  // Port 0 let the system choose, so the port is taken from the serving line. The answer to HEAD
  // has no body, hence the head-only read; the range 0-499 is inclusive, 500 bytes.
  ASSERT_TRUE(client.send("HEAD /blobs/" + name + " HTTP/1.1\r\nRange: bytes=0-499\r\n\r\n"));
  auto response = client.read_response(true);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 206);
  EXPECT_EQ(response->field("content-range"), "bytes 0-499/1234");
}

TEST(MirrorProgram, TheBlobFolderIsCreatedWithItsParents) {
  testkit::TempDir dir;
  const auto mirror_dir = dir / "a" / "b";
  Program program({"--bind", "127.0.0.1:0", "--dir", mirror_dir.string()});
  // The serving line carries the blob count, so the folder can be checked once it has been read.
  const std::string lines = program.read_lines(1);
  EXPECT_NE(lines.find("serving 0 blob(s) from " + (mirror_dir / "blobs").string()), std::string::npos) << lines;
  EXPECT_TRUE(std::filesystem::is_directory(mirror_dir / "blobs"));
}

TEST(MirrorProgram, RunningOutOfDescriptorsSlowsTheAcceptLoopDown) {
  testkit::TempDir dir;
  // Ten descriptors: the standard three, the listener, the refusal drainer's and a few
  // connections; the connections behind them make every accept fail with EMFILE.
  Program program({"--bind", "127.0.0.1:0", "--dir", dir.path().string()}, "ulimit -n 10 && exec \"$0\" \"$@\"");
  std::smatch match;
  const std::string lines = program.read_lines(2);
  ASSERT_TRUE(std::regex_search(lines, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"))) << lines;
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  std::vector<std::unique_ptr<RawClient>> clients;
  // The kernel completes these connections in the listener's queue, so they succeed even when the
  // program cannot accept them.
  for (int i = 0; i < 12; ++i) clients.push_back(std::make_unique<RawClient>(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string warnings = program.read_available();
  const std::string failure = "accept: Too many open files (os error 24)";
  std::size_t count = 0;
  for (auto at = warnings.find(failure); at != std::string::npos; at = warnings.find(failure, at + 1)) ++count;
  EXPECT_NE(warnings.find(failure), std::string::npos) << warnings;
  // Pauses of 10, 20, 40 ... ms allow about ten failures in 1.5 s; a spinning loop logs thousands.
  EXPECT_GE(count, 1u);
  // With pauses doubling from 10 ms, failures fall at 0, 10, 30, 70, 150, 310, 630 and 1270 ms:
  // eight in the 1.5 s, and the bound leaves room for a reset in between.
  EXPECT_LE(count, 20u);
  // Closing the clients lets the program free their descriptors; the late one may still have to
  // sit out a pause of the accept loop.
  clients.clear();
  RawClient late(port);
  ASSERT_TRUE(late.send("GET / HTTP/1.1\r\n\r\n"));
  auto response = late.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST(MirrorOptions, DefaultsAndTheLastOccurrenceWins) {
  const auto none = parse_mirror_args({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->bind.to_string(), "0.0.0.0:7778");
  EXPECT_EQ(none->max_connections, 256u);
  EXPECT_FALSE(none->dir);

  // Each option is overridden on its own, and a limit of 0 is accepted as a value.
  const std::vector<std::string> args = {"--bind", "127.0.0.1:1", "--max-connections", "3", "--dir", "a",
                                         "--bind", "[::1]:8080", "--max-connections", "0", "--dir", ""};
  const auto config = parse_mirror_args(args);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->bind.to_string(), "[::1]:8080");
  EXPECT_EQ(config->max_connections, 0u);
  EXPECT_EQ(config->dir, std::filesystem::path(""));

  // A value is taken whatever it looks like.
  const std::vector<std::string> dashed = {"--dir", "--bind"};
  // `--bind` is consumed as the folder's name, so it is not reported as an option without a value.
  EXPECT_EQ(parse_mirror_args(dashed)->dir, std::filesystem::path("--bind"));
}

TEST(MirrorOptions, TheDefaultFolderIsInTheUsersDataFolder) {
  testkit::TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  const auto folder = default_mirror_dir();
  // Restored before the assertions: a failing ASSERT leaves the test at once and would pass the
  // changed variable on to later tests. An unset variable is unset again, not left empty.
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir.path() / "brenvik-ostrave" / "mirror");
}

TEST(MirrorOptions, SocketAddressForms) {
  // The second text is what to_string() gives back: hexadecimal digits come out in lower case, and
  // 65535 is the highest port.
  const std::pair<const char*, const char*> good[] = {
      {"0.0.0.0:7778", "0.0.0.0:7778"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"[::]:80", "[::]:80"},
      {"[::ffff:1.2.3.4]:9", "[::ffff:1.2.3.4]:9"},
      {"[2001:DB8::1]:65535", "[2001:db8::1]:65535"},
  };
  for (const auto& [text, shown] : good) {
    const auto address = parse_socket_address(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(address->to_string(), shown);
  }
  // Among the rejected forms are a leading zero in an octet, a signed port, IPv6 without brackets,
  // IPv4 within them, and host names, which are not looked up.
  for (const char* text : {"", ":80", "1.2.3:80", "1.2.3.4.5:80", "01.2.3.4:80", "1.2.3.4:", "1.2.3.4:+80",
                           "1.2.3.4:-1", "[::1]", "[::1]80", "::1", "[1.2.3.4]:80", "example.com:80", " 1.2.3.4:80"}) {
    const auto address = parse_socket_address(text);
    ASSERT_FALSE(address) << text;
    EXPECT_EQ(address.error().message(), "invalid socket address syntax");
  }
}

}  // namespace
}  // namespace brenvik::mirror::test
