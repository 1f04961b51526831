// Loading the mods of a server-mods root: which folders are mods, in which order, what each
// failure logs, and the kept values from one start to the next.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/storage/storage.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "wasm/engines.hpp"

namespace brenvik::server_mods {
namespace {

using wasm::ComponentValue;
using wasm::testing::EngineParam;

// The loader's tests run on the engine the program would select, both ways.
class LoadServerMods : public wasm::testing::EngineTest {};
// Both suites derive from the engine fixture and add nothing to it. They differ only in name, so
// each needs its own instantiation at the end to run once per engine. Tests here set up a root
// folder, load it through `load_server_mods` and then look at the host, the captured log lines or
// the files on disk.
class ModStorage : public wasm::testing::EngineTest {};

// Reads the whole file as raw bytes; the stream-buffer iterators skip no whitespace, which matters
// in a binary. A name that cannot be opened gives an empty vector rather than an error.
std::vector<std::uint8_t> fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Host bodies for the tests: `log` records "<mod>: <text>", every other function fails the call.
struct TestHost {
  // Runs after the member initializers, so `setup` already holds its function bodies and only the
  // store factory is filled in here. Those bodies capture `this`, so a TestHost has to stay where
  // it is and outlive the mods loaded with it; the tests declare it before the host for that
  // reason.
  explicit TestHost(EngineParam engine) { setup.make_store = store_factory(wasm::testing::selected_engine(engine)); }
  std::vector<std::string> logs;
  // Asked for a body by function name, with the state of the mod it is meant for. The `log` body
  // keeps a reference to that state, which is how two mods made from the same wasm file still log
  // under their own names.
  ModHostSetup setup{[this](ModState& state, std::string_view function) -> wasm::HostBody {
    if (function == "log")
      return [this, &state](std::span<const ComponentValue> args) -> core::Result<std::optional<ComponentValue>> {
        logs.push_back(state.name + ": " + args[0].text);
        return std::nullopt;
      };
    // The name is copied into the body, because the body can run long after the string view it
    // came from has ended.
    return [name = std::string(function)](std::span<const ComponentValue>)
               -> core::Result<std::optional<ComponentValue>> {
      return core::fail("host function `{}` is not part of this test", name);
    };
  }, {}};  // the store factory: set by the constructor
};

// The folder name becomes the mod's name, so it also decides the loading order and the text of the
// log lines.
void add_mod(const testkit::TempDir& root, std::string_view folder, std::string_view wasm_fixture) {
  root.write(fmt::format("{}/mod.wasm", folder), fixture(wasm_fixture));
}

// Names in loading order, so that a comparison checks the order as well as the set.
std::vector<std::string> names(const ServerModHost& host) {
  std::vector<std::string> out;
  for (const ServerMod& mod : host.mods) out.push_back(mod.state->name);
  return out;
}

// Gives "<mod>: <reason>", which is the logged line without its "server mod " prefix. Tests use
// this to derive the expected log from the expected reasons.
std::vector<std::string> reasons(const ServerModHost& host) {
  std::vector<std::string> out;
  for (const StoppedMod& mod : host.stopped) out.push_back(mod.name + ": " + mod.reason);
  return out;
}

// The letter in front of each folder fixes the order, so good mods stand before, between and among
// the broken ones. `b-no-wasm` appears in neither list and logs nothing: a folder without a
// mod.wasm is no mod, not a broken one.
TEST_P(LoadServerMods, EachBrokenModIsSetAsideAndTheNextStillLoads) {
  testkit::TempDir root;
  add_mod(root, "a-good", "minimal.wasm");
  root.write("b-no-wasm/readme.txt", "not a mod");
  // Cutting a good file in half keeps its valid beginning, so the reason is an unexpected end and
  // not a bad magic number.
  std::vector<std::uint8_t> damaged = fixture("minimal.wasm");
  damaged.resize(damaged.size() / 2);
  root.write("c-damaged/mod.wasm", damaged);
  add_mod(root, "d-loops", "init-loop.wasm");
  add_mod(root, "e-traps", "init-trap.wasm");
  add_mod(root, "f-no-player-died", "no-player-died.wasm");
  add_mod(root, "g-tick-f64", "tick-f64.wasm");
  add_mod(root, "h-unknown-import", "missing-import.wasm");
  add_mod(root, "i-core-module", "core-module.wasm");
  add_mod(root, "j-good", "minimal.wasm");
  add_mod(root, "k-no-chat-no-tick", "no-chat-no-tick.wasm");
  add_mod(root, "l-chat-not-func", "chat-not-func.wasm");

  TestHost test(GetParam());
  core::log::CaptureSink logs;
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host) << host.error().full();
  EXPECT_EQ(names(*host), (std::vector<std::string>{"a-good", "j-good"}));
  const std::vector<std::string> stopped = {
      "c-damaged: mod.wasm: unexpected end at offset 1062",
      "d-loops: instantiating core module 0: all fuel consumed",
      "e-traps: instantiating core module 0: unreachable executed",
      "f-no-player-died: no export `player-died` found",
      "g-tick-f64: type-checking export func `tick`: type mismatch with parameters: expected `f32`, found `f64`",
      "h-unknown-import: component imports instance `brenvik:server/host@0.1.0`, but a matching implementation was "
      "not found in the linker: instance export `fly` was not found",
      "i-core-module: mod.wasm: not a component: the file is a core WebAssembly module",
      "k-no-chat-no-tick: no export `chat` found",
      "l-chat-not-func: export `chat` is not a function",
  };
  EXPECT_EQ(reasons(*host), stopped);
  std::vector<std::string> lines = {"server mod a-good loaded"};
  // Log lines come in folder order, loaded and stopped mods mixed. After this loop the list is a,
  // c to i, k, l; inserting two places before the end puts `j-good` between `i-core-module` and
  // `k-no-chat-no-tick`.
  for (const std::string& s : stopped) lines.push_back("server mod " + s);
  lines.insert(lines.end() - 2, "server mod j-good loaded");
  EXPECT_EQ(logs.texts(), lines);
  for (const auto& record : logs.records()) EXPECT_EQ(record.target, "brenvik_server_mods");

  // Each mod's functions reach its own state.
  for (ServerMod& mod : host->mods) ASSERT_TRUE(mod.instance->call("start", {}));
  // Both mods are the same minimal.wasm, so only the state bound to each instance can tell these
  // two lines apart.
  EXPECT_EQ(test.logs, (std::vector<std::string>{"a-good: started", "j-good: started"}));
}

// 65 MiB (a sparse file: it is refused by its size, before anything is read).
TEST_P(LoadServerMods, AModWasmAbove64MiBIsRefusedWithItsSize) {
  testkit::TempDir root;
  add_mod(root, "big", "minimal.wasm");
  add_mod(root, "small", "minimal.wasm");
  // Growing the file leaves its first bytes a valid mod, so the size is the only ground for
  // refusing it: 65 * 1,048,576 = 68,157,440 bytes against 64 * 1,048,576 = 67,108,864.
  std::filesystem::resize_file(root / "big" / "mod.wasm", 65u << 20);
  TestHost test(GetParam());
  core::log::CaptureSink logs;
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host) << host.error().full();
  EXPECT_EQ(names(*host), std::vector<std::string>{"small"});
  EXPECT_EQ(reasons(*host),
            std::vector<std::string>{"big: mod.wasm: 68157440 bytes, more than the 67108864 a mod may have"});
}

// A root that is not there is a normal state and no error: the call succeeds with an empty host,
// and the one line is at info level, not a warning.
TEST_P(LoadServerMods, AMissingRootGivesNoModsAndOneLine) {
  testkit::TempDir dir;
  TestHost test(GetParam());
  core::log::CaptureSink logs;
  auto host = load_server_mods(dir / "absent", test.setup);
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->mods.empty());
  EXPECT_TRUE(host->stopped.empty());
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, core::log::Level::info);
  EXPECT_EQ(logs.records()[0].text, "server mods: no folder " + (dir / "absent").string());
}

// Covers a plain file in the root, a folder with other files, a folder whose `mod.wasm` is itself
// a folder, and an empty folder. None of them is loaded, listed as stopped or mentioned in the
// log.
TEST_P(LoadServerMods, FoldersWithoutAModWasmFileAreNoMods) {
  testkit::TempDir root;
  root.write("notes.txt", "a file beside the mods");
  root.write("empty-mod/readme.txt", "");
  root.write("folder-named-wasm/mod.wasm/inner", "");
  std::filesystem::create_directory(root / "bare");
  TestHost test(GetParam());
  core::log::CaptureSink logs;
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->mods.empty());
  EXPECT_TRUE(host->stopped.empty());
  EXPECT_TRUE(logs.texts().empty());
}

TEST_P(LoadServerMods, ModsLoadInTheByteOrderOfTheirNames) {
  testkit::TempDir root;
  // Created out of order on purpose, so the result cannot simply follow the order of creation.
  for (std::string_view name : {"beta", "alpha", "Zeta", "mod10", "mod9"}) add_mod(root, name, "minimal.wasm");
  TestHost test(GetParam());
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host);
  // Byte order, not alphabetical or numeric: 'Z' (0x5a) sorts before 'a' (0x61), and "mod10"
  // before "mod9" because '1' is less than '9'.
  EXPECT_EQ(names(*host), (std::vector<std::string>{"Zeta", "alpha", "beta", "mod10", "mod9"}));
}

TEST_P(LoadServerMods, ModTextIsEscapedInTheLog) {
  testkit::TempDir root;
  // A folder name may hold an escape character or a newline. Written raw, the first could recolour
  // a terminal and the second could split one log line into two.
  add_mod(root, "odd\x1b[31mname", "minimal.wasm");
  root.write("bad\nline/mod.wasm", "junk that is no WebAssembly");
  TestHost test(GetParam());
  core::log::CaptureSink logs;
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host);
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{
                              "server mod bad\\nline: mod.wasm: not a WebAssembly file (bad magic number)",
                              "server mod odd\\u{1b}[31mname loaded"}));
  // The names themselves stay as they are.
  EXPECT_EQ(names(*host), std::vector<std::string>{"odd\x1b[31mname"});
  EXPECT_EQ(host->stopped.at(0).name, "bad\nline");
}

TEST_P(LoadServerMods, AHostFunctionWithoutABodyFailsTheSetUp) {
  testkit::TempDir root;
  // An empty function object stands for a host function without a body. The root holds no mods at
  // all, so the error comes from the set-up itself and not from a mod that imports `time`.
  ModHostSetup setup{[](ModState&, std::string_view function) -> wasm::HostBody {
    if (function == "time") return {};
    return [](std::span<const ComponentValue>) -> core::Result<std::optional<ComponentValue>> { return std::nullopt; };
  }, {}};  // no store factory: the set-up fails before any mod is loaded
  auto host = load_server_mods(root.path(), setup);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().full(), "server mods: host function `time` has no body");
}

// A state file that cannot be read stops its mod instead of starting it with empty storage, since
// a later save would then replace what the user still has on disk.
TEST_P(LoadServerMods, ABrokenStateFileKeepsTheModOutAndIsLeftAlone) {
  struct Case {
    std::string_view folder, text, reason;  // an empty reason: the JSON reader's own words
  };
  // An empty file counts as broken, unlike a missing one, which means no values yet.
  const Case cases[] = {
      {"empty", "", ""},
      {"array", "[]", "the file holds no JSON object"},
      {"number", R"({"k": 1})", "the value of key \"k\" is not a string"},
      {"trailing", R"({"k": "v"} x)", ""},
  };
  testkit::TempDir root;
  for (const Case& c : cases) {
    add_mod(root, c.folder, "minimal.wasm");
    root.write(fmt::format("{}/state.json", c.folder), c.text);
  }
  add_mod(root, "none", "minimal.wasm");  // no state.json: empty storage, no line
  TestHost test(GetParam());
  core::log::CaptureSink logs;
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host);
  EXPECT_EQ(names(*host), std::vector<std::string>{"none"});
  EXPECT_TRUE(host->mods[0].state->storage.empty());
  ASSERT_EQ(host->stopped.size(), std::size(cases));
  for (const Case& c : cases) {
    // Looked up by name because the stopped mods come in byte order ("array" before "empty"),
    // which is not the order of the cases.
    const auto it = std::find_if(host->stopped.begin(), host->stopped.end(),
                                 [&](const StoppedMod& m) { return m.name == c.folder; });
    ASSERT_NE(it, host->stopped.end()) << c.folder;
    const std::string path = (root / c.folder / "state.json").string();
    // Without a fixed reason, the text must start with the path and carry at least one more
    // character after the ": ".
    if (c.reason.empty())
      EXPECT_TRUE(it->reason.starts_with(path + ": ") && it->reason.size() > path.size() + 2) << it->reason;
    else
      EXPECT_EQ(it->reason, path + ": " + std::string(c.reason));
    EXPECT_TRUE(logs.contains("server mod " + std::string(c.folder) + ": " + it->reason)) << it->reason;
    EXPECT_EQ(core::read_text_file(path), std::string(c.text));
  }
  // A save must pass over the stopped mods too: their files still hold the exact broken text
  // afterwards.
  save_changed_mods(*host);
  for (const Case& c : cases) EXPECT_EQ(core::read_text_file(root / c.folder / "state.json"), std::string(c.text));
}

// Drives the probe mod: its `message` export calls the import named by the channel with these
// core arguments, after copying `image` to its arena.
class ProbeMod {
 public:
  // Keeps a reference into `host->mods`, so the probe must not outlive the host.
  explicit ProbeMod(ServerMod& mod) : mod_(mod) {}

  // The probe's arena address, which it logs from `start`.
  std::uint32_t arena(const TestHost& test) {
    EXPECT_TRUE(mod_.instance->call("start", {}));
    // Takes what follows the '=' in the newest log line and reads it as a hexadecimal number. This
    // relies on `start` having just logged the address as its last line.
    return static_cast<std::uint32_t>(std::stoull(test.logs.back().substr(test.logs.back().find('=') + 1), nullptr, 16));
  }

  core::Result<void> call(std::string_view import, const std::vector<std::uint64_t>& args, std::string_view image) {
    // The message text is all hexadecimal: 8 digits for the number of arguments, 16 for each
    // argument, then 2 for each image byte. For three arguments and the image "old" that is
    // "00000003", 48 digits and "6f6c64", 62 characters in all.
    std::string data = fmt::format("{:08x}", args.size());
    for (std::uint64_t a : args) data += fmt::format("{:016x}", a);
    for (unsigned char b : image) data += fmt::format("{:02x}", b);
    // Fuel is used up by every call on the store, so it is refilled here to give each probe call a
    // full allowance of its own.
    mod_.instance->store().set_fuel(wasm::fuel_per_call);
    const std::vector<ComponentValue> values = {ComponentValue::scalar(0), ComponentValue::string(std::string(import)),
                                                ComponentValue::string(data)};
    BRENVIK_CHECK(mod_.instance->call("message", values));
    return {};
  }

 private:
  ServerMod& mod_;
};

TEST_P(LoadServerMods, AGrowPastTheMemoryLimitFailsInsideTheMod) {
  testkit::TempDir root;
  add_mod(root, "grower", "probe.wasm");
  TestHost test(GetParam());
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host);
  ServerMod& mod = host->mods.at(0);
  mod.instance->store().set_fuel(wasm::fuel_per_call);
  ASSERT_TRUE(mod.instance->call("tick", std::vector{ComponentValue::f32(2)}));  // grows by 1100 pages
  // A failed memory.grow returns -1, a 32-bit 0xffffffff, shown here widened to 16 digits. The
  // 1100 pages of 64 KiB would be 72,089,600 bytes; the mod sees the refusal as a plain result and
  // does not trap.
  EXPECT_EQ(test.logs.back(), "grower: grow=00000000ffffffff");
  ASSERT_TRUE(mod.instance->call("start", {}));  // and it keeps running
}

// Follows values through a whole cycle: read from the file, changed by the mod through its
// imports, saved, and read again by a second host.
TEST_P(ModStorage, ValuesSetByTheModAreSavedAndReadAtTheNextStart) {
  testkit::TempDir root;
  add_mod(root, "keeper", "probe.wasm");
  root.write("keeper/state.json", R"({"old": "kept", "gone": "x"})");
  {
    TestHost test(GetParam());
    auto host = load_server_mods(root.path(), test.setup);
    ASSERT_TRUE(host) << host.error().full();
    // The streamed text is evaluated only when the check fails, so `at(0)` is not reached while no
    // mod is stopped.
    ASSERT_EQ(host->mods.size(), 1u) << reasons(*host).at(0);
    ServerMod& mod = host->mods[0];
    EXPECT_EQ(mod.state->storage, (StorageMap{{"gone", "x"}, {"old", "kept"}}));
    EXPECT_FALSE(mod.state->dirty);
    save_changed_mods(*host);  // nothing changed: nothing written
    // The file was written on one line with "old" first, which is not the form the host writes.
    // Unchanged bytes therefore prove that no save took place.
    EXPECT_EQ(core::read_text_file(mod.state_path), R"({"old": "kept", "gone": "x"})");

    ProbeMod probe(mod);
    const std::uint32_t a = probe.arena(test);
    // storage-set("score", some("42")), storage-set("gone", none)
    ASSERT_TRUE(probe.call("storage-set", {a, 5, 1, a + 5, 2}, "score42"));
    // Key address and length, then the option's tag and its string's address and length. Tag 0
    // means none, so the last two numbers carry nothing and the key is removed.
    ASSERT_TRUE(probe.call("storage-set", {a, 4, 0, 0, 0}, "gone"));
    EXPECT_TRUE(mod.state->dirty);
    // storage-get("old"): option<string> at the return area.
    const std::uint32_t ret = a + 0x8000;
    ASSERT_TRUE(probe.call("storage-get", {a, 3, ret}, "old"));
    // Fetched after the call and not before, because a call that grows the memory may also move
    // it.
    const auto memory = mod.instance->memory();
    auto u32_at = [&](std::uint32_t at) {
      std::uint32_t v = 0;
      std::memcpy(&v, memory.data() + at, 4);
      return v;
    };
    // The option's tag is the byte at the start of the return area; the string's address follows
    // at offset 4 and its length at offset 8, both 32-bit.
    ASSERT_EQ(memory[ret], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.data() + u32_at(ret + 4)), u32_at(ret + 8)), "kept");

    save_changed_mods(*host);
    EXPECT_FALSE(mod.state->dirty);
    // "gone" has disappeared, "score" is added, and the keys are sorted in the host's own form.
    EXPECT_EQ(core::read_text_file(mod.state_path), "{\n  \"old\": \"kept\",\n  \"score\": \"42\"\n}");
  }
  // The first host has ended with its block, so the values found below can only come from the
  // file.
  TestHost again(GetParam());
  auto host = load_server_mods(root.path(), again.setup);
  ASSERT_TRUE(host);
  ASSERT_EQ(host->mods.size(), 1u);
  EXPECT_EQ(host->mods[0].state->storage, (StorageMap{{"old", "kept"}, {"score", "42"}}));
}

TEST_P(ModStorage, AFailedSaveKeepsTheValuesDirtyForTheNextSave) {
  testkit::TempDir root;
  add_mod(root, "keeper", "minimal.wasm");
  TestHost test(GetParam());
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host);
  ServerMod& mod = host->mods.at(0);
  // Set directly on the state, without running the mod: only the saving is under test.
  storage_set(*mod.state, "level", "3");
  // A folder at the temporary file's path cannot be opened for writing, so the save fails before
  // state.json comes into being.
  std::filesystem::create_directory(root / "keeper/state.json.tmp");

  core::log::CaptureSink logs;
  save_changed_mods(*host);
  EXPECT_TRUE(mod.state->dirty);
  EXPECT_FALSE(std::filesystem::exists(mod.state_path));
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, core::log::Level::warn);
  EXPECT_EQ(logs.records()[0].text, "server mod keeper: keeping its values failed: " +
                                        (root / "keeper/state.json.tmp").string() + ": Is a directory (os error 21)");

  // Nothing changes again, yet the next save writes the values.
  std::filesystem::remove(root / "keeper/state.json.tmp");
  save_changed_mods(*host);
  EXPECT_FALSE(mod.state->dirty);
  EXPECT_EQ(core::read_text_file(mod.state_path), "{\n  \"level\": \"3\"\n}");
}

TEST_P(ModStorage, ThePeriodicSaveWaitsFiveSeconds) {
  testkit::TempDir root;
  add_mod(root, "keeper", "minimal.wasm");
  add_mod(root, "quiet", "minimal.wasm");
  TestHost test(GetParam());
  auto host = load_server_mods(root.path(), test.setup);
  ASSERT_TRUE(host);
  ServerMod& keeper = host->mods.at(0);
  // The wait is counted from the load, and the times below are passed in, so the test never has to
  // sleep.
  const auto t0 = host->last_save;
  storage_set(*keeper.state, "a", "1");
  storage_set(*keeper.state, "a", std::nullopt);  // two changes, one write

  save_mods_periodically(*host, t0 + std::chrono::milliseconds(4999));
  // Saving happens on the writer's thread. Without this wait, the check that no file exists could
  // pass merely because a write had not finished yet.
  host->writer->wait();
  EXPECT_FALSE(std::filesystem::exists(keeper.state_path));
  save_mods_periodically(*host, t0 - std::chrono::seconds(60));  // a clock that went back
  host->writer->wait();
  EXPECT_FALSE(std::filesystem::exists(keeper.state_path));
  // Exactly five seconds is enough; 4999 ms above was not.
  save_mods_periodically(*host, t0 + std::chrono::seconds(5));
  host->writer->wait();
  // The set and the removal leave an empty storage, but the state was still dirty, so an empty
  // object is written.
  EXPECT_EQ(core::read_text_file(keeper.state_path), "{}");
  EXPECT_FALSE(keeper.state->dirty);
  EXPECT_EQ(host->last_save, t0 + std::chrono::seconds(5));
  // A mod that never set a value writes no file.
  EXPECT_FALSE(std::filesystem::exists(host->mods.at(1).state_path));
}

TEST(ModsRootDir, FollowsTheDataFolderRule) {
  // The environment belongs to the whole process, so the old values are kept here and put back at
  // the end for the tests that follow.
  const auto data = core::env_text("XDG_DATA_HOME");
  const auto home = core::env_text("HOME");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(mods_root_dir(), std::filesystem::path("/data/brenvik-ostrave/server-mods"));
  ::unsetenv("XDG_DATA_HOME");
  // Without XDG_DATA_HOME the folder falls back to .local/share below HOME, and without either to
  // a path relative to the working directory.
  EXPECT_EQ(mods_root_dir(), std::filesystem::path("/home/u/.local/share/brenvik-ostrave/server-mods"));
  ::unsetenv("HOME");
  EXPECT_EQ(mods_root_dir(), std::filesystem::path("brenvik-ostrave/server-mods"));
  // Both variables are unset by now, so one that was absent at the start needs no step of its own.
  if (data) ::setenv("XDG_DATA_HOME", data->c_str(), 1);
  if (home) ::setenv("HOME", home->c_str(), 1);
}

// Parameterized tests run only once they are instantiated; each one then runs for every entry of
// `all_engines`, with the engine in its name.
INSTANTIATE_TEST_SUITE_P(Engines, LoadServerMods, wasm::testing::all_engines, wasm::testing::engine_param_name);
INSTANTIATE_TEST_SUITE_P(Engines, ModStorage, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
