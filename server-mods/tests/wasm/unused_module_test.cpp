// A core module that no instance of the component uses is never prepared nor compiled: a
// component of many modules costs the compiles of those it instantiates only.
#include <gtest/gtest.h>

#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "wasm/engines.hpp"

namespace brenvik::server_mods::wasm {
namespace {

class UnusedModule : public testing::EngineTest {};

// Module 0, empty, is instantiated; module 1, whose only section is broken, is not.
TEST_P(UnusedModule, IsNeverCompiled) {
  const std::vector<std::uint8_t> component = {
      0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00,                          // a component
      0x01, 0x08, 0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,              // core module 0
      0x01, 0x0b, 0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x7f, 0xff,  // core module 1
      0x02, 0x04, 0x01, 0x00, 0x00, 0x00,                                      // instantiate module 0
  };
  auto read = read_component(component);
  ASSERT_TRUE(read) << read.error().full();
  const Linker linker;
  auto store = make_store();
  store->set_fuel(fuel_per_call);
  auto made = ComponentInstance::instantiate(std::make_shared<const Component>(std::move(*read)), linker, std::move(store));
  EXPECT_TRUE(made) << made.error().full();
}

INSTANTIATE_TEST_SUITE_P(Engines, UnusedModule, testing::all_engines, testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods::wasm
