// Mods that try to make one call cost the host more than its fuel pays for, flood the log or
// reach files outside their folder, loaded as the program loads them, on both engines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"
#include "brenvik/server-mods/loader/loader.hpp"
#include "brenvik/server-mods/storage/storage.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "wasm/engines.hpp"

namespace brenvik::server_mods {
namespace {

using wasm::ComponentValue;
using wasm::testing::EngineParam;

std::vector<std::uint8_t> fixture_bytes(std::string_view name) {
  std::ifstream in(std::filesystem::path(BRENVIK_SERVER_MODS_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 2,000 vehicles the host's `vehicles` gives.
ComponentValue many_vehicles() {
  std::vector<ComponentValue> vehicles;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    const auto position = ComponentValue::aggregate({ComponentValue::f32(1), ComponentValue::f32(2), ComponentValue::f32(3)});
    vehicles.push_back(ComponentValue::aggregate({ComponentValue::scalar(i), position, ComponentValue::f32(0), ComponentValue::f32(0)}));
  }
  return ComponentValue::aggregate(std::move(vehicles));
}

// Bodies that succeed: `log` keeps the lengths of its texts (within the call's log budget, as the
// mod host's own does), every other body counts its calls; `vehicles` gives 2,000 of them.
struct Host {
  explicit Host(EngineParam engine) { setup.make_store = store_factory(wasm::testing::selected_engine(engine)); }

  std::vector<std::size_t> log_lengths;
  std::vector<std::string> short_logs;  // the texts of under 300 bytes
  std::map<std::string, int> calls;
  ModHostSetup setup{[this](ModState& state, std::string_view function) -> wasm::HostBody {
    if (function == "log")
      return [this, &state](std::span<const ComponentValue> args) -> core::Result<std::optional<ComponentValue>> {
        if (!take_mod_line(state, core::log::Level::info)) return std::nullopt;
        log_lengths.push_back(args[0].text.size());
        if (args[0].text.size() < 300) short_logs.push_back(args[0].text);
        return std::nullopt;
      };
    return [this, name = std::string(function)](std::span<const ComponentValue>)
               -> core::Result<std::optional<ComponentValue>> {
      ++calls[name];
      if (name == "move-along") return ComponentValue::ok();
      if (name == "vehicles") return many_vehicles();
      return std::nullopt;
    };
  }, {}};  // the store factory: set by the constructor
};

// One scripted mod whose `tick` runs `script`; `more_state` adds members to its state.json (each
// after a comma).
struct Scripted {
  Scripted(EngineParam engine, std::string_view script, std::string_view more_state = {}) : host(engine) {
    root.write("m/mod.wasm", fixture_bytes("scripted.wasm"));
    root.write("m/state.json", fmt::format(R"({{"tick": "{}"{}}})", script, more_state));
    auto loaded = load_server_mods(root.path(), host.setup);
    EXPECT_TRUE(loaded) << loaded.error().full();
    if (loaded) mods = std::move(*loaded);
    EXPECT_EQ(mods.mods.size(), 1u) << (mods.stopped.empty() ? "" : mods.stopped[0].reason);
  }

  // One export call as the dispatcher makes it.
  core::Result<void> tick(std::int64_t fuel = wasm::fuel_per_call) {
    ServerMod& mod = mods.mods.at(0);
    begin_mod_call(*mod.state);
    mod.instance->store().set_fuel(fuel);
    auto r = mod.instance->call("tick", std::vector{ComponentValue::f32(0.033f)});
    end_mod_call(*mod.state);
    if (!r) return std::unexpected(std::move(r).error());
    return {};
  }
  std::int64_t fuel_left() { return mods.mods.at(0).instance->store().fuel(); }

  testkit::TempDir root;
  Host host;
  ServerModHost mods;
};

std::vector<EngineParam> engines_here() {
  std::vector<EngineParam> out = {EngineParam::interpreter};
  if (wasm::testing::test_aot_engine()) out.push_back(EngineParam::aot);
  return out;
}

// Each action moves far more bytes than the fuel pays for; it stops once the fuel is spent, with
// the counter overdrawn by no more than the one charge that could not be paid, and both engines
// stop at the same count.
TEST(HostileMods, BulkMemoryAndLongTextsStopWhenTheirFuelIsSpent) {
  struct Case {
    std::string_view script;
    std::int64_t most_overdrawn;  // the one charge that could not be paid
  };
  constexpr std::int64_t mib = 1 << 20;
  const Case cases[] = {
      {"fill 1048576 1000", mib},
      {"copy 1048576 1000", mib},
      {"log 1048576 1000", 8 * mib},
      {"chat 1048576 1000", 8 * mib},
      {"set 1048576 1000", 8 * mib},
      // Values, lists and records handed to the mod, and lists taken from it: 100,000 values of
      // 64 KiB, 1,000 lists of 2,000 vehicles, and lists of 300,000 points (which the lift limit
      // alone would stop only at the fourth).
      {"get 65536 100000", 8 * 65536},
      {"vehicles 1000", 2000 * 128},
      {"points 300000 10", 300000 * 128},
  };
  for (const Case& c : cases) {
    std::map<EngineParam, std::int64_t> left;
    std::map<EngineParam, std::size_t> logs;
    std::map<EngineParam, std::map<std::string, int>> calls;
    for (EngineParam engine : engines_here()) {
      Scripted mod(engine, c.script);
      ASSERT_EQ(mod.mods.mods.size(), 1u);
      const auto r = mod.tick();
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error().full(), "all fuel consumed") << c.script;
      left[engine] = mod.fuel_left();
      logs[engine] = mod.host.log_lengths.size();
      calls[engine] = mod.host.calls;
      EXPECT_LT(left[engine], 0) << c.script;
      EXPECT_GE(left[engine], -c.most_overdrawn) << c.script;
    }
    if (left.size() == 2) {
      EXPECT_EQ(left[EngineParam::interpreter], left[EngineParam::aot]) << c.script;
      EXPECT_EQ(logs[EngineParam::interpreter], logs[EngineParam::aot]) << c.script;
      EXPECT_EQ(calls[EngineParam::interpreter], calls[EngineParam::aot]) << c.script;
    }
  }
}

// The strings an export call hands to the mod are paid before the mod runs: a text of 60,000
// bytes (room for it in the mod's heap) with 1,000 units of fuel stops the call with the mod not
// started.
TEST(HostileMods, AnExportCallPaysForItsArgumentsBeforeTheModRuns) {
  std::map<EngineParam, std::int64_t> left;
  for (EngineParam engine : engines_here()) {
    Scripted mod(engine, "none");
    ServerMod& m = mod.mods.mods.at(0);
    begin_mod_call(*m.state);
    m.instance->store().set_fuel(1000);
    const auto r = m.instance->call("chat", std::vector{ComponentValue::scalar(1), ComponentValue::string(std::string(60000, 'a'))});
    end_mod_call(*m.state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "all fuel consumed");
    left[engine] = mod.fuel_left();
    EXPECT_EQ(left[engine], 1000 - 8 * 60000);
    EXPECT_TRUE(mod.host.short_logs.empty());  // the mod never logged its "chat 1 ..."
  }
  if (left.size() == 2) {
    EXPECT_EQ(left[EngineParam::interpreter], left[EngineParam::aot]);
  }
}

TEST(HostileMods, TextsLoggedStopAtTheCountTheFuelPays) {
  // 8 units a byte: five texts of 1 MiB fit 50,000,000 units, a sixth does not.
  for (EngineParam engine : engines_here()) {
    Scripted mod(engine, "log 1048576 1000");
    ASSERT_FALSE(mod.tick());
    const std::vector<std::size_t> expected = {4, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20};  // "tick" first
    EXPECT_EQ(mod.host.log_lengths, expected);
  }
}

class HostileMod : public wasm::testing::EngineTest {};

TEST_P(HostileMod, TheLiftLimitsCountOverTheWholeCall) {
  constexpr std::int64_t plenty = std::int64_t{1} << 42;  // the fuel is not what stops these
  {
    // Eight texts of a little under 8 MiB (the call's few short strings beside them) fit the
    // 64 MiB one call may lift; the ninth passes it.
    Scripted mod(GetParam(), "log 8388544 10");
    const auto r = mod.tick(plenty);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("strings too long to lift: more than 67108864 bytes in one call"), std::string::npos)
        << r.error().full();
    EXPECT_EQ(mod.host.log_lengths.size(), 1u + 8u);
  }
  {
    // Three lists of 300,000 points fit 2^20 elements; the fourth does not.
    Scripted mod(GetParam(), "points 300000 10");
    const auto r = mod.tick(plenty);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("list too long to lift: more than 1048576 elements in one call"), std::string::npos)
        << r.error().full();
    EXPECT_EQ(mod.host.calls["move-along"], 3);
  }
  {
    // Each call has the whole budget again.
    Scripted mod(GetParam(), "log 8388544 8");
    ASSERT_TRUE(mod.tick(plenty));
    ASSERT_TRUE(mod.tick(plenty));
  }
}

// State members that fill the storage to its total, beside `taken` bytes of other keys and
// values: then any new value takes it over.
std::string storage_filled_to_its_total(std::size_t taken) {
  std::string members;
  for (std::size_t left = max_storage_bytes - taken, i = 0; left > 0; ++i) {
    const std::string key = fmt::format("k{:02}", i);
    const std::size_t size = std::min(max_storage_value_bytes, left - key.size());
    members += fmt::format(R"(, "{}": "{}")", key, std::string(size, 'a'));
    left -= key.size() + size;
  }
  return members;
}

// 600 values a call, each refused for the storage's bounds: one warning until the values are next
// saved, then one again.
TEST_P(HostileMod, ValuesRefusedForTheStorageBoundsWarnOnceASave) {
  struct Case {
    std::string_view tick;
    bool full;  // the storage full to its total
    std::string_view line;
  };
  const Case cases[] = {
      {"set 65537 600", false, "[m] storage: a value over 65536 bytes was not kept"},
      {"set 1 600", true, "[m] storage: a value that takes the storage over 4194304 bytes in all was not kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    Scripted mod(GetParam(), c.tick, c.full ? storage_filled_to_its_total(4 + c.tick.size()) : "");
    core::log::CaptureSink logs;
    auto texts = [&] {
      std::vector<std::string> out;
      for (const auto& r : logs.records()) out.push_back(r.text);
      return out;
    };
    const std::vector<std::string> warned = {std::string(c.line)};
    ASSERT_TRUE(mod.tick(std::int64_t{1} << 40));
    EXPECT_EQ(texts(), warned);
    EXPECT_FALSE(mod.mods.mods[0].state->storage.contains("v"));
    logs.clear();
    ASSERT_TRUE(mod.tick(std::int64_t{1} << 40));
    EXPECT_TRUE(texts().empty());
    ASSERT_TRUE(save_mod_state(mod.mods.mods[0]));
    logs.clear();
    ASSERT_TRUE(mod.tick(std::int64_t{1} << 40));
    EXPECT_EQ(texts(), warned);
  }
}

// The mod's standard output and what the start functions cause while the mod is instantiated share
// one budget per call with the rest.
TEST_P(HostileMod, EveryKindOfLineCountsInTheBudgetOfItsCall) {
  struct Case {
    std::string_view tick;
    std::string_view init;  // the words run while the mod is instantiated
    std::string_view line;
  };
  const Case cases[] = {
      {"print 600", "", "[m] stdout: line"},
      {"none", "print 600", "[m] stdout: line"},
  };
  for (const Case& c : cases) {
    const bool at_start = !c.init.empty();
    const std::string more = at_start ? fmt::format(R"(, "init": "{}")", c.init) : "";
    core::log::CaptureSink logs;
    Scripted mod(GetParam(), c.tick, more);
    ASSERT_EQ(mod.mods.mods.size(), 1u);
    if (!at_start) {
      logs.clear();
      ASSERT_TRUE(mod.tick(std::int64_t{1} << 40)) << c.tick;
    }
    // At a tick the mod's own "tick" line took one first.
    const std::size_t kept = at_start ? max_log_lines_per_call : max_log_lines_per_call - 1;
    std::vector<std::string> lines;
    for (const auto& record : logs.records())
      if (record.text.starts_with("[m] ")) lines.push_back(record.text);
    ASSERT_EQ(lines.size(), kept + 1) << c.tick << " / " << c.init;
    for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(lines[i], c.line);
    EXPECT_EQ(lines.back(), fmt::format("[m] {} log lines of one call dropped", 600 - kept));
  }
}

TEST_P(HostileMod, LinesOfALevelThatIsOffTakeNothingFromTheBudget) {
  Scripted mod(GetParam(), "set 65537 300");
  core::log::set_filter(core::log::parse_filter("brenvik_server_mods=error", core::log::Level::info));
  core::log::CaptureSink logs;
  const auto r = mod.tick(std::int64_t{1} << 40);
  core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
  ASSERT_TRUE(r);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(mod.mods.mods[0].state->call_log_lines, 0u);
  EXPECT_EQ(mod.host.log_lengths.size(), 0u);
}

TEST_P(HostileMod, ALinkedStateFileKeepsItsModOutAndNothingOutsideIsRead) {
  testkit::TempDir root;
  root.write("secret.json", R"({"password": "swordfish"})");
  root.write("mods/m/mod.wasm", fixture_bytes("scripted.wasm"));
  std::filesystem::create_symlink("../../secret.json", root / "mods/m/state.json");
  Host host(GetParam());
  core::log::CaptureSink logs;
  auto loaded = load_server_mods(root / "mods", host.setup);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->mods.empty());
  ASSERT_EQ(loaded->stopped.size(), 1u);
  EXPECT_EQ(loaded->stopped[0].reason, (root / "mods/m/state.json").string() + ": a link, not a file");
  EXPECT_TRUE(logs.contains("server mod m: " + loaded->stopped[0].reason));
}

TEST_P(HostileMod, ALinkedTemporaryStateFileIsReplacedAndItsTargetLeftAlone) {
  testkit::TempDir root;
  root.write("victim", "precious");
  root.write("mods/m/mod.wasm", fixture_bytes("scripted.wasm"));
  std::filesystem::create_symlink("../../victim", root / "mods/m/state.json.tmp");
  Host host(GetParam());
  auto loaded = load_server_mods(root / "mods", host.setup);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->mods.size(), 1u);
  storage_set(*loaded->mods[0].state, "k", "v");
  save_changed_mods(*loaded);
  EXPECT_FALSE(loaded->mods[0].state->dirty);
  EXPECT_EQ(core::read_text_file(root / "victim"), std::string("precious"));
  EXPECT_FALSE(core::is_link(root / "mods/m/state.json"));
  EXPECT_EQ(core::read_text_file(root / "mods/m/state.json"), std::string("{\n  \"k\": \"v\"\n}"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "mods/m/state.json.tmp")));
}

TEST_P(HostileMod, AStateFileThatIsNoRegularFileKeepsItsModOut) {
  testkit::TempDir root;
  root.write("mods/m/mod.wasm", fixture_bytes("scripted.wasm"));
  std::filesystem::create_directory(root / "mods/m/state.json");
  Host host(GetParam());
  auto loaded = load_server_mods(root / "mods", host.setup);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->stopped.size(), 1u);
  EXPECT_EQ(loaded->stopped[0].reason, (root / "mods/m/state.json").string() + ": not a file");
}

// The fixture's seventeenth module is a whole mod, with every export: but for the limit it would
// load, its module compiled.
TEST_P(HostileMod, AComponentOfMoreThanSixteenCoreModulesIsRefusedBeforeAnyCompile) {
  testkit::TempDir root;
  root.write("m/mod.wasm", fixture_bytes("too-many-modules.wasm"));
  Host host(GetParam());
  // The engine is shared by the tests of this process: only the modules of this load count.
  const auto& aot = wasm::testing::selected_engine(GetParam()).aot();
  const std::size_t records_before = aot ? aot->records().size() : 0;
  auto loaded = load_server_mods(root.path(), host.setup);
  if (aot) {
    EXPECT_EQ(aot->records().size(), records_before);
  }
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->stopped.size(), 1u);
  EXPECT_EQ(loaded->stopped[0].reason, "mod.wasm: more than 16 core modules");
}

TEST_P(HostileMod, TheProgramsEngineRunsTheMods) {
  const wasm::Engine& engine = wasm::testing::selected_engine(GetParam());
  EXPECT_EQ(engine.kind(), GetParam() == EngineParam::aot ? wasm::EngineKind::aot : wasm::EngineKind::interpreter);
  // The engine is shared by the tests of this process: only the modules of this load count.
  const std::size_t records_before = engine.aot() ? engine.aot()->records().size() : 0;
  Scripted mod(GetParam(), "none");
  ASSERT_TRUE(mod.tick());
  if (engine.aot()) {
    EXPECT_GT(engine.aot()->records().size(), records_before);
  }
}

TEST_P(HostileMod, TheScriptedModLogsEachCallWithItsArguments) {
  Scripted mod(GetParam(), "none");
  ModState& state = *mod.mods.mods.at(0).state;
  auto call = [&](std::string_view name, std::vector<ComponentValue> args) {
    begin_mod_call(state);
    mod.mods.mods[0].instance->store().set_fuel(wasm::fuel_per_call);
    EXPECT_TRUE(mod.mods.mods[0].instance->call(name, args)) << name;
    end_mod_call(state);
  };
  using V = ComponentValue;
  call("chat", {V::scalar(3), V::string("hello")});
  call("interact", {V::scalar(3), V::scalar(7), V::string("open")});
  call("message", {V::scalar(1), V::string("chan"), V::string("data")});
  call("player-joined", {V::scalar(4), V::string("Ada")});
  call("player-left", {V::scalar(4)});
  call("player-died", {V::scalar(2), V::some(V::scalar(5))});
  call("player-died", {V::scalar(2), V::none()});
  call("start", {});
  EXPECT_EQ(mod.host.short_logs, (std::vector<std::string>{"chat 3 hello", "interact 3 7 open", "message 1 chan data",
                                                          "player-joined 4 Ada", "player-left 4", "player-died 2 by 5",
                                                          "player-died 2", "start"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, HostileMod, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
