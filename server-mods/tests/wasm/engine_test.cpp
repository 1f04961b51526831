// Both engines with prepared modules: calls, host functions, memory, fuel, limits, traps and
// threads.
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/engine.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/prepare.hpp"
#include "wasm/engines.hpp"
#include "wasm/wat.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using testing::wat;

// A store with one module's instance. `exports` runs parallel to `info->exports`, and `info`
// points into the store, so it holds only while the store lives. Moving a Loaded keeps the pointer
// good, since the store itself stays where it is on the heap.
struct Loaded {
  std::unique_ptr<EngineStore> store;
  std::vector<Extern> exports;
  const ModuleInfo* info = nullptr;

  // Finds the name's position in the module's export list and takes the handle at the same
  // position. It needs a load that got through instantiation: `info` is null when preparing or
  // loading failed, and `exports` is empty when instantiating failed.
  Extern get(std::string_view name) const {
    for (std::size_t i = 0; i < info->exports.size(); ++i)
      if (info->exports[i].name == name) return exports[i];
    // A wrong name marks the test as failed but does not stop it; the caller goes on with an empty
    // handle.
    ADD_FAILURE() << "no export " << name;
    return {};
  }
};

// Fixture for the tests that run on a store. `load` makes a fresh store for each module; a test
// with a host function makes the store first, creates the function in it, and then hands both to
// `load_into`.
class Engine : public testing::EngineTest {
 protected:
  // Prepares and instantiates a module whose only imports are the fuel counter and `extra`.
  Loaded load(std::string_view text, std::vector<Extern> extra = {}, PrepareOptions options = {}) {
    return load_into(make_store(), text, std::move(extra), options);
  }

  static Loaded load_into(std::unique_ptr<EngineStore> store, std::string_view text, std::vector<Extern> extra = {},
                          PrepareOptions options = {}) {
    // Each early return below hands back a partly filled result, with the store in place but
    // `info` null, so the caller can still be told apart from a finished load.
    Loaded out;
    out.store = std::move(store);
    auto prepared = prepare_core_module(wat(text), options);
    // EXPECT with a return by hand, because gtest's ASSERT macros work only in functions that
    // return void.
    EXPECT_TRUE(prepared) << prepared.error().full();
    if (!prepared) return out;
    auto module = out.store->load_module(*prepared);
    EXPECT_TRUE(module) << module.error().full();
    if (!module) return out;
    // Set before instantiation, so a module that loads but fails to instantiate leaves `info` set
    // and `exports` empty.
    out.info = &out.store->module_info(*module);
    std::vector<Extern> imports;
    std::size_t next = 0;
    // Imports must be given in the module's own order. The counter goes wherever the module asks
    // for it, and the others take `extra` one after the other, whatever their names; `at` throws
    // when `extra` is too short.
    for (const ModuleImport& import : out.info->imports)
      imports.push_back(import.module == fuel_import_module ? out.store->fuel_global() : extra.at(next++));
    // The budget has to be there before instantiation, because a start function already spends
    // from it. What is left serves the test's calls until it sets fuel itself.
    out.store->set_fuel(fuel_per_call);
    auto exports = out.store->instantiate(*module, imports);
    EXPECT_TRUE(exports) << exports.error().full();
    if (exports) out.exports = *exports;
    return out;
  }
};

// One parameter of each value type, so an argument passed in the wrong place or with the wrong
// width changes the sum.
TEST_P(Engine, CallsAnExportWithEveryValueType) {
  Loaded m = load(R"((module
    (func (export "mix") (param i32 i64 f32 f64) (result f64)
      local.get 0 f64.convert_i32_u local.get 1 f64.convert_i64_s f64.add
      local.get 2 f64.promote_f32 f64.add local.get 3 f64.add)))");
  auto r = m.store->call(m.get("mix"), std::vector{Value::i32(1), Value::i64(~0ull), Value::f32(0.5f), Value::f64(2.25)});
  ASSERT_TRUE(r) << r.error().full();
  ASSERT_EQ(r->size(), 1u);
  // The i64 with all bits set is read as signed and gives -1, which cancels the i32's 1 and leaves
  // 2.75. Each term is exact in binary, so plain equality will do.
  EXPECT_EQ((*r)[0].as_f64(), 1.0 - 1.0 + 0.5 + 2.25);
}

// call_bits gives what call gives, on the values' bits; a count off on either side, a trap and a
// spent counter fail as call does.
TEST_P(Engine, CallsOnBareBitsAsOnValues) {
  Loaded m = load(R"((module
    (func (export "mix") (param i32 i64 f32 f64) (result f64)
      local.get 0 f64.convert_i32_u local.get 1 f64.convert_i64_s f64.add
      local.get 2 f64.promote_f32 f64.add local.get 3 f64.add)
    (func (export "div") (param i32 i32) (result i32) local.get 0 local.get 1 i32.div_u)
    (func (export "spin") (loop $l br $l))))");
  const std::vector<Value> args = {Value::i32(7), Value::i64(~0ull), Value::f32(0.5f), Value::f64(2.25)};
  const auto by_value = m.store->call(m.get("mix"), args);
  ASSERT_TRUE(by_value) << by_value.error().full();
  // Each argument takes one 64-bit slot, whatever its type, in parameter order.
  std::vector<std::uint64_t> bits;
  for (const Value& v : args) bits.push_back(v.bits);
  std::uint64_t result = 0;
  ASSERT_TRUE(m.store->call_bits(m.get("mix"), bits, std::span(&result, 1)));
  // Compares bit patterns with the result of `call`, so the two ways in must agree exactly and not
  // just as doubles.
  EXPECT_EQ(result, (*by_value)[0].bits);

  // 42 / 5 is 8 in whole numbers; swapped arguments would give 0.
  const std::uint64_t two[] = {42, 5};
  ASSERT_TRUE(m.store->call_bits(m.get("div"), two, std::span(&result, 1)));
  EXPECT_EQ(result, 8u);
  // Two result slots for a function with one result: too many is refused just as too few arguments
  // are on the next line.
  std::uint64_t none[2] = {};
  EXPECT_FALSE(m.store->call_bits(m.get("div"), std::span(two, 1), std::span(&result, 1)));
  EXPECT_FALSE(m.store->call_bits(m.get("div"), two, std::span(none, 2)));
  const std::uint64_t by_zero[] = {1, 0};
  const auto trap = m.store->call_bits(m.get("div"), by_zero, std::span(&result, 1));
  ASSERT_FALSE(trap);
  // The trap's whole text must match the one from `call` for the same division, not only the fact
  // that it failed.
  EXPECT_EQ(trap.error().full(), m.store->call(m.get("div"), std::vector{Value::i32(1), Value::i32(0)}).error().full());
  // A small budget ends the endless loop quickly; `spin` has no parameters and no results, hence
  // the two empty spans.
  m.store->set_fuel(1000);
  const auto spent = m.store->call_bits(m.get("spin"), {}, {});
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().full(), fuel_exhausted_text);
}

TEST_P(Engine, HostFunctionsSeeArgumentsAndTheirErrorsTrap) {
  auto store = make_store();
  // The host function captures this by reference, so it has to outlive the calls made through the
  // store.
  std::vector<std::uint32_t> seen;
  Extern host = store->host_function({{ValType::i32}, {ValType::i32}}, [&](std::span<const Value> a, std::span<Value> r) -> Result<void> {
    seen.push_back(a[0].as_u32());
    // The error is returned before `r[0]` is written; the guest's call then ends as a trap and
    // nobody reads the result.
    if (a[0].as_u32() == 13) return core::fail("unlucky");
    r[0] = Value::i32(a[0].as_u32() * 2);
    return {};
  });
  auto prepared = prepare_core_module(wat(R"((module (import "env" "twice" (func $t (param i32) (result i32)))
      (func (export "run") (param i32) (result i32) local.get 0 call $t)))"), {});
  ASSERT_TRUE(prepared);
  auto module = store->load_module(*prepared);
  ASSERT_TRUE(module);
  std::vector<Extern> imports;
  // The module has one import of its own, so whatever is not the counter must be the host
  // function.
  for (const auto& i : store->module_info(*module).imports)
    imports.push_back(i.module == fuel_import_module ? store->fuel_global() : host);
  store->set_fuel(fuel_per_call);
  auto exports = store->instantiate(*module, imports);
  ASSERT_TRUE(exports) << exports.error().full();
  auto ok = store->call((*exports)[0], std::vector{Value::i32(21)});
  ASSERT_TRUE(ok);
  // 21 goes from the caller through the guest to the host, which doubles it, and 42 comes back the
  // same way.
  EXPECT_EQ((*ok)[0].as_u32(), 42u);
  auto bad = store->call((*exports)[0], std::vector{Value::i32(13)});
  ASSERT_FALSE(bad);
  // The host's own message comes out of the outer call unchanged, with no text of the engine
  // around it in `message()`.
  EXPECT_EQ(bad.error().message(), "unlucky");
  // Both calls reached the host once each and in order, the failing one included.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{21, 13}));
}

TEST_P(Engine, AnEndlessLoopIsStoppedByFuel) {
  Loaded m = load(R"((module (func (export "spin") (loop $l br $l))
      (func (export "one") (result i32) i32.const 1)))");
  // Set after loading, since `load` has already filled the counter with the full budget.
  m.store->set_fuel(10'000);
  auto r = m.store->call(m.get("spin"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fuel_exhausted_text);
  // Running out does not refill the counter, so even a function of one instruction fails until the
  // next `set_fuel`.
  EXPECT_FALSE(m.store->call(m.get("one"), {}));  // still spent
  // A new budget makes the store usable again.
  m.store->set_fuel(fuel_per_call);
  auto one = m.store->call(m.get("one"), {});
  ASSERT_TRUE(one) << one.error().full();
  EXPECT_EQ((*one)[0].as_u32(), 1u);
}

// Measures two runs of one loop and compares them, so that the cost of entering and leaving the
// function, the same in both, drops out.
TEST_P(Engine, FuelIsChargedInProportionToTheWorkDone) {
  Loaded m = load(R"((module (func (export "count") (param i32)
      (loop $l local.get 0 i32.const 1 i32.sub local.tee 0 br_if $l))))");
  // Refills before each run, so the difference from the full budget is what that one call spent.
  auto spent = [&](std::uint32_t n) {
    m.store->set_fuel(fuel_per_call);
    EXPECT_TRUE(m.store->call(m.get("count"), std::vector{Value::i32(n)}));
    return fuel_per_call - m.store->fuel();
  };
  // The loop counts down to zero and so runs n rounds. The two runs differ by 990 rounds, which at
  // five instructions each is 4950.
  const std::int64_t ten = spent(10), thousand = spent(1000);
  EXPECT_GT(ten, 10);
  // Each iteration costs the same: the loop's five instructions.
  EXPECT_EQ(thousand - ten, 990 * 5);
}

// Inside a function the counter is kept apart from the store's: what a callee spends, and what is
// spent before any way out of the function, must reach the store all the same.
TEST_P(Engine, FuelSpentInCalleesAndBeforeEveryWayOutIsCounted) {
  // One way of leaving or calling, as a module whose `f` counts its argument down to zero.
  struct Case {
    std::string_view name, text;
    std::int64_t per_round;  // the instructions of one round, the callee's included
  };
  // In "branch out" a round is three instructions for the exit test and five for the countdown and
  // the jump back, 8 in all. In "callee" it is four in the loop and three in `$dec`, 7 in all. The
  // "return" case tests with an `if` block in place of a `br_if` and costs one more than "branch
  // out".
  const Case cases[] = {
      {"return", R"((module (func (export "f") (param i32)
          (loop $l (if (i32.eqz (local.get 0)) (then return))
            (local.set 0 (i32.sub (local.get 0) (i32.const 1))) (br $l)))))", 9},
      {"branch out", R"((module (func (export "f") (param i32)
          (loop $l (br_if 1 (i32.eqz (local.get 0)))
            (local.set 0 (i32.sub (local.get 0) (i32.const 1))) (br $l)))))", 8},
      {"callee", R"((module (func $dec (param i32) (result i32) (i32.sub (local.get 0) (i32.const 1)))
          (func (export "f") (param i32) (loop $l (br_if $l (local.tee 0 (call $dec (local.get 0))))))))", 7},
  };
  for (const Case& c : cases) {
    Loaded m = load(c.text);
    auto spent = [&](std::uint32_t n) {
      m.store->set_fuel(fuel_per_call);
      EXPECT_TRUE(m.store->call(m.get("f"), std::vector{Value::i32(n)})) << c.name;
      return fuel_per_call - m.store->fuel();
    };
    const std::int64_t ten = spent(10), thousand = spent(1000);
    // Ten rounds are not the whole bill: entering the function costs something too, so the sum
    // must lie above them.
    EXPECT_GT(ten, 10 * c.per_round) << c.name;
    // For "callee" this is 990 * 7 = 6930. Were the callee's share lost on the way back to the
    // store, only 990 * 4 would show.
    EXPECT_EQ(thousand - ten, 990 * c.per_round) << c.name;
  }
}

// With metering off nothing is added to the import list, so this module, which has no imports of
// its own, can be instantiated with an empty list.
TEST_P(Engine, UnmeteredModulesDoNotImportTheCounter) {
  auto prepared = prepare_core_module(wat(R"((module (func (export "f"))))"), {.metering = false});
  ASSERT_TRUE(prepared);
  auto store = make_store();
  auto module = store->load_module(*prepared);
  ASSERT_TRUE(module);
  EXPECT_TRUE(store->module_info(*module).imports.empty());
}

// Imported globals come before a module's own in the index space, so adding the counter moves
// `$count` from 1 to 2 and `$twice` from 2 to 3. Each access in the code must follow, or `bump`
// would read and write the wrong globals.
TEST_P(Engine, GlobalsKeepTheirMeaningAfterTheCounterIsImported) {
  auto store = make_store();
  auto prepared = prepare_core_module(wat(R"((module
    (import "env" "base" (global $base i32))
    (global $count (mut i32) (i32.const 5))
    (global $twice i32 (global.get $base))
    (func (export "bump") (result i32)
      global.get $count global.get $twice i32.add global.set $count global.get $count)))"), {});
  ASSERT_TRUE(prepared);
  // A second module supplies the value 100 for `env.base`; its export can be handed on because
  // both instances live in one store.
  auto helper = prepare_core_module(wat(R"((module (global (export "g") i32 (i32.const 100))))"), {});
  ASSERT_TRUE(helper);
  auto hm = store->load_module(*helper);
  ASSERT_TRUE(hm);
  store->set_fuel(fuel_per_call);
  // The helper has no code, but it is metered like the other modules and so still takes the
  // counter as its import.
  auto hx = store->instantiate(*hm, std::vector{store->fuel_global()});
  ASSERT_TRUE(hx) << hx.error().full();
  auto mm = store->load_module(*prepared);
  ASSERT_TRUE(mm);
  const auto& imports = store->module_info(*mm).imports;
  // The counter is put after the module's own import, so `$base` keeps index 0 and the list below
  // is given in that order.
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[0].name, "base");
  EXPECT_EQ(imports[1].module, fuel_import_module);
  auto mx = store->instantiate(*mm, std::vector{(*hx)[0], store->fuel_global()});
  ASSERT_TRUE(mx) << mx.error().full();
  auto r1 = store->call((*mx)[0], {});
  auto r2 = store->call((*mx)[0], {});
  ASSERT_TRUE(r1 && r2);
  // `$count` starts at 5 and `$twice` is 100, copied from `$base` at instantiation: 105 after the
  // first call, 205 after the second, which shows that the global keeps its value between calls.
  EXPECT_EQ((*r1)[0].as_u32(), 105u);
  EXPECT_EQ((*r2)[0].as_u32(), 205u);
}

// `memory.grow` answers with the old size in pages, or with -1 when refused; being refused is a
// result and not a trap.
TEST_P(Engine, MemoryGrowsUpToTheLimitAndThenReportsFailure) {
  Loaded m = load(R"((module (memory (export "memory") 1)
      (func (export "grow") (param i32) (result i32) local.get 0 memory.grow)))");
  auto grow = [&](std::uint32_t pages) { return (*m.store->call(m.get("grow"), std::vector{Value::i32(pages)}))[0].as_u32(); };
  // The memory starts at one page, so growing by the limit less one lands exactly on the limit.
  EXPECT_EQ(grow(max_memory_pages - 1), 1u);  // old size in pages
  EXPECT_EQ(m.store->memory(m.get("memory")).size(), max_memory_bytes);
  EXPECT_EQ(grow(1), 0xffffffffu);            // -1: refused, no trap
  // A refused growth must leave the size as it was.
  EXPECT_EQ(m.store->memory(m.get("memory")).size(), max_memory_bytes);
  EXPECT_EQ(grow(0), max_memory_pages);        // the module still runs
}

// A function sees a memory's new size at once, whether it grew the memory itself, a callee or a
// table entry grew it, or the host grew it by calling back into the guest; and it still traps
// one byte past the end. Each case runs on a fresh instance of one page and returns what it
// stored on the second page (70000), past the size the function saw at entry.
TEST_P(Engine, AMemoryGrownDuringAFunctionIsSeenAtOnce) {
  // Each function first stores at address 8, so it has already used the memory at its one-page
  // size when the growth comes. Address 70000 lies beyond 65536, the end of the first page, and
  // within 131072, the end of the second.
  constexpr std::string_view text = R"((module (import "env" "grow" (func $host_grow (param i32)))
      (memory (export "memory") 1) (table 1 funcref) (elem (i32.const 0) $grow)
      (func $grow (export "grow") (param i32) (local.get 0) (memory.grow) (drop))
      (func (export "itself") (result i32) (i32.store (i32.const 8) (i32.const 5))
        (drop (memory.grow (i32.const 1))) (i32.store (i32.const 70000) (i32.const 1)) (i32.load (i32.const 70000)))
      (func (export "callee") (result i32) (i32.store (i32.const 8) (i32.const 5))
        (call $grow (i32.const 1)) (i32.store (i32.const 70000) (i32.const 2)) (i32.load (i32.const 70000)))
      (func (export "table") (result i32) (i32.store (i32.const 8) (i32.const 5))
        (call_indirect (param i32) (i32.const 1) (i32.const 0))
        (i32.store (i32.const 70000) (i32.const 3)) (i32.load (i32.const 70000)))
      (func (export "host") (result i32) (i32.store (i32.const 8) (i32.const 5))
        (call $host_grow (i32.const 1)) (i32.store (i32.const 70000) (i32.const 4)) (i32.load (i32.const 70000)))
      (func (export "last") (param i32) (result i32) (i32.load (local.get 0)))))";
  const std::pair<std::string_view, std::uint32_t> cases[] = {{"itself", 1}, {"callee", 2}, {"table", 3}, {"host", 4}};
  for (const auto& [name, stored] : cases) {
    auto store = make_store();
    // The host function must exist before the module that imports it, but the export it calls
    // exists only after instantiation. It captures this slot by reference, and the slot is filled
    // before the first call.
    std::optional<Extern> grow_export;
    // The unique_ptr is moved into the Loaded below; the store it owns stays at the same address,
    // so this pointer remains good inside the host function.
    EngineStore* raw = store.get();
    auto grow_from_host = [&](std::span<const Value> a, std::span<Value>) -> Result<void> {
      auto grown = raw->call(*grow_export, std::vector{a[0]});
      // A failed inner call is passed on as the host function's own error, which traps the outer
      // call, so it can't go unnoticed.
      if (!grown) return std::unexpected(std::move(grown).error());
      return {};
    };
    Extern host = store->host_function({{ValType::i32}, {}}, grow_from_host);
    Loaded m = load_into(std::move(store), text, {host});
    // `get` indexes `exports`, so a failed load has to stop here.
    ASSERT_FALSE(m.exports.empty()) << name;
    grow_export = m.get("grow");
    ASSERT_EQ(m.store->memory(m.get("memory")).size(), wasm_page_size) << name;
    auto run = m.store->call(m.get(name), {});
    EXPECT_TRUE(run) << name << ": " << run.error().full();
    // The remaining checks need the grown memory; skipping to the next case lets the other ways of
    // growing still be tested.
    if (!run) continue;
    EXPECT_EQ((*run)[0].as_u32(), stored) << name;
    const std::size_t size = m.store->memory(m.get("memory")).size();
    EXPECT_EQ(size, 2 * wasm_page_size) << name;
    // `last` loads four bytes. With two pages the size is 131072, so 131068 is the last address
    // that fits, and 131069 below needs one byte past the end.
    auto last = m.store->call(m.get("last"), std::vector{Value::i32(static_cast<std::uint32_t>(size - 4))});
    EXPECT_TRUE(last) << name;
    auto past = m.store->call(m.get("last"), std::vector{Value::i32(static_cast<std::uint32_t>(size - 3))});
    ASSERT_FALSE(past) << name;
    EXPECT_NE(past.error().message().find("out of bounds"), std::string::npos) << past.error().message();
  }
}

// Every width of access, with and without a static offset (up to the largest, whose sum with the
// address passes 2^32), runs up to the last byte of memory and traps one byte further; in a
// memory smaller than any access (no pages), every access traps.
TEST_P(Engine, AccessesTrapFromTheFirstBytePastTheEnd) {
  // The text closes the module but does not open it; the two headers below put a memory of one
  // page or of none in front of the same functions.
  constexpr std::string_view functions = R"(
      (func (export "load8") (param i32) (drop (i32.load8_u (local.get 0))))
      (func (export "load32") (param i32) (drop (i32.load (local.get 0))))
      (func (export "load64") (param i32) (drop (i64.load (local.get 0))))
      (func (export "store8") (param i32) (i32.store8 (local.get 0) (i32.const 1)))
      (func (export "store16") (param i32) (i32.store16 (local.get 0) (i32.const 1)))
      (func (export "storef64") (param i32) (f64.store (local.get 0) (f64.const 1)))
      (func (export "offset") (param i32) (drop (i32.load offset=65532 (local.get 0))))
      (func (export "largest") (param i32) (drop (i32.load8_u offset=4294967295 (local.get 0))))
      (func (export "storelargest") (param i32) (i32.store8 offset=4294967295 (local.get 0) (i32.const 1)))))";
  const Loaded one_page = load(fmt::format("(module (memory 1){}", functions));
  const Loaded no_pages = load(fmt::format("(module (memory 0){}", functions));
  struct Case {
    const Loaded* m;
    std::string_view name;
    std::int64_t last;  // the last address that runs, or -1 when none does
  };
  // Signed and 64 bits wide, so that -1 can stand for "no address runs" and 0xffffffff can be told
  // apart from it.
  const std::int64_t size = wasm_page_size;
  // `offset` reads four bytes from 65532 plus the address, so address 0 ends exactly at 65536 and
  // is the only one that runs. With the largest offset even address 0 lies far outside a page.
  const Case cases[] = {{&one_page, "load8", size - 1},    {&one_page, "load32", size - 4},
                        {&one_page, "load64", size - 8},   {&one_page, "store8", size - 1},
                        {&one_page, "store16", size - 2},  {&one_page, "storef64", size - 8},
                        {&one_page, "offset", 0},          {&one_page, "largest", -1},
                        {&one_page, "storelargest", -1},   {&no_pages, "load8", -1},
                        {&no_pages, "load64", -1},         {&no_pages, "store8", -1},
                        {&no_pages, "storef64", -1},       {&no_pages, "offset", -1},
                        {&no_pages, "largest", -1},        {&no_pages, "storelargest", -1}};
  for (const Case& c : cases) {
    const std::string_view memory = c.m == &one_page ? "one page" : "no pages";
    auto run = [&](std::int64_t address) {
      return c.m->store->call(c.m->get(c.name), std::vector{Value::i32(static_cast<std::uint32_t>(address))});
    };
    // Cases with -1 have no address that runs, so only their traps are checked.
    if (c.last >= 0) {
      EXPECT_TRUE(run(c.last)) << c.name << " in " << memory;
    }
    // For a case with -1 these are 0, 1 and 0xffffffff. At address 1 the largest offset adds up to
    // exactly 2^32, which would wrap to 0 and hit valid memory if the sum were kept in 32 bits.
    for (std::int64_t past : {c.last + 1, c.last + 2, std::int64_t{0xffffffff}}) {
      auto trapped = run(past);
      ASSERT_FALSE(trapped) << c.name << " in " << memory << " at " << past;
      EXPECT_NE(trapped.error().message().find("out of bounds"), std::string::npos) << trapped.error().message();
    }
  }
}

// Unlike a minimum above the limit, which `prepare_core_module` refuses, a maximum above it is
// accepted and lowered.
TEST_P(Engine, ADeclaredMemoryMaximumAboveTheLimitIsClamped) {
  Loaded m = load(R"((module (memory (export "memory") 1 65536)
      (func (export "grow") (param i32) (result i32) local.get 0 memory.grow)))");
  auto grow = [&](std::uint32_t pages) { return (*m.store->call(m.get("grow"), std::vector{Value::i32(pages)}))[0].as_u32(); };
  EXPECT_EQ(grow(max_memory_pages), 0xffffffffu);  // one page past the limit, within the declared maximum
  // Still answers 1, the starting size, so the refused growth before it changed nothing.
  EXPECT_EQ(grow(max_memory_pages - 1), 1u);
  EXPECT_EQ(m.store->memory(m.get("memory")).size(), max_memory_bytes);
}

// Each bulk instruction charges its bytes or elements before it runs: with too little fuel it
// traps as fuel does, having changed nothing; with enough, the counter drops by at least its length.
TEST_P(Engine, BulkMemoryAndTableInstructionsPayForTheirLengthBeforeTheyRun) {
  // Each function works from offset 0 of its target, so one look at byte 0 or slot 0 tells whether
  // it ran: `fill` would leave 7 there, `init` the first letter of the data, `table-fill` and
  // `table-init` a function in place of null.
  Loaded m = load(R"((module (memory (export "memory") 1) (table $t 100 funcref) (table $u 100 funcref)
      (elem $e func $f $f $f $f) (data $d "abcdefgh")
      (func $f)
      (func (export "fill") (param i32) i32.const 0 i32.const 7 local.get 0 memory.fill)
      (func (export "copy") (param i32) i32.const 0 i32.const 100 local.get 0 memory.copy)
      (func (export "init") (param i32) i32.const 0 i32.const 0 local.get 0 memory.init $d)
      (func (export "table-fill") (param i32) i32.const 0 ref.func $f local.get 0 table.fill $t)
      (func (export "table-copy") (param i32) i32.const 0 i32.const 10 local.get 0 table.copy $t $u)
      (func (export "table-init") (param i32) i32.const 0 i32.const 0 local.get 0 table.init $t $e)
      (func (export "null") (result i32) i32.const 0 table.get $t ref.is_null)))");
  auto memory = [&] { return m.store->memory(m.get("memory")); };
  // The run before may have emptied the counter, so it is filled again before the guest is asked
  // about slot 0.
  auto first_is_null = [&] {
    m.store->set_fuel(fuel_per_call);
    return (*m.store->call(m.get("null"), {}))[0].as_u32() == 1;
  };
  auto run = [&](std::string_view name, std::uint32_t length, std::int64_t fuel) {
    m.store->set_fuel(fuel);
    return m.store->call(m.get(name), std::vector{Value::i32(length)});
  };
  struct Case {
    std::string_view name;
    std::uint32_t length;
  };
  // `copy` reads from address 100; without this mark it would copy zeros over zeros, and byte 0
  // could not show whether it ran.
  memory()[100] = 'x';
  for (const Case& c : {Case{"fill", 4000}, Case{"copy", 4000}, Case{"init", 8}, Case{"table-fill", 90},
                        Case{"table-copy", 90}, Case{"table-init", 4}}) {
    // Half the length as fuel: 2000 for a fill of 4000 bytes. That is far more than the few
    // instructions of the function cost, so in the long cases only the charge for the length can
    // use it up.
    const auto starved = run(c.name, c.length, c.length / 2);
    ASSERT_FALSE(starved) << c.name;
    EXPECT_EQ(starved.error().full(), fuel_exhausted_text) << c.name;
    EXPECT_EQ(memory()[0], 0) << c.name;
    EXPECT_TRUE(first_is_null()) << c.name;
  }
  for (const Case& c : {Case{"fill", 4000}, Case{"table-fill", 90}}) {
    ASSERT_TRUE(run(c.name, c.length, fuel_per_call)) << c.name;
    // At most the budget less the length may remain; the function's other instructions come on
    // top, hence the inequality.
    EXPECT_LE(m.store->fuel(), fuel_per_call - std::int64_t{c.length}) << c.name;
  }
  // The same two places that had to be untouched after the starved runs now show the work, so the
  // checks above could have seen a change.
  EXPECT_EQ(memory()[0], 7);
  EXPECT_FALSE(first_is_null());
}

// 1025 pages is one more than allowed. A module that needs this much from the start can't be
// helped by clamping, so it is refused while being prepared, before a store is involved.
TEST(Prepare, MemoryAboveTheLimitIsRefused) {
  auto prepared = prepare_core_module(wat("(module (memory 1025))"), {});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), "memory minimum of 1025 pages passes the limit of 1024 pages");
}

TEST_P(Engine, TableGrowsUpToTheLimitAndThenReportsFailure) {
  Loaded m = load(R"((module (table $t 1 funcref)
      (func (export "grow") (param i32) (result i32) ref.null func local.get 0 table.grow $t)
      (func (export "size") (result i32) table.size $t)))");
  auto grow = [&](std::uint32_t n) { return (*m.store->call(m.get("grow"), std::vector{Value::i32(n)}))[0].as_u32(); };
  auto size = [&] { return (*m.store->call(m.get("size"), {}))[0].as_u32(); };
  // One element plus 0xffffffff is 2^32, which wraps to 0 in 32 bits, so a limit check on a 32-bit
  // sum would let this through.
  EXPECT_EQ(grow(0xffffffffu), 0xffffffffu);  // -1: refused, no trap, nothing allocated
  EXPECT_EQ(grow(max_table_elements - 1), 1u);  // old size in elements
  EXPECT_EQ(grow(1), 0xffffffffu);
  // Only the middle growth took effect: 1 plus the limit less one.
  EXPECT_EQ(size(), max_table_elements);
}

TEST(Prepare, TablesAboveTheLimitsAreRefused) {
  // Builds a module of n tables that hold no elements, so only the number of tables can pass a
  // limit and never their size.
  auto tables = [](std::uint32_t n) {
    std::string text = "(module";
    for (std::uint32_t i = 0; i < n; ++i) text += " (table 0 funcref)";
    return text + ")";
  };
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Each limit is tried on both sides: 10001 elements fail and 10000 pass, 626 tables fail and 625
  // pass. The `externref` case shows that the element type makes no difference.
  const std::vector<Case> cases = {
      {"(module (table 0xffffffff funcref))", "table minimum of 4294967295 elements passes the limit of 10000 elements"},
      {"(module (table 10001 externref))", "table minimum of 10001 elements passes the limit of 10000 elements"},
      {"(module (table 10000 funcref))", ""},
      {tables(max_tables_per_module + 1), "626 tables pass the limit of 625 tables in one module"},
      {tables(max_tables_per_module), ""},
  };
  for (const Case& c : cases) {
    auto prepared = prepare_core_module(wat(c.text), {});
    if (c.error.empty()) {
      EXPECT_TRUE(prepared) << prepared.error().full();
    } else {
      ASSERT_FALSE(prepared) << c.error;
      EXPECT_EQ(prepared.error().message(), c.error);
    }
  }
}

TEST_P(Engine, MemoryIsReadAndWrittenByTheHost) {
  Loaded m = load(R"((module (memory (export "memory") 1)
      (func (export "sum") (result i32) i32.const 0 i32.load i32.const 4 i32.load i32.add)))");
  // Taken after loading, and good for the writes below because nothing grows the memory in
  // between.
  auto bytes = m.store->memory(m.get("memory"));
  ASSERT_EQ(bytes.size(), wasm_page_size);
  // Wasm memory is little-endian and starts as zeros, so one low byte sets the whole i32: the
  // guest loads 7 and 9 and adds them to 16.
  bytes[0] = 7;
  bytes[4] = 9;
  EXPECT_EQ((*m.store->call(m.get("sum"), {}))[0].as_u32(), 16u);
}

// All three calls run on the fuel that `load` left; neither trap uses it up or blocks the call
// after it.
TEST_P(Engine, TrapsCarryTheirTextAndLeaveTheStoreUsable) {
  Loaded m = load(R"((module (memory 1)
      (func (export "oob") (result i32) i32.const 70000 i32.load)
      (func (export "div") (param i32) (result i32) i32.const 1 local.get 0 i32.div_u)))");
  // The memory is one page of 65536 bytes, so a load at 70000 is outside it.
  auto oob = m.store->call(m.get("oob"), {});
  ASSERT_FALSE(oob);
  EXPECT_NE(oob.error().message().find("out of bounds"), std::string::npos) << oob.error().message();
  EXPECT_FALSE(m.store->call(m.get("div"), std::vector{Value::i32(0)}));
  auto ok = m.store->call(m.get("div"), std::vector{Value::i32(1)});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0].as_u32(), 1u);
}

// The function calls itself without end. Only a plain error is asked for here, in place of a crash
// of the process; the text for an exhausted stack is checked in the test with a second thread.
TEST_P(Engine, DeepRecursionTrapsInsteadOfOverflowingTheHost) {
  Loaded m = load(R"((module (func $f (export "down") (param i32) (result i32)
      local.get 0 i32.const 1 i32.add call $f)))");
  auto r = m.store->call(m.get("down"), std::vector{Value::i32(0)});
  ASSERT_FALSE(r);
}

TEST(Prepare, InvalidModulesAreRefusedBeforeLoading) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {0x00, 0x61, 0x73, 0x6d},
      {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00},  // a component, not a core module
      {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x05},  // function of no type
  };
  // The shared prefix shows that the module was refused as invalid and not for some limit; the
  // rest of the message is left open.
  for (const auto& bytes : bad) {
    auto r = prepare_core_module(bytes, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("invalid core module: ")) << r.error().message();
  }
}

// A body that wabt's own module reader answers with an assertion, not an error (found by fuzzing):
// the validating reader refuses it first.
TEST(Prepare, AModuleThatBreaksTheIrReaderIsRefused) {
  // Opened in binary mode, so that no byte is translated as a line ending.
  std::ifstream in(std::string(BRENVIK_SERVER_MODS_FIXTURES) + "/ir-reader-assertion.core.wasm", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that can't be opened reads as no bytes, and an empty module is refused with the same
  // prefix. Without this check the test would pass with no fixture at all.
  ASSERT_EQ(bytes.size(), 538u);
  auto r = prepare_core_module(bytes, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("invalid core module: ")) << r.error().message();
}

TEST_P(Engine, DeepRecursionOnASecondThreadTrapsThereAndTheStoreRunsOn) {
  Loaded m = load(R"((module (func $f (export "down") (param i32) (result i32)
      local.get 0 i32.const 1 i32.add call $f)
      (func (export "one") (result i32) i32.const 1)))");
  // A second store, loaded before the recursion and called after it, shows that a trap on another
  // thread disturbs neither store.
  Loaded other = load(R"((module (func (export "two") (result i32) i32.const 2)))");
  // Starts as an error of its own, so a call that never ran could not be taken for one that
  // trapped.
  Result<std::vector<Value>> deep = core::fail("not run");
  // Joined at once, so `deep` is written before it is read and the two threads never use the store
  // together.
  std::thread([&] { deep = m.store->call(m.get("down"), std::vector{Value::i32(0)}); }).join();
  ASSERT_FALSE(deep);
  // The stack must give out before the fuel does. The counter is not filled again, so `one` below
  // runs on what the recursion left.
  EXPECT_NE(deep.error().message().find("stack exhausted"), std::string::npos) << deep.error().message();
  auto one = m.store->call(m.get("one"), {});
  ASSERT_TRUE(one) << one.error().full();
  EXPECT_EQ((*one)[0].as_u32(), 1u);
  auto two = other.store->call(other.get("two"), {});
  ASSERT_TRUE(two) << two.error().full();
  EXPECT_EQ((*two)[0].as_u32(), 2u);
}

// Each thread's traps come back to its own call, whatever the other thread does meanwhile.
TEST_P(Engine, TrapsOnTwoThreadsEachEndOnlyTheirOwnCall) {
  constexpr std::string_view text = R"((module (memory 1)
      (func (export "div") (param i32) (result i32) i32.const 1000 local.get 0 i32.div_u)
      (func (export "load") (param i32) (result i32) local.get 0 i32.load)))";
  // Each thread gets its own store, so the calls really can overlap; calls into one shared store
  // take turns.
  Loaded a = load(text), b = load(text);
  // Counts the rounds that went wrong. Each thread writes only its own counter, and both are read
  // after the joins.
  auto run = [](Loaded& m, std::uint32_t salt, int& wrong) {
    for (std::uint32_t i = 0; i < 300; ++i) {
      // The salt shifts the second thread by one step, so at the same round the two expect
      // different outcomes.
      const std::uint32_t n = (i + salt) % 3;  // 0: divides by zero, 1: in bounds, 2: out of bounds
      auto div = m.store->call(m.get("div"), std::vector{Value::i32(n)});
      // The load takes four bytes, so 65535 runs past the end of the page, while 0 and 4 lie
      // inside it.
      auto load = m.store->call(m.get("load"), std::vector{Value::i32(n == 2 ? 65535u : n * 4)});
      // The division `1000 / n` is reached only when `div` holds a value and n is not 0: with n at
      // 0, an unexpected success already makes the first test true.
      if (bool(div) != (n != 0) || (div && (*div)[0].as_u32() != 1000 / n) || bool(load) != (n != 2)) ++wrong;
    }
  };
  int wrong_a = 0, wrong_b = 0;
  std::thread ta([&] { run(a, 0, wrong_a); });
  std::thread tb([&] { run(b, 1, wrong_b); });
  ta.join();
  tb.join();
  EXPECT_EQ(wrong_a, 0);
  EXPECT_EQ(wrong_b, 0);
}

// A store runs one call at a time: calls from two threads that each add to a counter in memory
// with plain loads and stores lose no update.
TEST_P(Engine, CallsFromTwoThreadsIntoOneStoreRunOneAtATime) {
  // The first `i32.const 0` waits on the stack as the address for the store. Between the load and
  // the store of a round another call could slip in and lose an update if the two ran at once.
  Loaded m = load(R"((module (memory (export "memory") 1)
      (func (export "bump") (param i32)
        (loop $l i32.const 0 i32.const 0 i32.load i32.const 1 i32.add i32.store
          local.get 0 i32.const 1 i32.sub local.tee 0 br_if $l))))");
  auto work = [&] {
    for (int i = 0; i < 20; ++i) {
      // A call runs 5000 rounds of 11 instructions, about 55,000 units of fuel, so the counter is
      // filled before each one.
      m.store->set_fuel(fuel_per_call);
      // A failed ASSERT returns only from this lambda and ends that thread's work; the total below
      // then falls short as well.
      ASSERT_TRUE(m.store->call(m.get("bump"), std::vector{Value::i32(5000)}));
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  std::uint32_t total = 0;
  // Read after both joins. The total of 200,000 needs more than one byte, so the whole i32 is
  // copied out.
  std::memcpy(&total, m.store->memory(m.get("memory")).data(), 4);
  EXPECT_EQ(total, 2u * 20u * 5000u);
}

// Instances share functions, memories, tables and globals; calls cross through imports and through
// a shared table in both directions.
TEST_P(Engine, InstancesShareFunctionsMemoriesTablesAndGlobals) {
  auto store = make_store();
  // Like `load_into`, but it puts several modules into the one store and returns the exports by
  // position. `given` is matched by order alone; the import names play no part.
  auto load_module = [&](std::string_view text, std::vector<Extern> given) -> std::vector<Extern> {
    auto prepared = prepare_core_module(wat(text), {});
    EXPECT_TRUE(prepared) << prepared.error().full();
    auto module = store->load_module(*prepared);
    EXPECT_TRUE(module) << module.error().full();
    std::vector<Extern> imports;
    std::size_t next = 0;
    for (const ModuleImport& import : store->module_info(*module).imports)
      imports.push_back(import.module == fuel_import_module ? store->fuel_global() : given.at(next++));
    auto exports = store->instantiate(*module, imports);
    EXPECT_TRUE(exports) << exports.error().full();
    return exports ? *exports : std::vector<Extern>{};
  };
  // One budget, set once, covers both instantiations and the calls that follow.
  store->set_fuel(fuel_per_call);
  // memory, table, base, add, call_slot
  const auto a = load_module(R"((module (memory (export "memory") 1) (table (export "table") 4 funcref)
      (global (export "base") i32 (i32.const 1000))
      (func $add (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add)
      (func (export "call_slot") (param i32 i32) (result i32) local.get 0 local.get 1 call_indirect (param i32) (result i32))
      (elem (i32.const 0) $add)))", {});
  ASSERT_EQ(a.size(), 5u);
  // `b` adds to the table it imports: its own `$triple` goes into slot 1, next to `$add`, which
  // `a` put into slot 0.
  const auto b = load_module(R"((module
      (import "a" "memory" (memory 1)) (import "a" "table" (table 4 funcref))
      (import "a" "add" (func $add (param i32 i32) (result i32))) (import "a" "base" (global $base i32))
      (func $triple (param i32) (result i32) local.get 0 i32.const 3 i32.mul)
      (elem (i32.const 1) $triple)
      (func (export "run") (result i32)
        i32.const 8 i32.const 5 i32.const 6 call $add i32.store
        i32.const 8 i32.load global.get $base
        i32.const 0 call_indirect (param i32 i32) (result i32))))",
      {a[0], a[1], a[3], a[2]});
  ASSERT_EQ(b.size(), 1u);
  auto run = store->call(b[0], {});
  ASSERT_TRUE(run) << run.error().full();
  // `b` stores 5 + 6 = 11 through `a`'s function into `a`'s memory, loads it back, and adds the
  // imported base of 1000 by calling slot 0 of the shared table.
  EXPECT_EQ((*run)[0].as_u32(), 1011u);
  // The same byte seen through `a`'s handle, which shows that `b` wrote to the shared memory and
  // not to a copy.
  EXPECT_EQ(store->memory(a[0])[8], 11);
  // a's export calls b's function through the table that b filled.
  auto slot = store->call(a[4], std::vector{Value::i32(7), Value::i32(1)});
  ASSERT_TRUE(slot) << slot.error().full();
  EXPECT_EQ((*slot)[0].as_u32(), 21u);
  // A call through an empty or mistyped slot traps.
  EXPECT_FALSE(store->call(a[4], std::vector{Value::i32(7), Value::i32(2)}));
  // Slot 0 holds `$add`, which takes two parameters, while `call_slot` expects a function of one.
  EXPECT_FALSE(store->call(a[4], std::vector{Value::i32(7), Value::i32(0)}));
}

// The counter, which comes second, is right in both attempts, so the refusal must come from the
// first import: once a function of another signature, once a global where a function is wanted.
TEST_P(Engine, ImportsOfAnotherTypeAreRefused) {
  auto store = make_store();
  Extern host = store->host_function({{ValType::i64}, {}}, [](std::span<const Value>, std::span<Value>) -> Result<void> { return {}; });
  auto prepared = prepare_core_module(wat(R"((module (import "env" "f" (func (param i32)))))"), {});
  ASSERT_TRUE(prepared);
  auto module = store->load_module(*prepared);
  ASSERT_TRUE(module);
  EXPECT_FALSE(store->instantiate(*module, std::vector{host, store->fuel_global()}));
  EXPECT_FALSE(store->instantiate(*module, std::vector{store->fuel_global(), store->fuel_global()}));
}

TEST_P(Engine, SeveralResultsAndFloatBitsCrossBothWays) {
  auto store = make_store();
  Extern pair = store->host_function({{ValType::i32}, {ValType::i64, ValType::f64}}, [](std::span<const Value> a, std::span<Value> r) -> Result<void> {
    // The value sits in the upper half of the i64, so a result cut to 32 bits would come back as
    // 0.
    r[0] = Value::i64(std::uint64_t{a[0].as_u32()} << 32);
    r[1] = Value::f64(a[0].as_u32() * 0.5);
    return {};
  });
  Loaded m = load_into(std::move(store), R"((module (import "env" "pair" (func $pair (param i32) (result i64 f64)))
      (func (export "four") (param i32) (result i32 i64 f32 f64) (local $d f64)
        local.get 0 local.get 0 call $pair local.set $d f32.const 1.5 local.get $d)
      (func (export "same") (param f32 f64) (result f32 f64) local.get 0 local.get 1)))", {pair});
  // `get` reads through `info`, which is null when the module could not be loaded.
  ASSERT_TRUE(m.info);
  auto four = m.store->call(m.get("four"), std::vector{Value::i32(7)});
  ASSERT_TRUE(four) << four.error().full();
  // `four` keeps its argument at the bottom of the stack, parks the host's f64 in a local and
  // slips 1.5 in before it, so results from guest and host come back mixed, in declared order; 7 *
  // 0.5 gives 3.5.
  EXPECT_EQ(*four, (std::vector{Value::i32(7), Value::i64(7ull << 32), Value::f32(1.5f), Value::f64(3.5)}));
  // Quiet NaNs with payloads keep every bit.
  const std::vector<Value> nans = {{ValType::f32, 0x7fc12345u}, {ValType::f64, 0x7ff8000000012345ull}};
  auto same = m.store->call(m.get("same"), nans);
  ASSERT_TRUE(same) << same.error().full();
  EXPECT_EQ(*same, nans);
}

// A host function that calls back into the guest sees the inner trap as an error; its own error
// then traps the outer call with its text.
TEST_P(Engine, AHostErrorAfterANestedTrapEndsTheOuterCall) {
  auto store = make_store();
  EngineStore* raw = store.get();
  // Empty until the module is instantiated; the host function captures it by reference and first
  // reads it during the call to `outer`.
  Extern inner_handle;
  Extern host = store->host_function({{}, {}}, [&](std::span<const Value>, std::span<Value>) -> Result<void> {
    // This call enters the store while `outer` is still running in it on the same thread, so
    // keeping calls one at a time must not shut out a nested one. Dividing 1 by 0 makes it trap.
    auto inner = raw->call(inner_handle, std::vector{Value::i32(0)});
    // An inner call that wrongly succeeds gets a text of its own, which fails the check of the
    // prefix below.
    if (inner) return core::fail("inner call succeeded");
    return core::fail("inner call failed: {}", inner.error().message());
  });
  Loaded m = load_into(std::move(store), R"((module (import "env" "host" (func $host))
      (func (export "inner") (param i32) (result i32) i32.const 1 local.get 0 i32.div_u)
      (func (export "outer") (result i32) call $host i32.const 5)))", {host});
  ASSERT_TRUE(m.info);
  inner_handle = m.get("inner");
  auto outer = m.store->call(m.get("outer"), {});
  ASSERT_FALSE(outer);
  // `rfind` from position 0 can match only at the start, so this tests for a prefix; the next
  // check finds the inner trap's own text after it.
  EXPECT_EQ(outer.error().message().rfind("inner call failed: ", 0), 0u) << outer.error().message();
  EXPECT_NE(outer.error().message().find("divide by zero"), std::string::npos) << outer.error().message();
  // The same function works again once both calls have failed, so neither trap stays behind in the
  // store.
  auto ok = m.store->call(inner_handle, std::vector{Value::i32(1)});
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ((*ok)[0].as_u32(), 1u);
}

// Stores of one module share its code, never its state.
TEST_P(Engine, TwoStoresOfOneModuleKeepTheirOwnGlobalsAndMemories) {
  constexpr std::string_view text = R"((module (memory (export "memory") 1) (global $n (mut i32) (i32.const 0))
      (func (export "bump") (result i32)
        global.get $n i32.const 1 i32.add global.set $n
        i32.const 0 global.get $n i32.store global.get $n)))";
  // The text is prepared and loaded once for each store, and each has its own instance.
  Loaded a = load(text), b = load(text);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.store->call(a.get("bump"), {}));
  auto first = b.store->call(b.get("bump"), {});
  ASSERT_TRUE(first) << first.error().full();
  // A shared global would give 4 here, after three calls in the other store.
  EXPECT_EQ((*first)[0].as_u32(), 1u);
  EXPECT_EQ(a.store->memory(a.get("memory"))[0], 3);
  EXPECT_EQ(b.store->memory(b.get("memory"))[0], 1);
}

// A start function that never ends fails the instantiation with the metering's text; the store
// instantiates other modules afterwards.
TEST_P(Engine, AStartFunctionThatSpendsItsFuelFailsTheInstantiation) {
  auto store = make_store();
  // Suits modules without imports of their own: the counter is all they are given. The result is
  // returned unchecked, as one of the two calls is meant to fail.
  auto instantiate = [&](std::string_view text) {
    auto prepared = prepare_core_module(wat(text), {});
    EXPECT_TRUE(prepared) << prepared.error().full();
    auto module = store->load_module(*prepared);
    EXPECT_TRUE(module) << module.error().full();
    return store->instantiate(*module, std::vector{store->fuel_global()});
  };
  // The endless start function runs inside `instantiate`, so the budget must be set before it; a
  // smaller one than usual ends it sooner.
  store->set_fuel(100'000);
  auto spin = instantiate(R"((module (func $spin (loop $l br $l)) (start $spin)))");
  ASSERT_FALSE(spin);
  EXPECT_EQ(spin.error().message(), fuel_exhausted_text);
  // The failed start function left the counter empty, so the next module could not run without a
  // new budget.
  store->set_fuel(fuel_per_call);
  auto ok = instantiate(R"((module (func (export "one") (result i32) i32.const 1)))");
  ASSERT_TRUE(ok) << ok.error().full();
  auto one = store->call((*ok)[0], {});
  ASSERT_TRUE(one) << one.error().full();
  EXPECT_EQ((*one)[0].as_u32(), 1u);
}

// Registers each TEST_P above once for every engine in `all_engines`, with a name from
// `engine_param_name`. The tests under `Prepare` need no engine and run once.
INSTANTIATE_TEST_SUITE_P(Engines, Engine, testing::all_engines, testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods::wasm
