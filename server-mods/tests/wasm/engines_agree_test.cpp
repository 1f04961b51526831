// The compiled engine against the interpreter on real compiled C: the runtime benchmark's mod (its
// compute kernels over integer, float and byte arrays) gives the same answers and spends the same
// fuel on both, and a call that runs out of fuel stops at the same count.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "wasm/engines.hpp"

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

}  // namespace
}  // namespace brenvik::server_mods::wasm
