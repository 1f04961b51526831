#pragma once
// The mods program: logging, the start-up state, then the command named by the first argument.
// Exit statuses: 0 the command ran to its end, 1 it or the start-up failed (or `check` found
// mods turned off), 2 the first argument names no command.

#include <cstdio>
#include <string>
#include <vector>

namespace brenvik::mods::tool {

inline constexpr const char* kUsage = "usage: mods [list|check|vehicles|models|voices|import-pcsx2]";

// One run with the given arguments (the program's name left out): reports to `out`, the refusal
// of an unknown command and the final error to `err`. Returns the exit status.
int run_mods(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The process: sets up logging to standard error (default filter `warn`), runs and exits.
[[noreturn]] void mods_main(int argc, char** argv);

}  // namespace brenvik::mods::tool
