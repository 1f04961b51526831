/*
 * Runs the command line tool: reads the start-up data, picks a command by its first argument, runs
 * it and turns the outcome into an exit status. A command's own status passes through, an error
 * gives 1 and an unknown word gives 2. Reports go to `out` and errors to `err`, so run_mods can be
 * called with other streams than the standard ones.
 */
#include "brenvik/mods/bin/mods/mods_main.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "brenvik/core/log.hpp"
#include "brenvik/mods/bin/mods/error_report.hpp"
#include "brenvik/mods/bin/mods/reports.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"

namespace brenvik::mods::tool {
namespace {

using Command = Result<int> (*)(const StartUp&, std::FILE*);

struct CommandEntry {
  std::string_view word;
  Command run;
};

// The command words, compared byte for byte.
constexpr CommandEntry kCommands[] = {
    {"list", list_command},
    {"check", check_command},
    {"vehicles", vehicles_command},
    {"weapons", weapons_command},
    {"models", models_command},
    {"voices", voices_command},
    {"import-pcsx2", import_command},
};

Command find_command(const std::vector<std::string>& args) {
  // With no arguments the tool lists the mods.
  if (args.empty()) return list_command;
  for (const CommandEntry& entry : kCommands)
    if (args.front() == entry.word) return entry.run;
  return nullptr;
}

int fail_with(const core::Error& error, std::FILE* out, std::FILE* err) {
  // Pushes out what the command has printed so far, so that it comes before the error when both
  // streams share a terminal.
  std::fflush(out);
  fmt::print(err, "{}", error_report(error));
  return 1;
}

}  // namespace

int run_mods(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // The start-up comes first: a broken settings file fails every command, unknown ones too.
  auto start = read_start_up(args);
  if (!start) return fail_with(start.error(), out, err);
  const Command command = find_command(args);
  if (!command) {
    // args is not empty here, because an empty list selects `list`.
    fmt::print(err, "unknown command {}; {}\n", shown(args.front()), kUsage);
    return 2;
  }
  auto status = command(*start, out);
  if (!status) return fail_with(status.error(), out, err);
  return *status;
}

void mods_main(int argc, char** argv) {
  core::log::init(core::log::Level::warn);
  std::vector<std::string> args;
  // argv[0] is the program's name, so the command word becomes args[0].
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int status = run_mods(args, stdout, stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace brenvik::mods::tool
