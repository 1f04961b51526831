/*
 * Runs other programs through posix_spawnp, found by way of PATH, with standard input and error on
 * /dev/null. run_captured collects the output through a pipe and waits for the exit status;
 * start_detached discards the output and leaves the waiting to a thread.
 */
#include "spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "brenvik/core/text.hpp"

extern char** environ;

namespace brenvik::modmanager::toolkit::detail {
namespace {

// The pointers lead into argv's own strings, so argv must outlive the result. The closing null
// marks the end of the list.
std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  return words;
}

// argv must not be empty, as its first word names the program. A negative out_fd discards the
// output.
core::Result<pid_t> spawn(const std::vector<std::string>& argv, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    // The copy made by dup2 stays open in the program, while the pipe's own descriptors close on
    // exec.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> words = argument_vector(argv);
  pid_t pid = 0;
  // The error number is the return value here, not errno.
  const int failed = ::posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::unexpected(core::os_error(failed).context("cannot run " + core::quote(argv[0])));
  return pid;
}

// Gives the exit code, or -1 if a signal ended the program or waiting failed.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

core::Result<Captured> run_captured(const std::vector<std::string>& argv, std::size_t limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(core::os_error(errno).context("cannot make a pipe"));
  // The parent's write end must be closed right after this, or the read loop would never see the
  // end of the output.
  auto pid = spawn(argv, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return std::unexpected(pid.error());
  }
  Captured captured;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Can't wrap, as out never grows past limit. With a limit of 5000 and 4096 bytes held, room is
    // 904; a read of 2000 then keeps 904 and sets truncated.
    const std::size_t room = limit - captured.out.size();
    if (static_cast<std::size_t>(got) > room) {
      // Past the limit: stop reading; the program gets a broken pipe if it writes on.
      captured.out.append(buffer, room);
      captured.truncated = true;
      break;
    }
    captured.out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  // The read end is closed before this, so a program still writing can't block on a full pipe and
  // hang the wait.
  captured.status = wait_for(*pid);
  return captured;
}

core::Result<void> start_detached(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, -1);
  if (!pid) return std::unexpected(pid.error());
  try {
    std::thread([child = *pid] { wait_for(child); }).detach();
  } catch (const std::system_error&) {
    // Without a reaper the finished program stays a zombie until this process ends.
  }
  return {};
}

}  // namespace brenvik::modmanager::toolkit::detail
