/*
 * Starts child programs with an exact environment and working folder, in two ways. run_program()
 * waits for the child to end and returns what it wrote, while PipedProgram keeps pipes open so
 * that a test can talk to a running child. Standard error goes to a file in a temporary folder in
 * both. In PipedProgram, a set status_ means the child has been reaped, and the process id must
 * not be used after that.
 */
#include "brenvik/testkit/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <iterator>
#include <stdexcept>

#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::testkit {
namespace {

// A file that cannot be opened reads as an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Output goes to files rather than pipes, so a child that writes a lot cannot block on a full pipe
// while this side waits for it. A child ended by a signal gives exit code -1, and one that cannot
// be started throws.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::filesystem::path& cwd) {
  // The folder must outlive the reads in the return statement.
  const TempDir capture;
  const std::filesystem::path out_path = capture / "stdout";
  const std::filesystem::path err_path = capture / "stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input sees the end at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program is started after these actions, so a relative program path is looked up from cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not be added to or changed until the
  // child is spawned. The same holds for pairs and envp.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> pairs;
  for (const auto& [name, value] : env) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program.string());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {read_all(out_path), read_all(err_path), WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  // Never negative, because poll() takes a negative timeout as no limit.
  return left < 0 ? 0 : int(left);
}

}  // namespace

PipedProgram::PipedProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                           bool output_reader)
    : capture_(std::make_unique<TempDir>()) {
  err_path_ = *capture_ / "stderr";
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps this side's pipe ends out of the child. If the child inherited the write
  // end of its own input, it would never see that input end. The copies made by dup2 below do not
  // carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot make pipes");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> pairs;
  for (const auto& [name, value] : env) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);

  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The child's ends are closed in this process by now; otherwise read_line() would not see the
  // end of the output after the child exits.
  input_ = in_pipe[1];
  output_ = out_pipe[0];
  // Without a reader, the child's writes to its output fail, and read_line() returns nothing.
  if (!output_reader) {
    ::close(output_);
    output_ = -1;
  }
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program.string());
  }
}

// A child not yet reaped is killed and then waited for, so that neither a running process nor a
// zombie is left behind.
PipedProgram::~PipedProgram() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

// A pipe may take only part of the text, so the rest is offered again. Returns false on an error,
// including input that was already closed.
bool PipedProgram::write_input(std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(input_, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(std::size_t(wrote));
  }
  return true;
}

void PipedProgram::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// Returns a line without its newline and keeps what follows for the next call: after reading
// "a\nb" it gives "a" and holds "b". A timeout, the end of the output and an error all give
// nothing, and a last line without a newline stays in the buffer.
std::optional<std::string> PipedProgram::read_line(std::chrono::milliseconds limit) {
  // Fixed once, so output arriving in small pieces cannot stretch the limit.
  const auto end = Clock::now() + limit;
  for (;;) {
    if (const auto at = buffered_.find('\n'); at != std::string::npos) {
      std::string line = buffered_.substr(0, at);
      buffered_.erase(0, at + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    pollfd fd{output_, POLLIN, 0};
    if (::poll(&fd, 1, remaining_ms(end)) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, std::size_t(got));
  }
}

void PipedProgram::signal(int number) {
  // After reaping, the system may give the same id to another process, which must not get the
  // signal.
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

// Checks every 5 ms, and at least once even with a limit of zero. The result is kept, because a
// child can be reaped only once. Death by a signal gives -1, with the signal's number in
// end_signal_.
std::optional<int> PipedProgram::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return status_;
    }
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Can be called while the child runs, and then gives what it has written so far.
std::string PipedProgram::error_text() const { return read_all(err_path_); }

}  // namespace brenvik::testkit
