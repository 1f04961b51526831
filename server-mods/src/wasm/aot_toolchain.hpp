#pragma once
// Running the translator and the compiler: a fixed argument list (no shell), a small fixed
// environment, output and temporary files in the private build folder, no inherited files, and a
// time limit after which the tool and every process it started are killed.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::server_mods::wasm::aot {

struct ToolRun {
  int exit_code = 0;
  std::string output;  // standard output and error, cut to a few kilobytes
};

// When the tool runs of one piece of work must have ended: `limit` after the work began, or as
// soon as `stop` is set (the work failed elsewhere).
struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::chrono::seconds limit;
  const std::atomic<bool>* stop = nullptr;

  static Deadline from_now(std::chrono::seconds limit) { return {std::chrono::steady_clock::now() + limit, limit}; }
};

// Runs `argv` (argv[0] a path, not looked up) with its output written to `log` and its temporary
// files in the folder of `log`; fails when it cannot start, is killed or is still running at the
// deadline or when it is stopped. A non-zero exit is a ToolRun, not an error.
core::Result<ToolRun> run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log,
                               const Deadline& deadline);

// A folder for this user alone: created with mode 0700 when missing; one that exists must be a
// real folder owned by this user with no access for others, and every folder above it, up to the
// root, owned by this user or root and writable by no one else (unless it is sticky, as /tmp is,
// where no one else can move what this user made in it): the folders of the path as given, which
// hold its links, and those of the path its links lead to.
core::Result<void> ensure_private_dir(const std::filesystem::path& dir);

// A fresh folder of mode 0700 inside `parent`, removed with everything in it when it goes.
class BuildDir {
 public:
  static core::Result<BuildDir> make(const std::filesystem::path& parent);
  BuildDir(BuildDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  BuildDir(const BuildDir&) = delete;
  BuildDir& operator=(const BuildDir&) = delete;
  BuildDir& operator=(BuildDir&&) = delete;
  ~BuildDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit BuildDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace brenvik::server_mods::wasm::aot
