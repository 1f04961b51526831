// A mod whose memory grows on every realloc and in its export's body (the growing-memory
// fixture): the host reads the memory afresh after each, on both engines, so the strings it
// lowers land in the pages just grown and the answer is read from the page the body grew.
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "wasm/engines.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using core::Result;

constexpr std::uint32_t page = 65536;
constexpr std::uint32_t name_count = 64;

std::string name_of(std::string_view prefix, std::uint32_t i) { return fmt::format("{}-{}", prefix, i); }

Linker names_linker() {
  Linker linker;
  const TypeRef strings = linker.types().add_value(ListType{TypeRef::of(Prim::string)});
  linker.define_instance("brenvik:test/host@0.1.0");
  linker.define_function("brenvik:test/host@0.1.0", "names", {{{"prefix", TypeRef::of(Prim::string)}}, strings, false},
                         [](std::span<const ComponentValue> args) -> Result<std::optional<ComponentValue>> {
                           std::vector<ComponentValue> names;
                           for (std::uint32_t i = 0; i < name_count; ++i)
                             names.push_back(ComponentValue::string(name_of(args[0].text, i)));
                           return ComponentValue::aggregate(std::move(names));
                         });
  return linker;
}

class GrowingMemory : public testing::EngineTest {};

TEST_P(GrowingMemory, StringsLandInPagesGrownByEachReallocAndTheAnswerInThePageTheBodyGrew) {
  std::ifstream in(std::string(BRENVIK_SERVER_MODS_FIXTURES) + "/growing-memory.wasm", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto read = read_component(bytes);
  ASSERT_TRUE(read) << read.error().full();
  const Linker linker = names_linker();
  auto store = make_store();
  store->set_fuel(fuel_per_call);
  auto made = ComponentInstance::instantiate(std::make_shared<const Component>(std::move(*read)), linker, std::move(store));
  ASSERT_TRUE(made) << made.error().full();
  ComponentInstance& instance = **made;
  std::uint32_t pages = 1;
  for (std::string_view prefix : {"first", "second-call"}) {
    SCOPED_TRACE(prefix);
    instance.store().set_fuel(fuel_per_call);
    const ComponentValue arg = ComponentValue::string(std::string(prefix));
    const auto r = instance.call("names", std::span(&arg, 1));
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_TRUE(*r);
    const ComponentValue& names = **r;
    ASSERT_EQ(names.items.size(), name_count);
    for (std::uint32_t i = 0; i < name_count; ++i) EXPECT_EQ(names.items[i].text, name_of(prefix, i));
    // A page for the argument, one for the list's block, one for each name, one the body grew.
    pages += 1 + 1 + name_count + 1;
    EXPECT_EQ(instance.memory().size(), std::size_t{pages} * page);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, GrowingMemory, testing::all_engines, testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods::wasm
