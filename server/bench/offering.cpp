// Time to hash and offer the client mods of a folder (1 GiB over 200 files by default), beside
// sha256sum over the same files in the same run, on one thread and on all cores.
//
//   bench-server-offering [--mib N] [--files N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "brenvik/core/error.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/core/rng.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"

// posix_spawn takes the environment explicitly, and POSIX leaves this declaration to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace brenvik;
using Clock = std::chrono::steady_clock;

constexpr std::string_view usage = "bench-server-offering [--mib N] [--files N]";

struct Options {
  std::uint64_t mib = 1024;
  std::uint64_t files = 200;
};

// Help is returned as an error too, so main has a single path for printing and leaving. An option
// given twice keeps its last value.
core::Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return core::fail(std::string(usage));
    // The test for a last argument is what lets `++i` below read a value without passing the end
    // of argv.
    if ((arg != "--mib" && arg != "--files") || i + 1 == argc)
      return core::fail("unknown or incomplete argument {}\n{}", core::quote(core::decode_utf8_lossy(arg)), usage);
    const auto value = BRENVIK_TRY_CTX(core::parse_int<std::uint64_t>(argv[++i]), std::string(arg));
    if (value == 0) return core::fail("{}: must be at least 1", arg);
    (arg == "--mib" ? options.mib : options.files) = value;
  }
  return options;
}

// Writes the mod folder: mod.ron and `files - 1` images of pseudo-random bytes.
core::Result<std::vector<fs::path>> write_mod(const fs::path& folder, const Options& options) {
  fs::create_directories(folder / "images");
  std::vector<fs::path> paths{folder / "mod.ron"};
  if (FILE* f = std::fopen(paths[0].c_str(), "wb")) {
    std::fputs("(version: \"1.0\")\n", f);
    std::fclose(f);
  }
  const std::uint64_t total = options.mib << 20;
  // With the defaults, 2^30 bytes over 199 images give 5395687 each; the 111 left over are
  // dropped. The max avoids a division by zero for `--files 1`, where no image is written.
  const std::uint64_t each = total / std::max<std::uint64_t>(options.files - 1, 1);
  // A fixed seed gives the same bytes on every run, so that results can be compared.
  auto rng = core::XorShift64Star::seeded(0x5EED);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t i = 0; i + 1 < options.files; ++i) {
    const auto path = folder / "images" / fmt::format("f{:04}.png", i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return core::fail("{}: cannot write", path.string());
    for (std::uint64_t left = each; left > 0;) {
      for (auto& word : block) word = rng.next();
      // The block holds 2^17 words of 8 bytes, 1 MiB; the last piece of a file is shorter. A
      // default image takes five full blocks and 152807 bytes.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
      std::fwrite(block.data(), 1, n, f);
      left -= n;
    }
    std::fclose(f);
    paths.push_back(path);
  }
  return paths;
}

// Starts sha256sum over `paths` with its output thrown away.
pid_t start_sha256sum(const std::vector<fs::path>& paths) {
  std::vector<std::string> args{"/usr/bin/sha256sum"};
  for (const auto& path : paths) args.push_back(path.string());
  std::vector<char*> argv;
  // The pointers are taken only once `args` is complete, since growing it could move the strings
  // they point into.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // A process that can't be started is returned as -1, which time_sha256sum skips when it waits.
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Seconds for `jobs` sha256sum processes side by side, each over its share of the files.
double time_sha256sum(const std::vector<fs::path>& paths, unsigned jobs) {
  std::vector<std::vector<fs::path>> shares(jobs);
  // Files are dealt out in turn: with 4 jobs, share 0 gets files 0, 4, 8 and so on. With more jobs
  // than files some shares stay empty and start no process.
  for (std::size_t i = 0; i < paths.size(); ++i) shares[i % jobs].push_back(paths[i]);
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (const auto& share : shares)
    if (!share.empty()) pids.push_back(start_sha256sum(share));
  // Waiting begins only after all processes have started, so they run side by side and the time is
  // that of the slowest, process start included.
  for (const pid_t pid : pids)
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to build the offering of the client-mods folder on at most `threads` threads.
core::Result<double> time_offering(const fs::path& client_mods, unsigned threads, std::uint64_t& offered_bytes) {
  // Holds for as long as this object lives, so the limit ends with the function and the next run
  // can set its own.
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  std::array<std::uint8_t, 32> seed{};
  net::modsync::Offering offering;
  offering.key = std::make_shared<const net::modsync::ServerKey>(net::modsync::server_key_from_seed(seed));
  const auto start = Clock::now();
  BRENVIK_CHECK(net::modsync::build_offering(offering, client_mods, std::nullopt));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The first mod's size stands for the whole folder, because run() writes a single mod into it.
  offered_bytes = offering.mods.empty() ? 0 : offering.mods[0].offered.size;
  return seconds;
}

core::Result<void> run(const Options& options) {
  // The process id keeps two runs at the same time out of each other's folder.
  const auto temp = BRENVIK_TRY(core::user_temp_dir()) / fmt::format("bench-offering-{}", ::getpid());
  // Set up before the first file is written, so an early return also removes a half-written
  // folder. The error_code form of remove_all reports its failures without throwing, as a
  // destructor must not throw.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{temp};
  const auto paths = BRENVIK_TRY(write_mod(temp / "client-mods/bench", options));
  const unsigned cores = core::processor_count();
  std::uint64_t bytes = 0;
  time_sha256sum(paths, cores);  // reads every file once, so that all runs start from the page cache

  const double sum_one = time_sha256sum(paths, 1);
  const double offer_one = BRENVIK_TRY(time_offering(temp / "client-mods", 1, bytes));
  const double sum_all = time_sha256sum(paths, cores);
  const double offer_all = BRENVIK_TRY(time_offering(temp / "client-mods", cores, bytes));

  // The offered size is the base of every rate below, sha256sum's included, so the rates differ
  // only by their times.
  const double mib = static_cast<double>(bytes) / 1048576.0;
  fmt::print("client mods: {:.0f} MiB in {} files, {} cores\n", mib, paths.size(), cores);
  fmt::print("{:<28}{:>10}{:>12}\n", "", "seconds", "MiB/s");
  fmt::print("{:<28}{:>10.3f}{:>12.1f}\n", "offering, 1 thread", offer_one, mib / offer_one);
  fmt::print("{:<28}{:>10.3f}{:>12.1f}\n", "sha256sum, 1 process", sum_one, mib / sum_one);
  fmt::print("{:<28}{:>10.3f}{:>12.1f}\n", fmt::format("offering, {} threads", cores), offer_all, mib / offer_all);
  fmt::print("{:<28}{:>10.3f}{:>12.1f}\n", fmt::format("sha256sum, {} processes", cores), sum_all, mib / sum_all);
  // Rates are inverse to times, so sha256sum's seconds go on top: 2 s against 1 s for the offering
  // prints 2.00x, and above 1 the offering is faster.
  fmt::print("offering / sha256sum: {:.2f}x on 1 thread, {:.2f}x on {} cores; offering scales {:.2f}x\n",
             sum_one / offer_one, sum_all / offer_all, cores, offer_one / offer_all);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  core::log::init(core::log::Level::warn);
  const auto options = parse_options(argc, argv);
  if (!options) core::exit_with("bench-server-offering", options.error());
  // run() has returned by now, so its folder is already removed before exit_with ends the process.
  if (const auto done = run(*options); !done) core::exit_with("bench-server-offering", done.error());
}
