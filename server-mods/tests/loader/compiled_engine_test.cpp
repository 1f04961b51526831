// Mods loaded by the loader on the compiled engine: they load, fail and run as on the interpreter,
// and a second start takes their code from the cache.
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::server_mods {
namespace {

using wasm::ComponentValue;

// A file that cannot be opened gives an empty vector rather than an error, so a wrong fixture name
// only shows when the mod is loaded.
std::vector<std::uint8_t> fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CompiledEngine, ModsLoadFailAndRunAsOnTheInterpreterAndASecondStartCompilesNothing) {
  testkit::TempDir root;
  // The checks below rely on the order of the folder names: the looping mod is expected as
  // stopped[0], the trapping one as stopped[1].
  root.write("a-good/mod.wasm", fixture("minimal.wasm"));
  root.write("b-loops/mod.wasm", fixture("init-loop.wasm"));
  root.write("c-traps/mod.wasm", fixture("init-trap.wasm"));
  wasm::AotSettings settings;
  settings.cache_dir = root.path() / "code";
  // Each pass opens a new engine on the same cache folder, so what the second pass finds there was
  // left by the first.
  for (int start = 0; start < 2; ++start) {
    auto aot = wasm::AotEngine::open(settings);
    if (!aot) GTEST_SKIP() << "the compiled engine cannot run here (no C compiler?): " << aot.error().full();
    const wasm::Engine engine = wasm::Engine::compiled(*aot);
    std::vector<std::string> logs;
    // The setup's functions hold references to `logs` and `engine`, so both are declared before
    // `host` and outlive it.
    ModHostSetup setup{[&logs](ModState& state, std::string_view function) -> wasm::HostBody {
                         if (function == "log")
                           return [&logs, &state](std::span<const ComponentValue> args) -> core::Result<std::optional<ComponentValue>> {
                             logs.push_back(state.name + ": " + args[0].text);
                             return std::nullopt;
                           };
                         // Binding an import other than `log` succeeds and only calling it fails,
                         // so a mod may declare the whole interface and still load.
                         return [](std::span<const ComponentValue>) -> core::Result<std::optional<ComponentValue>> {
                           return core::fail("not part of this test");
                         };
                       },
                       [&engine] { return engine.make_store(); }};
    auto host = load_server_mods(root.path(), setup);
    // A mod that fails does not fail the load: the result is a success with the two bad mods
    // listed in `stopped`.
    ASSERT_TRUE(host) << host.error().full();
    ASSERT_EQ(host->mods.size(), 1u);
    ASSERT_EQ(host->stopped.size(), 2u);
    EXPECT_EQ(host->stopped[0].reason, "instantiating core module 0: all fuel consumed");
    EXPECT_EQ(host->stopped[1].reason, "instantiating core module 0: unreachable executed");
    ASSERT_TRUE(host->mods[0].instance->call("start", {}));
    EXPECT_EQ(logs, std::vector<std::string>{"a-good: started"});
    const auto records = (*aot)->records();
    ASSERT_FALSE(records.empty());
    // A record says whether its module was compiled: true for every one at start 0, false for
    // every one at start 1, when the cache supplies the code.
    for (const wasm::AotModuleRecord& r : records) EXPECT_EQ(r.compiled, start == 0) << "start " << start;
  }
}

// A compiler that notes when each compile starts and ends (a second's wait in between): the mods'
// compiles overlap, so that start-up waits for the slowest mod, not for the sum of them.
TEST(CompiledEngine, ModsCompileSideBySide) {
  testkit::TempDir root;
  for (const char* name : {"minimal", "probe", "probe-utf16", "scripted"})
    root.write(fmt::format("mods/{}/mod.wasm", name), fixture(fmt::format("{}.wasm", name)));
  const std::filesystem::path noted = root.path() / "compiles.log", compiler = root.path() / "noting-cc";
  // Queries about the compiler itself go straight to the real one and are not noted, so the log
  // holds only the other runs. The spaces around $* let the patterns match whole words, the first
  // and last argument included. The real compiler's status is saved before the closing echo, which
  // would otherwise replace it and make a failed compile look like a success.
  std::ofstream(compiler) << "#!/bin/sh\n"
                          << "case \" $* \" in *\" -### \"*|*\" --version \"*|*\" -dumpmachine \"*) exec /usr/bin/cc \"$@\" ;; esac\n"
                          << "echo start >> " << noted.string() << "\n/bin/sleep 1\n/usr/bin/cc \"$@\"\nstatus=$?\n"
                          << "echo end >> " << noted.string() << "\nexit $status\n";
  ::chmod(compiler.c_str(), 0700);
  wasm::AotSettings settings;
  settings.cache_dir = root.path() / "code";
  settings.compiler = compiler;
  auto aot = wasm::AotEngine::open(settings);
  if (!aot) GTEST_SKIP() << "the compiled engine cannot run here (no C compiler?): " << aot.error().full();
  const wasm::Engine engine = wasm::Engine::compiled(*aot);
  ModHostSetup setup{[](ModState&, std::string_view) -> wasm::HostBody {
                       return [](std::span<const ComponentValue>) -> core::Result<std::optional<ComponentValue>> {
                         return std::nullopt;
                       };
                     },
                     [&engine] { return engine.make_store(); }};
  auto host = load_server_mods(root.path() / "mods", setup);
  ASSERT_TRUE(host) << host.error().full();
  EXPECT_EQ(host->mods.size(), 4u) << (host->stopped.empty() ? "" : host->stopped[0].reason);
  std::ifstream in(noted);
  int running = 0, most = 0;
  // The order of the noted lines shows the overlap: start, start, end, end takes `most` to 2,
  // while start, end, start, end never takes it past 1.
  for (std::string word; in >> word;) {
    running += word == "start" ? 1 : -1;
    most = std::max(most, running);
  }
  // Two at once already rules out compiling one after another; asking for all four would tie the
  // test to how many the machine runs together.
  EXPECT_GE(most, 2);
}

// A compiler that hangs on the code of one mod and compiles the rest: that mod is stopped at its
// limit with the limit's text, and the other loads and runs. The scripted mod's main module is the
// only one translated to more than 100 kB of C (the smallest mod's are below 40 kB).
TEST(CompiledEngine, ACompilePastItsLimitStopsOnlyItsMod) {
  testkit::TempDir root;
  root.write("mods/fast/mod.wasm", fixture("minimal.wasm"));
  root.write("mods/slow/mod.wasm", fixture("scripted.wasm"));
  const std::filesystem::path compiler = root.path() / "hanging-cc";
  // The loop looks for the argument that ends in /glue.c, strips the file name to get its folder
  // and measures module.c there. Above 100000 bytes the script becomes a sleep of 120 seconds, far
  // past the 10 second limit set below; exec puts the sleep in the shell's own process, so the
  // process that was started is the one that hangs. All other runs, queries included, reach the
  // real compiler.
  std::ofstream(compiler) << "#!/bin/sh\n"
                          << "for a; do case \"$a\" in */glue.c) [ $(wc -c < \"${a%/*}/module.c\") -gt 100000 ] && exec /bin/sleep 120 ;; esac; done\n"
                          << "exec /usr/bin/cc \"$@\"\n";
  ::chmod(compiler.c_str(), 0700);
  wasm::AotSettings settings;
  settings.cache_dir = root.path() / "code";
  settings.compiler = compiler;
  settings.time_limit = std::chrono::seconds(10);  // the good mod's compile fits it on a loaded machine
  auto aot = wasm::AotEngine::open(settings);
  if (!aot) GTEST_SKIP() << "the compiled engine cannot run here (no C compiler?): " << aot.error().full();
  const wasm::Engine engine = wasm::Engine::compiled(*aot);
  std::vector<std::string> logs;
  ModHostSetup setup{[&logs](ModState& state, std::string_view function) -> wasm::HostBody {
                       return [&logs, &state, function](std::span<const ComponentValue> args) -> core::Result<std::optional<ComponentValue>> {
                         if (function == "log") logs.push_back(state.name + ": " + args[0].text);
                         return std::nullopt;
                       };
                     },
                     [&engine] { return engine.make_store(); }};
  auto host = load_server_mods(root.path() / "mods", setup);
  ASSERT_TRUE(host) << host.error().full();
  ASSERT_EQ(host->stopped.size(), 1u);
  EXPECT_EQ(host->stopped[0].name, "slow");
  // The limit's text is searched for within the reason, so the reason may carry other text around
  // it.
  EXPECT_NE(host->stopped[0].reason.find(fmt::format("{} passed its time limit of 10 s", compiler.string())), std::string::npos)
      << host->stopped[0].reason;
  ASSERT_EQ(host->mods.size(), 1u);
  EXPECT_EQ(host->mods[0].state->name, "fast");
  // Calling the export shows that the fast mod still runs after the other was stopped, beyond
  // merely being listed as loaded.
  ASSERT_TRUE(host->mods[0].instance->call("start", {}));
  EXPECT_EQ(logs, std::vector<std::string>{"fast: started"});
}

}  // namespace
}  // namespace brenvik::server_mods
