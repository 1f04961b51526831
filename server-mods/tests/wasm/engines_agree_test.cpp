// The compiled engine against the interpreter on real compiled C: the runtime benchmark's mod (its
// compute kernels over integer, float and byte arrays) gives the same answers and spends the same
// fuel on both, and a call that runs out of fuel stops at the same count; and counted loops, whose
// fuel the compiled code pays ahead when it can, stop at the same charge with the same memory.
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/prepare.hpp"
#include "wasm/engines.hpp"
#include "wasm/wat.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using core::Result;

Linker bench_linker() {
  Linker linker;
  const TypeRef list_u32 = linker.types().add_value(ListType{TypeRef::of(Prim::u32)});
  linker.define_instance("brenvik:bench/host@0.1.0");
  linker.define_function("brenvik:bench/host@0.1.0", "lookup", {{{"key", TypeRef::of(Prim::string)}}, list_u32, false},
                         [](std::span<const ComponentValue>) -> Result<std::optional<ComponentValue>> { return ComponentValue{}; });
  linker.define_function("brenvik:bench/host@0.1.0", "take", {{{"text", TypeRef::of(Prim::string)}}, TypeRef::of(Prim::u32), false},
                         [](std::span<const ComponentValue> args) -> Result<std::optional<ComponentValue>> {
                           return ComponentValue::scalar(args[0].text.size());
                         });
  return linker;
}

struct Outcome {
  std::string answer;  // the result, or the trap's text
  std::int64_t fuel_left = 0;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) { return out << o.answer << ", fuel left " << o.fuel_left; }

TEST(EnginesAgree, TheBenchmarkKernelsGiveTheSameAnswersAndSpendTheSameFuel) {
  if (!testing::test_aot_engine()) GTEST_SKIP() << "no C compiler: " << testing::test_aot_engine().error().full();
  std::ifstream in(std::string(BRENVIK_SERVER_MODS_FIXTURES) + "/../../bench/runtime/bench-mod.wasm", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto read = read_component(bytes);
  ASSERT_TRUE(read) << read.error().full();
  const auto component = std::make_shared<const Component>(std::move(*read));
  const Linker linker = bench_linker();

  struct Call {
    std::string_view name;
    std::uint32_t passes;
    std::int64_t fuel;
  };
  const Call calls[] = {
      {"sum", 3, fuel_per_call},  {"int-loop", 2, fuel_per_call}, {"float-step", 2, fuel_per_call},
      {"crc", 2, fuel_per_call},  {"sort", 1, fuel_per_call},     {"sort", 1, 300000},  // runs out within the sort
      {"float-step", 7, 100000},  {"spin", 0, 123457},
  };
  std::vector<Outcome> outcomes[2];
  for (testing::EngineParam engine : {testing::EngineParam::interpreter, testing::EngineParam::aot}) {
    for (const Call& c : calls) {
      // An instance of its own for each call: one that trapped takes no more calls.
      auto store = testing::make_test_store(engine);
      store->set_fuel(fuel_per_call);
      auto made = ComponentInstance::instantiate(component, linker, std::move(store));
      ASSERT_TRUE(made) << made.error().full();
      ComponentInstance& instance = **made;
      instance.store().set_fuel(c.fuel);
      std::vector<ComponentValue> args;
      if (c.name != "spin") args.push_back(ComponentValue::scalar(c.passes));
      auto r = instance.call(c.name, args);
      Outcome o;
      o.answer = !r ? r.error().message() : *r ? std::to_string((*r)->as_u32()) : std::string("nothing");
      o.fuel_left = instance.store().fuel();
      outcomes[engine == testing::EngineParam::aot].push_back(o);
    }
  }
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(outcomes[1][i], outcomes[0][i]) << calls[i].name << " with " << calls[i].fuel << " units";
    EXPECT_EQ(outcomes[0][i].fuel_left < 0, outcomes[0][i].answer == fuel_exhausted_text) << outcomes[0][i];
  }
  EXPECT_EQ(outcomes[0][5].answer, fuel_exhausted_text);
  EXPECT_EQ(outcomes[0][7].answer, fuel_exhausted_text);
  EXPECT_LT(outcomes[0][0].fuel_left, fuel_per_call - 3 * 4096);  // the work was charged
}

// Loops counted by a local that steps by a constant up to a constant end (or down to zero), as
// compilers write them: by one, by three, with a way out in the middle, inside another loop, with
// a store that runs off the end of memory (at the counter or at the counter plus a constant, which
// can also take the address below 0), up from below 0 at addresses that wrap it around 2^32, and
// from starts where the counter never meets the end or meets it only after wrapping around. Each runs with budgets across the count it needs, each
// on a fresh instance: the result or trap, the fuel left and every byte of memory agree.
TEST(EnginesAgree, CountedLoopsStopAtTheSameChargeWithTheSameMemory) {
  if (!testing::test_aot_engine()) GTEST_SKIP() << "no C compiler: " << testing::test_aot_engine().error().full();
  constexpr std::string_view text = R"((module (memory (export "memory") 1)
      (func (export "down") (param $n i32) (param $at i32) (result i32)
        (loop $l (i32.store (local.get $at) (local.get $n))
          (local.set $at (i32.add (local.get $at) (i32.const 4)))
          (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
        (local.get $at))
      (func (export "up") (param $i i32) (param $at i32) (result i32)
        (loop $l (i32.store8 (local.get $at) (local.get $i))
          (local.set $at (i32.add (local.get $at) (i32.const 1)))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 3))) (i32.const 300))))
        (local.get $at))
      (func (export "until") (param $n i32) (param $stop i32) (result i32) (local $sum i32)
        (block $out (loop $l
          (br_if $out (i32.eq (local.get $n) (local.get $stop)))
          (i32.store (i32.shl (local.get $n) (i32.const 2)) (local.get $sum))
          (local.set $sum (i32.add (local.get $sum) (local.get $n)))
          (br_if $l (local.tee $n (i32.add (local.get $n) (i32.const -1))))))
        (local.get $sum))
      (func (export "nested") (param $rounds i32) (param $unused i32) (result i32) (local $i i32) (local $sum i32)
        (loop $outer
          (local.set $i (i32.const 64))
          (loop $inner
            (local.set $sum (i32.add (local.get $sum) (i32.load (i32.shl (local.get $i) (i32.const 2)))))
            (i32.store (i32.shl (local.get $i) (i32.const 2)) (local.get $sum))
            (br_if $inner (local.tee $i (i32.sub (local.get $i) (i32.const 1)))))
          (br_if $outer (local.tee $rounds (i32.sub (local.get $rounds) (i32.const 1)))))
        (local.get $sum))
      (func (export "fill") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store offset=4 (local.get $i) (local.get $i))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 4))) (i32.const 65532))))
        (local.get $i))
      (func (export "fill-past") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store offset=4 (local.get $i) (local.get $i))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 4))) (i32.const 65536))))
        (local.get $i))
      (func (export "across-zero") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store (local.get $i) (i32.const 9))
          (br_if $l (i32.ne (local.tee $i (i32.sub (local.get $i) (i32.const 4))) (i32.const -16))))
        (local.get $i))
      (func (export "scale") (param $i i32) (param $unused i32) (result i32) (local $at i32)
        (loop $l (local.set $at (i32.add (local.get $i) (i32.const 2048)))
          (f64.store (local.get $at) (f64.add (f64.load (local.get $at)) (f64.convert_i32_u (local.get $i))))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 8))) (i32.const 4096))))
        (i32.trunc_f64_u (f64.load (i32.const 4088))))
      (func (export "shift") (param $n i32) (param $at i32) (result i32)
        (block $out (loop $l (br_if $out (i32.eq (i32.load (local.get $at)) (i32.const 77)))
          (i32.store offset=4 (local.get $at) (i32.load (local.get $at)))
          (local.set $at (i32.sub (local.get $at) (i32.const 4)))
          (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1))))))
        (local.get $at))
      (func (export "bytes") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store8 offset=1000 (local.get $i) (i32.add (i32.load8_u offset=999 (local.get $i)) (i32.const 1)))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 256))))
        (i32.load8_u (i32.const 1255)))
      (func (export "below") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store (i32.add (local.get $i) (i32.const -16)) (local.get $i))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 4))) (i32.const 400))))
        (local.get $i))
      (func (export "beyond") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store (i32.add (local.get $i) (i32.const 8)) (local.get $i))
          (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 4))) (i32.const 65532))))
        (local.get $i))
      (func (export "mid") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store (local.get $i) (i32.const 5))
          (local.set $i (i32.add (local.get $i) (i32.const 4)))
          (i32.store (local.get $i) (local.get $i))
          (br_if $l (i32.ne (local.get $i) (i32.const 65532))))
        (local.get $i))
      (func (export "mid-past") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store (local.get $i) (i32.const 5))
          (local.set $i (i32.add (local.get $i) (i32.const 4)))
          (i32.store (local.get $i) (local.get $i))
          (br_if $l (i32.ne (local.get $i) (i32.const 65536))))
        (local.get $i))
      (func (export "mid-down") (param $i i32) (param $at i32) (result i32)
        (loop $l (i32.store (local.get $at) (local.get $i))
          (local.set $i (i32.sub (local.get $i) (i32.const 2)))
          (i32.store offset=8 (local.get $i) (local.get $at))
          (local.set $at (i32.add (local.get $at) (i32.const 4)))
          (br_if $l (local.get $i)))
        (local.get $at))
      (func (export "ahead") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store (i32.add (local.get $i) (i32.const 4096))
                            (i32.add (i32.load (i32.add (local.get $i) (i32.const 65536))) (local.get $i)))
          (br_if $l (local.tee $i (i32.add (local.get $i) (i32.const 4)))))
        (i32.load (i32.const 4092)))
      (func (export "ahead-past") (param $i i32) (param $unused i32) (result i32)
        (loop $l (i32.store (i32.add (local.get $i) (i32.const 4096))
                            (i32.load (i32.add (local.get $i) (i32.const 65540))))
          (br_if $l (local.tee $i (i32.add (local.get $i) (i32.const 4)))))
        (local.get $i))))";
  struct Call {
    std::string_view name;
    std::uint32_t a, b;
  };
  const Call calls[] = {
      {"down", 40, 0},         {"down", 1, 100},    {"down", 20, 65536 - 40},  // the store past the end traps
      {"up", 0, 0},            {"up", 297, 7},      {"up", 1, 0},             // 1: meets 300 only after wrapping
      {"until", 50, 20},       {"until", 50, 0},    {"nested", 5, 0},
      {"down", 0, 0},                                                          // 0: the count goes round 2^32
      // stores at the counter: to the last word, one word past the end, down across address 0
      {"fill", 65000, 0},      {"fill", 65001, 0},  {"fill-past", 65000, 0},   {"across-zero", 16, 0},
      {"scale", 0, 0},         {"scale", 2000, 0},  {"bytes", 0, 0},           {"bytes", 255, 0},
      // a second local stepping down: within memory, and down across address 0
      {"shift", 50, 400},      {"shift", 5, 8},     {"shift", 3, 65532},
      // stores at the counter plus a constant: the last one past the end, the first below address 0,
      // every one within memory from address 0 up
      {"beyond", 64000, 0},    {"beyond", 63996, 0}, {"below", 8, 0},          {"below", 16, 0},
      // a counter stepped in the middle of the body, read before its step and after it: to the last
      // word, and one word past the end on the last iteration after the step
      {"mid", 65000, 0},       {"mid", 65001, 0},   {"mid-past", 65000, 0},    {"mid", 0, 0},
      // down to 0 by 2, with a second local: within memory, past the end, and an odd start that
      // never meets 0
      {"mid-down", 100, 400},  {"mid-down", 40, 65500}, {"mid-down", 41, 0},
      // a counter up from below 0 to 0, its addresses the counter plus constants that wrap it
      // around 2^32: the first store at address 0 and the last load at the last word, one
      // iteration, the first store below address 0 (after its load), the second load past the end
      {"ahead", 0u - 4096u, 0}, {"ahead", 0u - 4u, 0}, {"ahead", 0u - 4100u, 0}, {"ahead-past", 0u - 8u, 0},
  };
  struct Outcome {
    std::string answer;
    std::int64_t fuel_left = 0;
    std::vector<std::uint8_t> memory;
    bool operator==(const Outcome&) const = default;
  };
  auto run = [&](testing::EngineParam engine, const Call& c, std::int64_t fuel) -> std::optional<Outcome> {
    auto store = testing::make_test_store(engine);
    auto prepared = prepare_core_module(testing::wat(text), {});
    auto module = prepared ? store->load_module(*prepared) : std::unexpected(prepared.error());
    EXPECT_TRUE(module) << module.error().full();
    if (!module) return std::nullopt;
    store->set_fuel(fuel_per_call);
    auto exports = store->instantiate(*module, std::vector{store->fuel_global()});
    EXPECT_TRUE(exports) << exports.error().full();
    if (!exports) return std::nullopt;
    const ModuleInfo& info = store->module_info(*module);
    auto get = [&](std::string_view name) {
      for (std::size_t i = 0; i < info.exports.size(); ++i)
        if (info.exports[i].name == name) return (*exports)[i];
      ADD_FAILURE() << "no export " << name;
      return Extern{};
    };
    store->set_fuel(fuel);
    auto r = store->call(get(c.name), std::vector{Value::i32(c.a), Value::i32(c.b)});
    Outcome o;  // (the engines word an access out of bounds differently)
    o.answer = r                                                    ? std::to_string((*r)[0].as_u32())
               : r.error().message().find("out of bounds") != std::string::npos ? "out of bounds"
                                                                                  : r.error().message();
    o.fuel_left = store->fuel();
    const auto bytes = store->memory(get("memory"));
    o.memory.assign(bytes.begin(), bytes.end());
    return o;
  };
  for (const Call& c : calls) {
    const std::string what = fmt::format("{}({}, {})", c.name, c.a, c.b);
    const auto full = run(testing::EngineParam::interpreter, c, fuel_per_call);
    ASSERT_TRUE(full) << what;
    // The least budget that gets to the end (a result or a trap of its own): a trap leaves the
    // count of the function's entry, so it is searched for.
    const bool finishes = full->answer != fuel_exhausted_text;
    std::int64_t need = fuel_per_call;
    for (std::int64_t low = 0; finishes && low < need;) {
      const std::int64_t mid = low + (need - low) / 2;
      if (run(testing::EngineParam::interpreter, c, mid)->answer == fuel_exhausted_text) low = mid + 1;
      else need = mid;
    }
    std::vector<std::int64_t> budgets = {0, 1, 7, 100, 1000, fuel_per_call};
    if (finishes)
      for (std::int64_t d = -40; d <= 3; ++d) budgets.push_back(need + d);
    for (std::int64_t fuel : budgets) {
      if (fuel < 0) continue;
      const auto interpreted = run(testing::EngineParam::interpreter, c, fuel);
      const auto compiled = run(testing::EngineParam::aot, c, fuel);
      ASSERT_TRUE(interpreted && compiled) << what;
      EXPECT_EQ(compiled->answer, interpreted->answer) << what << " with " << fuel << " units";
      EXPECT_EQ(compiled->fuel_left, interpreted->fuel_left) << what << " with " << fuel << " units";
      EXPECT_TRUE(compiled->memory == interpreted->memory) << what << " with " << fuel << " units: memory differs";
    }
    if (finishes) {  // the budgets cross the count needed: one unit less runs out
      EXPECT_NE(run(testing::EngineParam::interpreter, c, need)->answer, fuel_exhausted_text) << what;
      EXPECT_EQ(run(testing::EngineParam::interpreter, c, need - 1)->answer, fuel_exhausted_text) << what;
    }
  }
}

}  // namespace
}  // namespace brenvik::server_mods::wasm
