#pragma once
// Runs a built program as a user would, for tests of command-line programs: its arguments, an
// environment of its own, a working folder, and its standard output and error captured apart.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::testkit {

class TempDir;

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; -1 when the program did not exit normally
  long peak_rss_kib = 0;  // the most resident memory that the program held, in KiB
};

// Starts `program` with `args` in `cwd`, with exactly the variables of `env` (nothing inherited),
// standard input empty, and waits for it to end.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::filesystem::path& cwd);

// A running program with pipes on its standard input and output, for tests of a program that
// runs until told to stop: write its input, read its output line by line, close its input, send
// it a signal. Standard error goes to a file, read once the program ended. Each wait has a time
// limit that only turns a hang into a failure; the child is always ended by its pid.
class PipedProgram {
 public:
  // `output_reader` false closes the reading end of its output at once: its writes then fail.
  PipedProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
               bool output_reader = true);
  ~PipedProgram();  // kills the child (SIGKILL, by its pid) unless it has ended
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  bool write_input(std::string_view text);
  void close_input();
  // The next output line without its line end; none at the end of output or past the limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void signal(int number);
  // The exit status, or -1 after a signal; none when it did not end within the limit.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // The signal that ended it, or 0.
  int end_signal() const { return end_signal_; }
  // Its standard error so far.
  std::string error_text() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::filesystem::path err_path_;
  std::unique_ptr<TempDir> capture_;
  std::optional<int> status_;
  int end_signal_ = 0;
};

}  // namespace brenvik::testkit
