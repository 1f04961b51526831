// The interpreter's batched loop charges against the prepared module run as it is: every loop
// shape gives the same results, memory, traps and fuel left at every budget, from none to enough.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/limits.hpp"
#include "brenvik/server-mods/wasm/prepare.hpp"
#include "wasm/interpreter_fuel.hpp"
#include "wasm/wabt_store.hpp"
#include "wasm/wat.hpp"

// A namespace of its own: the suite's tests are built as one unit.
namespace brenvik::server_mods::wasm::batched_charges {
namespace {

using testing::wat;

// What one call leaves behind, as far as a test can see it. The equality covers every field, so
// two modules agree only when the result or trap text, the fuel left and the copied memory all
// match. A call that traps keeps result at 0.
struct CallOutcome {
  bool ok = false;
  std::uint64_t result = 0;
  std::string trap;
  std::int64_t fuel_left = 0;
  std::vector<std::uint8_t> memory;  // the bytes the loops write

  bool operator==(const CallOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CallOutcome& o) {
  out << (o.ok ? "result " + std::to_string(o.result) : "trap " + o.trap) << ", fuel left " << o.fuel_left
      << ", memory";
  for (std::uint8_t b : o.memory) out << ' ' << int(b);
  return out;
}

// One instance of a module whose only import is the fuel counter, exporting "run" and "memory".
class LoadedLoops {
 public:
  explicit LoadedLoops(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t module = 0;
    std::string error;
    EXPECT_TRUE(store_.load_module(bytes.data(), bytes.size(), module, error)) << error;
    // Each import slot is filled with the store's fuel global, which is right only because the
    // fuel counter is the one import; a module importing anything else would need its own entry
    // here.
    std::vector<std::uint32_t> imports(store_.imports(module).size(), store_.fuel_global());
    std::vector<std::uint32_t> exports;
    store_.set_fuel(fuel_per_call);
    EXPECT_TRUE(store_.instantiate(module, imports, exports, error)) << error;
    // Handles come back in the order of the module's export list, so the same index finds the name
    // and its handle.
    for (std::size_t i = 0; i < exports.size(); ++i) {
      if (store_.exports(module)[i].name == "run") run_ = exports[i];
      if (store_.exports(module)[i].name == "memory") memory_ = exports[i];
    }
  }

  // The instance is kept from one call to the next, and so are the bytes written by earlier calls,
  // even by calls that trapped. Two instances can therefore be compared only when both have been
  // given the same n and fuel in the same order, as the tests below do.
  CallOutcome run(std::uint32_t n, std::int64_t fuel) {
    store_.set_fuel(fuel);
    std::vector<std::uint64_t> results;
    CallOutcome o;
    o.ok = store_.call(run_, {n}, results, o.trap);
    if (o.ok) o.result = results.at(0);
    o.fuel_left = store_.fuel();
    std::size_t size = 0;
    const std::uint8_t* data = store_.memory(memory_, size);
    // Enough for keep, whose address is (i & 15) << 2: at most 60, so its four bytes end at 63.
    // The bytes are copied out because the next call writes to the same memory.
    o.memory.assign(data, data + std::min<std::size_t>(size, 64));
    return o;
  }

 private:
  wabt_store::Store store_;
  std::uint32_t run_ = 0, memory_ = 0;
};

// Puts the body into run, after the locals, and extra beside it at module level, where a helper
// function can go. The body must leave one i32 as the result. Locals start at zero in WebAssembly,
// so the loops count from 0 unless the body sets the counter itself.
std::string module_text(std::string_view body, std::string_view locals = "(local $i i32) (local $s i32)",
                        std::string_view extra = "") {
  return std::string("(module (memory (export \"memory\") 1) ") + std::string(extra) +
         " (func (export \"run\") (param $n i32) (result i32) " + std::string(locals) + " " + std::string(body) + "))";
}

// A statement that writes the sum so far into the first 64 bytes.
constexpr std::string_view keep = "(i32.store (i32.shl (i32.and (local.get $i) (i32.const 15)) (i32.const 2)) (local.get $s))";

struct Case {
  const char* name;
  std::string text;
  bool batched;  // whether the interpreter rewrites a loop of it
};

// A loop of `adds` four-instruction statements and an eight-instruction tail, so that its charge is
// 4 adds + 8 units, one more with `nop`.
std::string charged_loop(int adds, bool nop) {
  // The two cases built with 30 adds sit on either side of the limit: 4 * 30 + 8 = 128 units is
  // still batched, and the nop makes 129, which is not. A change to that limit has to change the
  // count in cases() too.
  std::string body;
  for (int i = 0; i < adds; ++i) body += "(local.set $s (i32.add (local.get $s) (i32.const 3)))";
  if (nop) body += "(nop)";
  return module_text("(loop $l " + body +
                     "(local.set $i (i32.add (local.get $i) (i32.const 1)))"
                     "(br_if $l (i32.lt_u (local.get $i) (local.get $n)))) (local.get $s)");
}

std::vector<Case> cases() {
  // Forty statements and the usual tail come to 4 * 40 + 8 = 168 units, well past the 128 that
  // charged_loop() shows to be batched.
  std::string large;
  for (int i = 0; i < 40; ++i) large += "(local.set $s (i32.add (local.get $s) (i32.const 3)))";
  // Adds to the sum so far and counts on until `$n`.
  const std::string step = std::string(keep) +
                           "(local.set $s (i32.add (local.get $s) (local.get $i)))"
                           "(local.set $i (i32.add (local.get $i) (i32.const 1)))";
  // Shapes that test the count at the end of the body run it once even for n = 0. In the division
  // shape n = 2 adds 1000 / 2 and 1000 / 1 and then divides by zero; given the fuel, it, the store
  // out of bounds and the unreachable trap at every n. A plain branch may carry a value out of the
  // loop, and a conditional one may carry it to a block inside the body; a conditional branch that
  // takes a value out of the loop rules batching out.
  return {
      {"a loop that falls out of its end",
       module_text(std::string("(loop $l ") + std::string(keep) +
                   "(local.set $s (i32.add (local.get $s) (local.get $i)))"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1)))"
                   "(br_if $l (i32.lt_u (local.get $i) (local.get $n)))) (local.get $s)"),
       true},
      {"a conditional branch out to a block",
       module_text(std::string("(block $out (loop $l (br_if $out (i32.ge_u (local.get $i) (local.get $n))) ") +
                   std::string(keep) +
                   "(local.set $s (i32.add (local.get $s) (i32.mul (local.get $i) (local.get $i))))"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1))) (br $l))) (local.get $s)"),
       true},
      {"a branch out from inside an if and a continue from inside another",
       module_text("(block $out (loop $l (local.set $i (i32.add (local.get $i) (i32.const 1)))"
                   "(if (i32.and (local.get $i) (i32.const 1))"
                   "  (then (local.set $s (i32.add (local.get $s) (i32.const 3))) (br $l))"
                   "  (else (if (i32.gt_u (local.get $i) (local.get $n)) (then (br $out)))))"
                   "(local.set $s (i32.xor (local.get $s) (local.get $i))) (i32.store (i32.const 16) (local.get $s))"
                   "(br $l))) (local.get $s)"),
       true},
      {"a value carried out to a block with a result",
       module_text("(block $found (result i32) (loop $l"
                   "(if (i32.eq (local.get $i) (local.get $n)) (then (i32.mul (local.get $i) (i32.const 7)) (br $found)))"
                   "(i32.store (i32.const 8) (local.get $i))"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1))) (br $l)) (i32.const -1))"),
       true},
      {"an inner loop that continues the outer one",
       module_text("(block $done (loop $outer (br_if $done (i32.ge_u (local.get $i) (local.get $n)))"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1))) (local.set $j (i32.const 0))"
                   "(loop $inner (local.set $j (i32.add (local.get $j) (i32.const 1)))"
                   "  (local.set $s (i32.add (local.get $s) (local.get $j))) (i32.store (i32.const 4) (local.get $s))"
                   "  (br_if $outer (i32.ge_u (local.get $j) (local.get $i))) (br $inner)))) (local.get $s)",
                   "(local $i i32) (local $j i32) (local $s i32)"),
       true},
      {"a trap in the body when the count reaches n",
       module_text("(loop $l (local.set $s (i32.add (local.get $s)"
                   "  (i32.div_u (i32.const 1000) (i32.sub (local.get $n) (local.get $i)))))"
                   "(i32.store (i32.const 0) (local.get $s)) (local.set $i (i32.add (local.get $i) (i32.const 1)))"
                   "(br $l)) (local.get $s)"),
       true},
      {"a value carried by a conditional branch to a block inside the body, and dead code after a continue",
       module_text("(block $out (loop $l (local.set $s (i32.add (local.get $s) (block $b (result i32)"
                   "  (drop (br_if $b (i32.const 5) (i32.and (local.get $i) (i32.const 1)))) (i32.const 2))))" +
                   step +
                   "(br_if $out (i32.ge_u (local.get $i) (local.get $n))) (br $l)"
                   "(local.set $s (i32.const 99)) (i32.store (i32.const 0) (i32.const 7)))) (local.get $s)"),
       true},
      {"a value carried two labels out, and a conditional branch to the nearer one",
       module_text("(block $found (result i32) (block $over (loop $l"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1)))"
                   "(br_if $over (i32.gt_u (local.get $i) (local.get $n)))"
                   "(if (i32.eq (local.get $i) (i32.const 7)) (then (br $found (i32.mul (local.get $s) (i32.const 3)))))"
                   "(local.set $s (i32.add (local.get $s) (local.get $i)))" +
                   std::string(keep) + "(br $l))) (i32.const -1))"),
       true},
      {"a store out of bounds when the count reaches n",
       module_text("(loop $l " + std::string(keep) +
                   "(i32.store (i32.sub (i32.const 65536) (i32.shl (i32.sub (local.get $n) (local.get $i)) (i32.const 2)))"
                   "  (local.get $s))"
                   "(local.set $s (i32.add (local.get $s) (i32.const 3)))"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1))) (br $l)) (local.get $s)"),
       true},
      {"an unreachable when the count reaches n",
       module_text("(loop $l (if (i32.ge_u (local.get $i) (local.get $n)) (then unreachable))" + step +
                   "(br $l)) (local.get $s)"),
       true},
      {"two loops in an if and its else, and a third after it",
       module_text("(if (i32.and (local.get $n) (i32.const 1))"
                   "  (then (loop $a " + step + "(br_if $a (i32.lt_u (local.get $i) (local.get $n)))))"
                   "  (else (loop $b (local.set $s (i32.xor (local.get $s) (i32.const 0x55)))" + step +
                   "    (br_if $b (i32.lt_u (local.get $i) (local.get $n))))))"
                   "(local.set $i (i32.const 0))"
                   "(loop $c (local.set $s (i32.mul (local.get $s) (i32.const 3)))" + step +
                   "  (br_if $c (i32.lt_u (local.get $i) (i32.shr_u (local.get $n) (i32.const 1)))))"
                   "(local.get $s)"),
       true},
      {"a select, a memory size and a memory grow in the body",
       module_text("(loop $l " + std::string(keep) +
                   "(local.set $s (select (i32.add (local.get $s) (local.get $i)) (i32.sub (local.get $s) (i32.const 1))"
                   "  (i32.and (local.get $i) (i32.const 1))))"
                   "(local.set $s (i32.add (local.get $s) (i32.add (memory.size) (memory.grow (i32.const 0)))))"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1)))"
                   "(br_if $l (i32.lt_u (local.get $i) (local.get $n)))) (local.get $s)"),
       true},
      {"a body that is only a continue",
       module_text("(loop $l (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))"
                   "(local.get $i)"),
       true},
      {"a body of the largest charge batched", charged_loop(30, false), true},
      {"a loop that calls",
       module_text("(loop $l (local.set $s (call $f (local.get $s))) (i32.store (i32.const 0) (local.get $s))"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1)))"
                   "(br_if $l (i32.lt_u (local.get $i) (local.get $n)))) (local.get $s)",
                   "(local $i i32) (local $s i32)",
                   "(func $f (param i32) (result i32) (i32.add (local.get 0) (i32.const 5)))"),
       false},
      {"a conditional branch that carries a value",
       module_text("(block $found (result i32) (loop $l"
                   "(drop (br_if $found (i32.mul (local.get $i) (i32.const 3)) (i32.eq (local.get $i) (local.get $n))))"
                   "(i32.store (i32.const 8) (local.get $i))"
                   "(local.set $i (i32.add (local.get $i) (i32.const 1))) (br $l)) (i32.const -1))"),
       false},
      {"a branch table",
       module_text("(block $out (loop $l (local.set $i (i32.add (local.get $i) (i32.const 1)))"
                   "(i32.store (i32.const 12) (local.get $i))"
                   "(br_table $l $out (i32.ge_u (local.get $i) (local.get $n))))) (local.get $i)"),
       false},
      {"a body too large to copy",
       module_text("(loop $l " + large +
                   "(local.set $i (i32.add (local.get $i) (i32.const 1)))"
                   "(br_if $l (i32.lt_u (local.get $i) (local.get $n)))) (local.get $s)"),
       false},
      {"a body of one unit more than the largest charge batched", charged_loop(30, true), false},
  };
}

// The module with its charges as metered, and the same module after batching. The second is empty
// when no loop was rewritten, and the tests that run the modules then use the plain bytes on both
// sides.
struct Prepared {
  std::vector<std::uint8_t> plain;
  std::optional<std::vector<std::uint8_t>> batched;
};

// Batching works on the finished output of prepare_core_module, since it rewrites the charges put
// in by that step. When preparation fails, the failure is recorded and both members stay empty.
Prepared prepare(const Case& c) {
  Prepared p;
  auto prepared = prepare_core_module(wat(c.text), {});
  EXPECT_TRUE(prepared) << c.name << ": " << prepared.error().full();
  if (!prepared) return p;
  p.plain = std::move(*prepared);
  p.batched = batch_loop_charges(p.plain);
  return p;
}

TEST(BatchedLoopCharges, OnlySmallInnermostLoopsWithoutCallsOrValueBranchesAreRewritten) {
  for (const Case& c : cases()) EXPECT_EQ(prepare(c).batched.has_value(), c.batched) << c.name;
  // A module without the fuel counter is no prepared module: nothing to batch.
  auto unmetered = prepare_core_module(wat(cases()[0].text), {.metering = false});
  // The first case is one that is batched when metered, so the missing counter is what makes the
  // difference here. Whatever shape stands first in cases() has to keep that property.
  ASSERT_TRUE(unmetered);
  EXPECT_FALSE(batch_loop_charges(*unmetered));
}

// Every budget from none up to three past the first that the call can pay, for short runs: each
// way out of each copy of the body is taken with every count left.
TEST(BatchedLoopCharges, SpendTheFuelAndTrapAsThePlainChargesAtEveryBudget) {
  for (const Case& c : cases()) {
    const Prepared p = prepare(c);
    LoadedLoops plain(p.plain), batched(p.batched ? *p.batched : p.plain);
    // Going up to 9 takes both ways out of the shape that compares its counter with 7: below n = 7
    // it answers -1, and from 7 on it carries out (1 + 2 + 3 + 4 + 5 + 6) * 3 = 63.
    for (std::uint32_t n = 0; n <= 9; ++n) {
      EXPECT_EQ(batched.run(n, fuel_per_call), plain.run(n, fuel_per_call)) << c.name << ", n " << n;
      // Starts at -1, a counter already spent before the call. When the first budget that pays is
      // 50, the loop goes on through 51 and 52 and then stops, having tried 54 budgets.
      for (std::int64_t fuel = -1, paid = 0; paid < 3; ++fuel) {
        // Ends the test if fewer than three budgets ever pay, where the loop would otherwise have
        // no bound.
        ASSERT_LT(fuel, 100'000) << c.name;
        const CallOutcome expected = plain.run(n, fuel);
        // Stops at the first mismatch, because the two memories may differ from then on and later
        // comparisons could fail for that reason alone.
        ASSERT_EQ(batched.run(n, fuel), expected) << c.name << ", n " << n << ", fuel " << fuel;
        if (expected.fuel_left >= 0) ++paid;  // a spent counter is left below zero
      }
    }
  }
}

TEST(BatchedLoopCharges, SpendTheFuelAndTrapAsThePlainChargesOnASeededRun) {
  // The fixed seed repeats the draws from run to run, though another standard library may map them
  // to other numbers. One generator serves all the cases, so adding a case in the middle changes
  // the draws of those after it.
  std::mt19937 random(54);
  for (const Case& c : cases()) {
    const Prepared p = prepare(c);
    LoadedLoops plain(p.plain), batched(p.batched ? *p.batched : p.plain);
    for (int draw = 0; draw < 150; ++draw) {
      const auto n = std::uniform_int_distribution<std::uint32_t>(0, 300)(random);
      const CallOutcome full = plain.run(n, fuel_per_call);
      ASSERT_EQ(batched.run(n, fuel_per_call), full) << c.name << ", n " << n;
      // A call that traps writes nothing back: its budget is drawn from a bound on its cost.
      const std::int64_t cost = std::max<std::int64_t>(fuel_per_call - full.fuel_left, 40 * (n + 1));
      // For a trap the measured cost is 0 and the bound decides: n = 10 gives 40 * 11 = 440, so
      // the budget lies between 0 and 450. The 10 units on top let a draw reach past the cost, so
      // both spent and paid calls can come up.
      const std::int64_t fuel = std::uniform_int_distribution<std::int64_t>(0, cost + 10)(random);
      const CallOutcome expected = plain.run(n, fuel);
      ASSERT_EQ(batched.run(n, fuel), expected) << c.name << ", n " << n << ", fuel " << fuel;
    }
  }
}

// `loops` copies of one loop statement in one function.
std::string many_loops(std::string_view loop, int loops) {
  std::string body;
  // The copies may reuse the labels $o and $l, since each stands in a block of its own. They share
  // $i and $s, which nothing resets between them; that does not matter here, as these modules are
  // prepared and measured but not run.
  for (int i = 0; i < loops; ++i) body += loop;
  return module_text(body + "(local.get $s)");
}

// The smallest loop that grows the most when batched: dead code whose every instruction is a
// conditional branch out, each of which becomes a give-back and a branch in three of the copies.
std::string unreachable_branches_out() {
  // After unreachable the validator takes the stack as holding whatever is asked for, so each
  // br_if passes without a condition being pushed. With the unreachable the body has 127
  // instructions, just under the 128 units of the largest body batched in cases().
  std::string loop = "(block $o (loop $l unreachable";
  for (int i = 0; i < 126; ++i) loop += " (br_if $o)";
  return loop + "))";
}

// A small loop that batching grows about fivefold: batched one after another, they would make
// the module several times larger.
constexpr std::string_view small_loop =
    "(block $o (loop $l (br_if $o (i32.ge_u (local.get $i) (local.get $n)))"
    "(local.set $i (i32.add (local.get $i) (i32.const 1))) (br $l)))";

TEST(BatchedLoopCharges, TheBatchedModuleIsAtMostTwiceThePreparedOne) {
  struct Input {
    const char* name;
    std::string text;
    bool batched;
  };
  // For the last input, batched means that some loop was rewritten, not all 3000: each would grow
  // about fivefold, and the size check below leaves no room for that throughout.
  const Input inputs[] = {
      {"loops of conditional branches out", many_loops(unreachable_branches_out(), 500), false},
      {"one loop of conditional branches out", many_loops(unreachable_branches_out(), 1), false},
      {"many small loops", many_loops(small_loop, 3000), true},
  };
  for (const Input& in : inputs) {
    auto prepared = prepare_core_module(wat(in.text), {});
    ASSERT_TRUE(prepared) << in.name << ": " << prepared.error().full();
    const auto batched = batch_loop_charges(*prepared);
    EXPECT_EQ(batched.has_value(), in.batched) << in.name;
    if (batched) {
      // A module may double and then add a fixed allowance: 10,000 bytes may become 20,000 plus
      // max_batching_growth.
      EXPECT_LE(batched->size(), 2 * prepared->size() + max_batching_growth) << in.name;
    }
  }
  // Below the budget every loop is batched: a mod of a few kilobytes gets all its small loops
  // batched, each growing the module about as much as a loop on its own does.
  auto one = prepare_core_module(wat(many_loops(small_loop, 1)), {});
  auto hundred = prepare_core_module(wat(many_loops(small_loop, 100)), {});
  ASSERT_TRUE(one && hundred);
  const auto one_batched = batch_loop_charges(*one), hundred_batched = batch_loop_charges(*hundred);
  ASSERT_TRUE(one_batched && hundred_batched);
  const std::size_t growth = one_batched->size() - one->size();
  // Keeps the last check from being empty: with a growth of 0 it would hold without any loop
  // batched.
  EXPECT_GT(growth, 60u);
  // Asks for 90 times the growth, not 100, so that bytes added once per module do not count
  // against it. With a growth of 80, the hundred loops must add at least 7,200 bytes; 89 batched
  // loops at 80 bytes each would give 7,120 and fail.
  EXPECT_GE(hundred_batched->size() - hundred->size(), 90 * growth);
}

}  // namespace
}  // namespace brenvik::server_mods::wasm::batched_charges
