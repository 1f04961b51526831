#include "wasm/aot_toolchain.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "brenvik/core/files.hpp"

namespace brenvik::server_mods::wasm::aot {
namespace {

using core::fail;
using core::Result;

// Room for a compiler's dry run (its configuration and commands), which the cache key hashes.
constexpr std::size_t max_output = 16384;

std::string os_text(int error) { return std::strerror(error); }

}  // namespace

Result<ToolRun> run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log,
                         const Deadline& deadline) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The tools find their own helpers (the assembler, the linker) on a fixed search path, and keep
  // their temporary files in the private folder of the log.
  char path_var[] = "PATH=/usr/bin:/bin";
  char locale_var[] = "LC_ALL=C";
  std::string temp_var = "TMPDIR=" + log.parent_path().string();
  char* env[] = {path_var, locale_var, temp_var.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // none of the server's files or sockets
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so that the time limit reaches the compiler's own children.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return fail("cannot run {}: {}", argv[0], os_text(spawned));

  int status = 0;
  bool timed_out = false, stopped = false;
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return fail("waiting for {}: {}", argv[0], os_text(errno));
    stopped = deadline.stop != nullptr && deadline.stop->load();
    if (stopped || std::chrono::steady_clock::now() >= deadline.at) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      timed_out = !stopped;
      break;
    }
    std::this_thread::sleep_for(pause);
  }
  ::kill(-pid, SIGKILL);  // whatever the tool left running in its group

  ToolRun run;
  if (auto text = core::read_text_file(log)) run.output = text->substr(0, max_output);
  if (timed_out) return fail("{} passed its time limit of {} s", argv[0], deadline.limit.count());
  if (stopped) return fail("{} was stopped", argv[0]);
  if (WIFSIGNALED(status)) return fail("{} was killed by signal {}", argv[0], WTERMSIG(status));
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {

// The folders above `path` up to the root, each as the folder it names (a link followed).
Result<void> check_chain(const std::filesystem::path& path) {
  for (std::filesystem::path p = path.parent_path();; p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return fail("{}: {}", p.string(), os_text(errno));
    if (st.st_uid != ::getuid() && st.st_uid != 0) return fail("{}: owned by another user", p.string());
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
      return fail("{}: writable by other users", p.string());
    if (p == p.root_path() || !p.has_parent_path()) break;
  }
  return {};
}

// Every folder a lookup of `dir` goes through: those of the path as given, which hold its links
// (another user who may write there could swap a link for one of theirs), and those of the path
// the links lead to.
Result<void> check_folders_above(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path given = std::filesystem::absolute(dir, ec);
  if (ec) return fail("{}: {}", dir.string(), ec.message());
  const std::filesystem::path real = std::filesystem::canonical(dir, ec);
  if (ec) return fail("{}: {}", dir.string(), ec.message());
  BRENVIK_CHECK(check_chain(given));
  return check_chain(real);
}

}  // namespace

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("{}: {}", dir.string(), os_text(errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail("{}: {}", dir.string(), os_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("{}: not a folder", dir.string());
  if (st.st_uid != ::getuid()) return fail("{}: owned by another user", dir.string());
  if ((st.st_mode & 077) != 0) return fail("{}: open to other users", dir.string());
  return check_folders_above(dir);
}

Result<BuildDir> BuildDir::make(const std::filesystem::path& parent) {
  std::string pattern = (parent / "build-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail("{}: {}", pattern, os_text(errno));
  return BuildDir(pattern);
}

BuildDir::~BuildDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace brenvik::server_mods::wasm::aot
