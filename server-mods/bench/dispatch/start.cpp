// What one mod costs the server's start on the compiled engine: the mod given (the path of its
// mod.wasm; by default the fixture scripted.wasm) loaded as the server loads its mods, each load
// in a fresh process of this program: first with an empty code cache, then on the same cache, as
// a restarted server loads it. Goals: the first load within the compile's time limit, the second
// at most 1 s. Pin it as the server would run, e.g.
// `taskset -c 0,1 bench-server-mods-dispatch-start mod.wasm`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "brenvik/server-mods/commands/host_bodies.hpp"
#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/testkit/process.hpp"
#include "brenvik/testkit/temp_dir.hpp"

using namespace brenvik;
using namespace brenvik::server_mods;
using Clock = std::chrono::steady_clock;

namespace {

// One load of the mods in `mods` with the code cache `cache`; prints one line with its goal.
int load_once(bool cached, const std::filesystem::path& mods, const std::filesystem::path& cache) {
  const char* label = cached ? "cached" : "cold";
  wasm::AotSettings settings;
  settings.cache_dir = cache;
  auto aot = wasm::AotEngine::open(settings);
  if (!aot) {
    std::printf("%-7s not run: %s (goal missed)\n", label, aot.error().full().c_str());
    return 0;
  }
  const auto start = Clock::now();
  auto host = load_server_mods(mods, {host_bodies, store_factory(wasm::Engine::compiled(*aot))});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!host || host->mods.size() != 1) {
    std::printf("%-7s the mod did not load: %s (goal missed)\n", label,
                !host ? host.error().full().c_str() : host->stopped.empty() ? "?" : host->stopped[0].reason.c_str());
    return 0;
  }
  std::size_t compiled = 0;
  for (const wasm::AotModuleRecord& r : (*aot)->records()) compiled += r.compiled ? 1 : 0;
  const double goal = cached ? 1.0 : static_cast<double>(settings.time_limit.count());
  std::printf("%-7s loaded in %8.3f s (%zu core modules compiled); goal <= %.0f s: %s\n", label, seconds, compiled,
              goal, seconds <= goal ? "met" : "missed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--load") == 0) return load_once(std::strcmp(argv[2], "cached") == 0, argv[3], argv[4]);
  const std::filesystem::path mod =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / "scripted.wasm";
  const testkit::TempDir root;
  std::filesystem::create_directories(root.path() / "mods/mod");
  std::error_code ec;
  std::filesystem::copy_file(mod, root.path() / "mods/mod/mod.wasm", ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", mod.c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("%s: %ju bytes\n", mod.c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(mod)));
  std::fflush(stdout);
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME"})
    if (const char* value = std::getenv(name)) env[name] = value;
  for (const char* pass : {"cold", "cached"}) {
    const auto run = testkit::run_program("/proc/self/exe",
                                          {"--load", pass, (root.path() / "mods").string(), (root.path() / "mod-code").string()},
                                          env, root.path());
    std::printf("%s", run.out.c_str());
    if (run.status != 0) std::printf("%-7s ended with %d: %s\n", pass, run.status, run.err.c_str());
  }
  return 0;
}
