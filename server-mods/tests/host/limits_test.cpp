// A mod's limits: fuel stops an endless loop, memory stops at 64 MiB without a trap, and a trap
// stops only the mod that trapped; on both engines.
#include <thread>

#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/limits.hpp"
#include "host/probe.hpp"

namespace brenvik::server_mods::testing {
namespace {

using wasm::ComponentValue;

class Limits : public wasm::testing::EngineTest {
 protected:
  std::unique_ptr<LoadedMod> probe() {
    auto mod = load_mod("probe.wasm", GetParam());
    EXPECT_TRUE(mod) << mod.error().full();
    return mod ? std::move(*mod) : nullptr;
  }
};

core::Result<std::optional<ComponentValue>> tick(LoadedMod& mod, float dt) {
  mod.instance->store().set_fuel(wasm::fuel_per_call);
  return mod.instance->call("tick", std::vector{ComponentValue::f32(dt)});
}

TEST_P(Limits, AnEndlessLoopIsStoppedByItsFuel) {
  auto mod = probe();
  ASSERT_TRUE(mod);
  auto r = tick(*mod, 1.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), wasm::fuel_exhausted_text);
  EXPECT_LE(mod->instance->store().fuel(), 0);
}

TEST_P(Limits, AMemoryGrowPast64MiBFailsInsideTheGuestAndTheModRunsOn) {
  auto mod = probe();
  ASSERT_TRUE(mod);
  const std::size_t before = mod->instance->memory().size();
  ASSERT_LT(before, wasm::max_memory_bytes);
  // The probe asks for 1100 more pages, which passes 1024 pages (64 MiB) in all.
  auto r = tick(*mod, 2.0f);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(mod->logs.back(), "grow=00000000ffffffff");
  EXPECT_EQ(mod->instance->memory().size(), before);
  EXPECT_TRUE(tick(*mod, 0.5f));
}

TEST_P(Limits, ATrapStopsOnlyTheModThatTrapped) {
  auto a = probe();
  auto b = probe();
  ASSERT_TRUE(a && b);
  auto r = tick(*a, 3.0f);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("unreachable"), std::string::npos) << r.error().message();
  EXPECT_FALSE(tick(*a, 0.5f));
  EXPECT_TRUE(tick(*b, 0.5f));
  b->logs.clear();
  ASSERT_TRUE(b->instance->call("player-left", std::vector{ComponentValue::scalar(4)}));
  EXPECT_EQ(b->logs, std::vector<std::string>{"left 0000000000000004"});
}

TEST_P(Limits, EachCallGetsTheBudgetItIsGiven) {
  auto mod = probe();
  ASSERT_TRUE(mod);
  mod->instance->store().set_fuel(10);  // too little for anything
  auto r = mod->instance->call("player-left", std::vector{ComponentValue::scalar(4)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), wasm::fuel_exhausted_text);
}

// A trap on another thread stops only that thread's mod; the mod of this thread runs on.
TEST_P(Limits, ATrapOnASecondThreadStopsOnlyItsMod) {
  auto a = probe();
  auto b = probe();
  ASSERT_TRUE(a && b);
  core::Result<std::optional<ComponentValue>> r = core::fail("not run");
  std::thread([&] { r = tick(*a, 3.0f); }).join();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("unreachable"), std::string::npos) << r.error().message();
  EXPECT_FALSE(tick(*a, 0.5f));
  EXPECT_TRUE(tick(*b, 0.5f));
}

INSTANTIATE_TEST_SUITE_P(Engines, Limits, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods::testing
